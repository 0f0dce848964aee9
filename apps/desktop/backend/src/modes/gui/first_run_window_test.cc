// A new user's first run through the real window: the test build's kelva under a
// private X server, driven through WebKitWebDriver, against the standalone fake
// server. Onboarding, the dictionary download (held half-way so its progress shows,
// then installed; while held, the sheet says "Reconnecting…" in English and Japanese
// with its bar where its percentage says), the browser sign-in answered by a `kelva://auth` deep link from a
// second start, the home and account screens. Screenshots go to build/<kind>/artifacts.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/artifact_test_support.h"
#include "fakes/fake_server.h"
#include "modes/gui/window_fixture.h"
#include "modes/gui/window_test_support.h"
#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using nlohmann::json;
using testing::Child;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace dt = pellum::dict::testing;
namespace ts = test_support;

constexpr size_t kMiB = 1024 * 1024;

// English entries whose definitions are random text, so the sealed artifact stays a
// few MiB after compression and the download reports whole-MiB progress.
std::vector<vantrel::records::ModifiedDictionaryEntry> bulky_entries(uint32_t count) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .";
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::vector<vantrel::records::ModifiedDictionaryEntry> out;
  for (uint32_t n = 1; n <= count; ++n) {
    auto e = dt::word_entry(n, fmt::format("word{}", n));
    vantrel::records::DictionarySense sense;
    sense.id = dt::entry_uuid(1'000'000 + n);
    sense.homograph = 1;
    sense.pos = "noun";
    for (int i = 0; i < 1200; ++i) sense.definition += kAlphabet[pick(rng)];
    e.senses = {std::move(sense)};
    out.push_back(std::move(e));
  }
  return out;
}

class FirstRun : public testing::AppWindowTest {
 protected:
  void SetUp() override {
    const auto root = dir_.path();
    const std::string artifact = dt::sealed_artifact(root, "artifact", bulky_entries(3000));
    ASSERT_GT(artifact.size(), 2 * kMiB) << "the artifact must span a few MiB for its progress to show";
    artifact_mib_ = (artifact.size() + kMiB - 1) / kMiB;
    ts::write_file(root / "artifact.bin", artifact);
    // The artifact's body stops after its first MiB until the test lets it go on.
    // After the install each language's feed is read; it has nothing newer.
    const json caught_up = json::array({json::parse(dt::feed_page({}, std::nullopt, 0))});
    seed_ = json{{"artifact", {{"file", (root / "artifact.bin").string()}, {"etag", "\"first-run\""}}},
                 {"dictionary_feeds", {{"eng", caught_up}, {"jpn", caught_up}}},
                 {"faults",
                  {{{"method", "GET"},
                    {"path", "/dictionary/artifact"},
                    {"times", 1},
                    {"stall_after_bytes", kMiB + 64 * 1024}}}}}
                .dump();
    AppWindowTest::SetUp();
  }
  std::string server_seed() const override { return seed_; }
  // The app's "browser" is a file the test reads. Network waits run at twice their
  // length, so the held stream is told stalled at 10 s and dropped only at 60 s.
  void prepare_device() override {
    env_["KELVA_TEST_OPENER_FILE"] = opened_file().string();
    env_["KELVA_TEST_NET_TIME_SCALE"] = "2";
  }

  std::filesystem::path opened_file() const { return dir_.path() / "opened.txt"; }

  // Runs `script` until it returns something other than null or the driver's error
  // (up to 30 s); on a timeout the failure shows the page and the log's end.
  json wait_until(const std::string& script, const std::string& what) {
    for (int i = 0; i < 300; ++i) {
      auto v = driver_->execute(script);
      // The driver's own failure is {"error": name, "message": text, ...}.
      const bool failed = v.is_object() && v.contains("message") && v.value("error", json()).is_string();
      if (!v.is_null() && !failed) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string log = log_text();
    ADD_FAILURE() << "timed out waiting for " << what
                  << "\npage: " << driver_->execute("return location.pathname + ' ' + document.body.innerText;").dump()
                  << "\nlog tail: " << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    return nullptr;
  }
  json wait_for_path(const std::string& path) {
    return wait_until(fmt::format("return location.pathname === {} ? true : null;", json(path).dump()),
                      "route " + path);
  }
  json wait_for_text(const std::string& text) {
    return wait_until(fmt::format("return document.body.innerText.includes({}) ? true : null;", json(text).dump()),
                      "text " + text);
  }
  // Clicks the first button or link whose text is `text` once it is shown.
  void click(const std::string& text) {
    wait_until(fmt::format("const el = [...document.querySelectorAll('button, a')]"
                           ".find((e) => e.textContent.trim() === {});"
                           "if (!el) return null; el.click(); return true;",
                           json(text).dump()),
               "a control reading " + text);
  }
  // The screenshot once what the page rendered is painted: two frames, then a moment
  // for the compositor.
  void painted_shot(const std::string& name) {
    driver_->execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shot(name);
  }

  std::string seed_;
  size_t artifact_mib_ = 0;
};

TEST_F(FirstRun, OnboardingDownloadSignInHomeAndAccount) {
  ASSERT_NO_FATAL_FAILURE(start_app());

  // No dictionary yet: the entry route leads to the language step.
  EXPECT_EQ(first_route_, "/onboard/locale");
  ASSERT_EQ(wait_for_path("/onboard/locale"), true);
  ASSERT_EQ(wait_for_text("Select language"), true);
  painted_shot("first-run-onboarding");
  click("Continue");
  ASSERT_EQ(wait_for_path("/onboard/dictionaries"), true);

  // English to Japanese is chosen from the start: Continue enables it and starts the download.
  ASSERT_EQ(wait_until("return document.querySelector('input[name=\"eng-jpn\"]')?.checked ? true : null;",
                       "the English to Japanese box"),
            true);
  click("Continue");
  ASSERT_EQ(wait_for_path("/onboard/login"), true);
  const json listed = invoke("list_dictionaries");
  ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"][0]["key"], "eng-jpn");
  EXPECT_EQ(driver_->execute("return localStorage.getItem('lang');"), "eng-jpn");

  // Sign in: the browser gets the site's authorize page; the signed-in site answers
  // with the app's link carrying a login code, which a second start hands over.
  click("Continue in browser");
  ASSERT_EQ(wait_for_text("Finish logging in in your browser"), true);
  std::string authorize;
  for (int i = 0; i < 300 && authorize.empty(); ++i) {
    const auto lines = ts::split_lines(ts::read_file(opened_file()));
    if (!lines.empty())
      authorize = lines.back();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_THAT(authorize, StartsWith(server_->api_url() + "/authorize?state="));
  std::smatch state;
  ASSERT_TRUE(std::regex_search(authorize, state, std::regex("[?&]state=([^&]+)")));
  httplib::Client site(server_->api_url());
  auto page = site.Get(authorize.substr(server_->api_url().size()));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 302) << page->body;
  const std::string link = page->get_header_value("Location");
  ASSERT_THAT(link, StartsWith("kelva://auth?code="));
  ASSERT_THAT(link, HasSubstr("&state=" + state[1].str()));
  auto second = Child::spawn({KELVA_EXE, link}, env_, (dir_.path() / "second-out.txt").string(),
                             (dir_.path() / "second-err.txt").string());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_for(std::chrono::seconds(30)), std::optional<int>(0));

  // Signed in, the app shows home, where the held download shows its progress: the
  // stream stands still, so the sheet says it is reconnecting, its bar at 1 MiB of N.
  ASSERT_EQ(wait_for_path("/home"), true);
  EXPECT_THAT(log_text(), HasSubstr("browser login complete"));
  EXPECT_EQ(wait_for_text("You can keep going — search fills in when this finishes."), true);
  ASSERT_TRUE(driver_->set_viewport(736, 624));
  for (const std::string lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    ASSERT_NO_FATAL_FAILURE(choose_language(lang));
    ASSERT_EQ(wait_for_text(lang == "en" ? "Reconnecting…" : "再接続しています…"), true);
    const json bar = wait_until(
        "const t = document.querySelector('.progress-sheet [role=\"progressbar\"]');"
        "const b = t && t.querySelector('.progress-bar');"
        "return b ? [Number(t.getAttribute('aria-valuenow')),"
        " b.getBoundingClientRect().width / t.getBoundingClientRect().width * 100] : null;",
        "the download's progress bar");
    ASSERT_TRUE(bar.is_array()) << bar.dump();
    EXPECT_EQ(bar[0].get<long>(), std::lround(100.0 / static_cast<double>(artifact_mib_)))
        << "1 MiB of " << artifact_mib_;
    EXPECT_NEAR(bar[1].get<double>(), 100.0 / static_cast<double>(artifact_mib_), 1.0) << "the bar agrees";
    painted_shot("first-run-" + lang + "-download-reconnecting");
  }
  ASSERT_NO_FATAL_FAILURE(choose_language("en"));

  // The rest of the body arrives; the dictionary installs and the sheet closes.
  ASSERT_TRUE(server_->release_stalls());
  ASSERT_EQ(wait_until("return document.body.innerText.includes('the dictionary...') ? null : true;",
                       "the progress sheet to close"),
            true);
  const json status = wait_until(
      "return window.webkit.messageHandlers.kelva.postMessage({type: 'invoke', command: 'get_dictionary_sync_status',"
      " args: {}}).then(JSON.parse).then((r) => (r.ok && r.value.provisioned && r.value.phase === 'idle' ? r.value : "
      "null));",
      "the installed dictionary");
  EXPECT_EQ(status, json({{"provisioned", true},
                          {"phase", "idle"},
                          {"downloaded_mb", nullptr},
                          {"total_mb", nullptr},
                          {"error", nullptr},
                          {"stalled", false}}));
  const json found = invoke("paginate_entries", {{"lang", "eng-jpn"}, {"q", "word42"}, {"refresh", false}});
  ASSERT_TRUE(found.value("ok", false)) << found.dump();
  ASSERT_FALSE(found["value"]["entries"].empty()) << found.dump();
  EXPECT_EQ(found["value"]["entries"][0]["headword"], "word42");
  ASSERT_EQ(wait_for_text("Today's Learning"), true);
  ASSERT_EQ(wait_for_text("Getting Started"), true);
  painted_shot("first-run-home");

  // The account screen shows the signed-in account.
  ASSERT_EQ(wait_until("const a = document.querySelector('nav a[href=\"/account\"]');"
                       "if (!a) return null; a.click(); return true;",
                       "the Account link"),
            true);
  ASSERT_EQ(wait_for_path("/account"), true);
  ASSERT_EQ(wait_for_text("reader@example.com"), true);
  ASSERT_EQ(wait_for_text("Account Information"), true);
  painted_shot("first-run-account");
  const json account = invoke("get_account");
  EXPECT_EQ(account, json({{"ok", true}, {"value", {{"email", "reader@example.com"}, {"username", "reader"}}}}));
}

}  // namespace
}  // namespace kelva_lib::modes::gui
