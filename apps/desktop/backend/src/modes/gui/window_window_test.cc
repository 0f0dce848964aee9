// The real window end to end: the test build's kelva under a private X server, driven
// through WebKitWebDriver. The app's data, runtime and config directories are private.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_server.h"
#include "modes/gui/window_test_support.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using ::testing::HasSubstr;
using testing::Child;
using testing::WebDriver;
using testing::Xvfb;

std::string base64_decode(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    const size_t i = kAlphabet.find(c);
    if (i == std::string::npos) continue;
    val = (val << 6) + static_cast<int>(i);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = Xvfb::start();
    ASSERT_TRUE(xvfb_) << "Xvfb did not start";
    auto server = fakes::FakeServerProcess::start("{}");
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    const auto root = dir_.path();
    std::filesystem::create_directories(root / "rt");
    ::chmod((root / "rt").c_str(), 0700);
    env_ = {{"HOME", root.string()},
            {"XDG_RUNTIME_DIR", (root / "rt").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"DISPLAY", xvfb_->display()},
            {"KELVA_LOG", "debug"},
            {"KELVA_TEST_API_URL", server_->api_url()},
            {"KELVA_TEST_SITE_URL", server_->api_url()},
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
    driver_ = WebDriver::start(env_, root.string());
    ASSERT_TRUE(driver_) << "WebKitWebDriver did not start";
  }

  std::filesystem::path data_dir() const { return dir_.path() / "data" / "kelva"; }
  std::string log_text() const { return test_support::read_file(data_dir() / "log" / "kelva.log"); }

  // Runs `script` until it returns something other than null (up to 30 s).
  nlohmann::json wait_for(const std::string& script) {
    for (int i = 0; i < 300; ++i) {
      auto v = driver_->execute(script);
      if (!v.is_null()) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "timed out: " << script;
    return nullptr;
  }
  nlohmann::json invoke(const std::string& command) {
    return driver_->execute("return window.webkit.messageHandlers.kelva.postMessage({type: 'invoke', command: '" +
                            command + "', args: {}});");
  }
  void start_app() {
    std::string why;
    ASSERT_TRUE(driver_->new_session(KELVA_EXE, why)) << why << "\n" << log_text();
    // The entry route has chosen the first screen and it has rendered.
    auto path = wait_for("const r = document.getElementById('root');"
                         "return r && r.innerText.trim() !== '' && location.pathname !== '/' ? location.pathname : null;");
    ASSERT_TRUE(path.is_string());
    first_route_ = path.get<std::string>();
  }

  test_support::TempDir dir_;
  std::unique_ptr<fakes::FakeServerProcess> server_;
  std::unique_ptr<Xvfb> xvfb_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<WebDriver> driver_;
  std::string first_route_;
};

TEST_F(Window, ShowsTheUiAndAnswersCommandsDeepLinksAndAgentWrites) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_THAT(first_route_, ::testing::StartsWith("/"));
  EXPECT_EQ(driver_->execute("return [location.origin, window.isSecureContext, document.title];"),
            nlohmann::json({"kelva-app://localhost", true, "kelva"}));
  const auto rect = driver_->session_get("window/rect");
  EXPECT_EQ(rect.value("width", 0), 736) << rect.dump();
  EXPECT_EQ(rect.value("height", 0), 624) << rect.dump();
  EXPECT_THAT(log_text(), HasSubstr("[kelva_lib::modes::gui::setup] setup complete"));
  // Setup registered this install with the server.
  for (int i = 0; i < 300 && log_text().find("install registered") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(log_text(), HasSubstr("install registered"));

  // Commands: one install id, v4, on every call; an unknown name gets the shell's text.
  const auto first = invoke("get_install_id");
  ASSERT_TRUE(first.value("ok", false)) << first.dump();
  const std::string id = first["value"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(invoke("get_install_id"), first);
  EXPECT_EQ(invoke("no_such_command"), nlohmann::json({{"ok", false}, {"error", "Command no_such_command not found"}}));

  // The page cannot leave the app origin.
  driver_->execute("location.href = 'https://example.invalid/'; return null;");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(driver_->execute("return location.origin;"), "kelva-app://localhost");

  // A second start hands its deep link to this instance and ends.
  const std::string card = "0b7e3f0e-2a47-4c3b-9c1e-5b8f7f6d2a11";
  auto second = Child::spawn({KELVA_EXE, "kelva://cards/" + card}, env_, (dir_.path() / "second-out.txt").string(),
                             (dir_.path() / "second-err.txt").string());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_for(std::chrono::seconds(30)), std::optional<int>(0));
  const auto link = wait_for("const e = window.__kelvaEvents.find(e => e.name === 'deep_link');"
                             "return e ? e.payload : null;");
  EXPECT_EQ(link, nlohmann::json({{"url", "kelva://cards/" + card}, {"path", "/cards/" + card}}));
  EXPECT_THAT(test_support::read_file(dir_.path() / "driver-stdout.txt"),
              HasSubstr("a new app instance was opened with [\"" + std::string(KELVA_EXE) + "\", \"kelva://cards/" +
                        card + "\"]"));
  EXPECT_THAT(log_text(), HasSubstr("deep link received: cards\n"));

  // Another process stamps agent_synced_at: the page gets db_changed.
  {
    auto pool = pellum::db::open_user_database(data_dir(), 1, pellum::dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().message();
    ASSERT_TRUE(pellum::db::put_setting(*pool, pellum::db::kAgentSyncedAtKey, "2026-12-15T10:00:00+00:00"));
  }
  EXPECT_EQ(wait_for("return window.__kelvaEvents.some(e => e.name === 'db_changed') ? true : null;"), true);

  // What the window shows, for the test output.
  driver_->execute("localStorage.setItem('kelvaWindowTest', 'kept'); return null;");
  const auto shot = driver_->session_get("screenshot");
  ASSERT_TRUE(shot.is_string()) << shot.dump();
  const auto out = std::filesystem::path(KELVA_BINARY_DIR) / "artifacts" / "gui-window.png";
  std::filesystem::create_directories(out.parent_path());
  std::ofstream(out, std::ios::binary) << base64_decode(shot.get<std::string>());
  // The stylesheets were taken (a response without its type is refused under nosniff).
  EXPECT_EQ(driver_->execute("return document.styleSheets.length > 0 && "
                             "[...document.styleSheets].every(s => s.cssRules.length > 0);"),
            true);
  std::printf("window screenshot: %s (route %s, text %s)\n", out.c_str(), first_route_.c_str(),
              driver_->execute("return document.body.innerText.slice(0, 200);").dump().c_str());

  // Quitting closes the window and ends the app; local storage outlives it.
  driver_->quit();
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(driver_->execute("return localStorage.getItem('kelvaWindowTest');"), "kept");
}

// Each fatal setup step ends the process before the window comes up, with its error.
TEST(WindowSetup, FatalStepsKeepTheWindowFromComingUp) {
  auto xvfb = Xvfb::start();
  ASSERT_TRUE(xvfb);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& root)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"data directory", [](const auto& root) { test_support::write_file(root / "data" / "kelva", "x"); },
       "error while setting up the GUI: Not a directory (os error 20)"},
      {"URL scheme",
       [](const auto& root) { test_support::write_file(root / "data" / "applications", "x"); },
       "error while setting up the GUI: "},
      {"databases",
       [](const auto& root) {
         std::filesystem::create_directories(root / "data" / "kelva");
         test_support::write_file(root / "data" / "kelva" / "user.db", std::string(4096, 'x'));
       },
       "error while setting up the GUI: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir root;
    std::filesystem::create_directories(root.path() / "data");
    c.arrange(root.path());
    const std::map<std::string, std::string> env = {{"HOME", root.path().string()},
                                                    {"XDG_DATA_HOME", (root.path() / "data").string()},
                                                    {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                                                    {"DISPLAY", xvfb->display()}};
    auto r = test_support::run_process(KELVA_EXE, {}, env, root.path());
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_THAT(r.stderr_text, HasSubstr(std::string("panicked: ") + c.message)) << r.stderr_text;
    const auto log = test_support::read_file(root.path() / "data" / "kelva" / "log" / "kelva.log");
    EXPECT_EQ(log.find("setup complete"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui
