// What a user reads in the real window, at its default size (736×624), in English and
// in Japanese, when sign-in or the network fails: a machine where no browser can be
// opened (the address to open elsewhere, the pasted code that still signs in), a code
// the server refuses and a paste after that login is used up, and the home alert with
// no server at all, before and after Retry. Screenshots go to
// build/test/artifacts/failures-*.
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "modes/gui/window_fixture.h"
#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class FailingWindow : public testing::AppWindowTest {
 protected:
  bool at_path(const std::string& path) {
    return holds("return location.pathname === " + json(path).dump() + " ? true : null;");
  }
  bool shows(const std::string& needle) {
    return holds("return document.body.innerText.includes(" + json(needle).dump() + ") ? true : null;");
  }
  bool holds_now(const std::string& selector) {
    return driver_->execute("return document.querySelector(" + json(selector).dump() + ") !== null;") == json(true);
  }
  // Whether the page reads `needle` now (no waiting).
  bool shows_now(const std::string& needle) {
    return driver_->execute("return document.body.innerText.includes(" + json(needle).dump() + ");") == json(true);
  }
  // The technical text is in the alert, folded away behind "Details".
  void expect_folded(const std::string& scope, const std::string& needle) {
    const json v =
        driver_->execute("const pre = document.querySelector(" + json(scope + " .failure-technical pre").dump() +
                         "); return pre ? [pre.textContent, pre.closest('details').open,"
                         " document.querySelector(" +
                         json(scope).dump() + ").innerText] : null;");
    ASSERT_TRUE(v.is_array()) << scope << " has no technical text";
    EXPECT_THAT(v[0].get<std::string>(), HasSubstr(needle));
    EXPECT_EQ(v[1], false) << "the technical text is shown, not folded";
    EXPECT_THAT(v[2].get<std::string>(), ::testing::Not(HasSubstr(needle))) << "it is part of the message";
  }
  std::string value_of(const std::string& selector) {
    const json v = wait_for("const el = document.querySelector(" + json(selector).dump() +
                            "); return el && el.value ? el.value : null;");
    return v.is_string() ? v.get<std::string>() : "";
  }
};

// The opener refuses as GIO does where no default handler is set.
class NoBrowser : public FailingWindow {
 protected:
  void prepare_device() override {
    env_["KELVA_TEST_OPENER_FILE"] = opened_file().string();
    env_["KELVA_TEST_OPENER_REFUSES"] = "1";
  }
  std::filesystem::path opened_file() const { return dir_.path() / "opened.txt"; }
  std::string last_opened() const {
    const auto lines = test_support::split_lines(test_support::read_file(opened_file()));
    return lines.empty() ? "" : lines.back();
  }
  // Hands `link` to the running app as the browser does: a second start with it.
  void follow_link(const std::string& link) {
    auto second = testing::Child::spawn({KELVA_EXE, link}, env_, (dir_.path() / "second-out.txt").string(),
                                        (dir_.path() / "second-err.txt").string());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait_for(std::chrono::seconds(30)), std::optional<int>(0));
  }
  // The code the site's login page gives for `address`, from its answer's link.
  std::string code_for(const std::string& address) {
    httplib::Client site(server_->api_url());
    auto page = site.Get(address.substr(server_->api_url().size()));
    EXPECT_TRUE(page);
    if (!page) return "";
    const std::string link = page->get_header_value("Location");
    EXPECT_THAT(link, StartsWith("kelva://auth?code="));
    const auto start = link.find("code=") + 5;
    return link.substr(start, link.find('&', start) - start);
  }
  // The alert says no browser could be opened, shows the address the opener refused
  // (and nothing of GIO's text but under Details).
  void expect_no_browser(const std::string& scope, const std::string& lang) {
    ASSERT_TRUE(shows(lang == "en" ? "No web browser could be opened" : "ウェブブラウザを開けませんでした"))
        << driver_->execute("return document.body.innerText;");
    const std::string address = value_of(scope + " .sign-in-address textarea");
    EXPECT_THAT(address, StartsWith(server_->api_url() + "/authorize?state="));
    EXPECT_EQ(address, last_opened());
    expect_folded(scope + " .sign-in-alert", "g-io-error-quark");
    EXPECT_THAT(
        driver_->execute("return document.body.innerText;").get<std::string>(),
        ::testing::Not(HasSubstr(lang == "en" ? "Couldn't complete sign-in" : "ログインを完了できませんでした")));
  }
};

TEST_F(NoBrowser, TheAddressToOpenElsewhereARefusedCodeAndAnEndedSignInInBothLanguages) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(driver_->set_viewport(736, 624));
  const std::string onboard = "[data-screen='onboard-login']";

  // Onboarding, in Japanese and then in English: "Continue in browser" opens nothing.
  for (const std::string lang : {"ja", "en"}) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(at_path("/onboard/locale"));
    ASSERT_NO_FATAL_FAILURE(choose_onboarding_language(lang));
    ASSERT_TRUE(click_css("[data-screen='onboard-locale'] a.primary"));
    ASSERT_TRUE(at_path("/onboard/dictionaries"));
    ASSERT_TRUE(click_css("form button[type='submit']"));
    ASSERT_TRUE(at_path("/onboard/login")) << log_text();
    ASSERT_TRUE(click_css(onboard + " button.primary"));
    ASSERT_NO_FATAL_FAILURE(expect_no_browser(onboard, lang));
    screen_shot("failures-" + lang + "-onboard-no-browser");
    if (lang == "ja") {
      ASSERT_TRUE(click_css(".onboard-back"));
      ASSERT_TRUE(at_path("/onboard/dictionaries"));
      ASSERT_TRUE(click_css(".onboard-back"));
    }
  }
  ASSERT_TRUE(click_css(onboard + " a[href='/home']"));
  ASSERT_TRUE(at_path("/home"));

  // The sign-in dialog, in each language: no browser; the browser's code refused; a
  // code pasted after that login was used up; the button that starts it again.
  const std::string dialog = "[role='dialog']";
  for (const std::string lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    ASSERT_NO_FATAL_FAILURE(choose_language(lang));
    ASSERT_TRUE(click_css("nav a[href='/account']"));
    ASSERT_TRUE(click_css(".sign-in-card"));
    ASSERT_NO_FATAL_FAILURE(expect_no_browser(dialog, lang));
    screen_shot("failures-" + lang + "-sign-in-no-browser");

    const std::string address = value_of(dialog + " .sign-in-address textarea");
    const auto state_at = address.find("state=") + 6;
    const std::string state = address.substr(state_at, address.find('&', state_at) - state_at);
    ASSERT_NO_FATAL_FAILURE(follow_link("kelva://auth?code=wrong-code&state=" + state));
    ASSERT_TRUE(
        holds("return document.querySelector(\"[role='dialog'] .sign-in-alert[data-kind='refused']\") ? true "
              ": null;"))
        << driver_->execute("return document.body.innerText;");
    EXPECT_TRUE(shows(lang == "en" ? "The code wasn't accepted, or it has expired."
                                   : "コードが受け付けられなかったか、有効期限が切れています。"));
    expect_folded(dialog + " .sign-in-alert", "request failed with status 401");
    screen_shot("failures-" + lang + "-sign-in-code-refused");

    ASSERT_TRUE(driver_->type("//*[@role='dialog']//input[@name='code']", "pasted-code\uE007"));
    ASSERT_TRUE(
        holds("return document.querySelector(\"[role='dialog'] .sign-in-alert[data-kind='noPendingLogin']\") ? "
              "true : null;"));
    EXPECT_TRUE(shows(lang == "en" ? "This sign-in has ended." : "このログインは終了しています。"));
    expect_folded(dialog + " .sign-in-alert", "no pending browser login");
    screen_shot("failures-" + lang + "-sign-in-ended");
    const size_t opened_before = test_support::split_lines(test_support::read_file(opened_file())).size();
    EXPECT_FALSE(holds_now(dialog + " .sign-in-address")) << "the used-up login's address is gone";
    ASSERT_TRUE(click_css(dialog + " .sign-in-alert .alert-text > .button"));
    ASSERT_TRUE(
        holds("return document.querySelector(\"[role='dialog'] .sign-in-alert[data-kind='noBrowser']\") ? "
              "true : null;"));
    EXPECT_EQ(test_support::split_lines(test_support::read_file(opened_file())).size(), opened_before + 1)
        << "started again";
    if (lang == "en") {
      ASSERT_TRUE(click_css(dialog + " .dialog-head button"));
      ASSERT_TRUE(holds("return document.querySelector(\"[role='dialog']\") ? null : true;"));
    }
  }

  // The address opened elsewhere gives a code; pasted, it signs in.
  const std::string code = code_for(value_of(dialog + " .sign-in-address textarea"));
  ASSERT_FALSE(code.empty());
  ASSERT_TRUE(driver_->clear("//*[@role='dialog']//input[@name='code']"));
  ASSERT_TRUE(driver_->type("//*[@role='dialog']//input[@name='code']", code + "\uE007"));
  ASSERT_TRUE(holds("return document.querySelector(\"[role='dialog']\") ? null : true;")) << log_text();
  EXPECT_TRUE(shows("reader@example.com"));
}

// No server at all: the API's port has nothing listening.
class NoServer : public FailingWindow {
 protected:
  void prepare_device() override {
    env_["KELVA_TEST_API_URL"] = "http://127.0.0.1:" + std::to_string(testing::free_port());
    env_["KELVA_TEST_OPENER_FILE"] = (dir_.path() / "opened.txt").string();
  }
};

TEST_F(NoServer, TheHomeAlertSaysTheOneFailureOnceAndThatRetryTriedInBothLanguages) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(driver_->set_viewport(736, 624));
  ASSERT_TRUE(click_css("[data-screen='onboard-locale'] a.primary"));
  ASSERT_TRUE(at_path("/onboard/dictionaries"));
  ASSERT_TRUE(click_css("form button[type='submit']"));
  ASSERT_TRUE(at_path("/onboard/login")) << log_text();
  ASSERT_TRUE(click_css("[data-screen='onboard-login'] a[href='/home']"));
  ASSERT_TRUE(at_path("/home"));
  const std::string alert = ".home-alert [role='alert']";
  ASSERT_TRUE(holds("return document.querySelector(\".home-alert .alert.destructive\") ? true : null;")) << log_text();
  for (const std::string lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    ASSERT_NO_FATAL_FAILURE(choose_language(lang));
    ASSERT_TRUE(shows(lang == "en" ? "The dictionary couldn't be downloaded because Kelva can't reach its server."
                                   : "サーバーに接続できないため、辞書をダウンロードできませんでした。"))
        << driver_->execute("return document.body.innerText;") << log_text();
    // One sentence: not the generic one beside it, nor the connection sentence again.
    EXPECT_FALSE(shows_now(lang == "en" ? "didn't finish" : "完了しませんでした"));
    expect_folded(alert, "error sending request for url");
    screen_shot("failures-" + lang + "-home-no-server");
    ASSERT_TRUE(click_css(alert + " button.button"));
    ASSERT_TRUE(holds("return document.querySelector(\"[data-testid='dictionary-last-tried']\") ? true : null;"))
        << driver_->execute("return document.body.innerText;");
    EXPECT_TRUE(shows(lang == "en" ? "Last tried at" : "最終試行"));
    screen_shot("failures-" + lang + "-home-no-server-retried");
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui
