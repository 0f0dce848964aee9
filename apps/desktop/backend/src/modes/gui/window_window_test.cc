// The real window end to end: the test build's kelva under a private X server, driven
// through WebKitWebDriver. The app's data, runtime and config directories are private.
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "modes/gui/window_fixture.h"
#include "modes/gui/window_test_support.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using testing::Child;
using ::testing::HasSubstr;
using testing::Xvfb;

// The app's first start on a fresh device.
class Window : public testing::AppWindowTest {};

TEST_F(Window, ShowsTheUiAndAnswersCommandsDeepLinksAndAgentWrites) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_THAT(first_route_, ::testing::StartsWith("/"));
  EXPECT_EQ(driver_->execute("return [location.origin, window.isSecureContext, document.title];"),
            nlohmann::json({"kelva-app://localhost", true, "kelva"}));
  // The stylesheet was served with its type, so its rules apply.
  EXPECT_EQ(driver_->execute("return document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0;"),
            true);
  const auto rect = driver_->session_get("window/rect");
  EXPECT_EQ(rect.value("width", 0), 736) << rect.dump();
  EXPECT_EQ(rect.value("height", 0), 624) << rect.dump();
  EXPECT_THAT(log_text(), HasSubstr("[kelva_lib::modes::gui::setup] setup complete"));
  // Setup registered this install with the server.
  for (int i = 0; i < 300 && log_text().find("install registered") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(log_text(), HasSubstr("install registered"));
  // It registered the agent's log-on start (and started an agent unless one of this
  // executable ran already, perhaps another test's).
  EXPECT_THAT(test_support::read_file(dir_.path() / "config" / "autostart" / "com.quenbrook.kelva.sync.desktop"),
              HasSubstr(std::string("Exec=\"") + KELVA_EXE + "\" --sync-agent"));
  EXPECT_THAT(log_text(), HasSubstr("sync agent login item registered (com.quenbrook.kelva.sync)"));

  // Commands: one install id, v4, on every call; an unknown name gets the shell's text.
  const auto first = invoke("get_install_id");
  ASSERT_TRUE(first.value("ok", false)) << first.dump();
  const std::string id = first["value"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(invoke("get_install_id"), first);
  EXPECT_EQ(invoke("no_such_command"), nlohmann::json({{"ok", false}, {"error", "Command no_such_command not found"}}));
  // Answers reach the page as they were written, whatever their characters and length.
  for (const std::string& name : {std::string("見つからない"), std::string("鍵🗝️é"), std::string(200000, 'w') + "水"}) {
    EXPECT_EQ(invoke(name), nlohmann::json({{"ok", false}, {"error", "Command " + name + " not found"}}))
        << name.substr(0, 40);
  }

  // One message carries at most 16 Mi characters: a longer one (here 450,000 card ids)
  // is answered with that, unread, whether the page posts its JSON text, as its bridge
  // does, or the value itself; a large call within the bound (100,000 ids) is read and
  // runs (none of these cards exist).
  const auto sized = driver_->execute(R"(
    const h = window.webkit.messageHandlers.kelva;
    const ids = Array.from({length: 450000}, (_, i) => '00000000-0000-4000-8000-' + String(i).padStart(12, '0'));
    const call = (cardIds) => ({type: 'invoke', command: 'set_cards_status', args: {cardIds, status: 'known'}});
    const text = JSON.stringify(call(ids));
    return Promise.all([h.postMessage(text), h.postMessage(call(ids)),
                        h.postMessage(JSON.stringify(call(ids.slice(0, 100000))))])
        .then((answers) => [text.length, ...answers.map((a) => JSON.parse(a))]);)");
  ASSERT_TRUE(sized.is_array() && sized.size() == 4) << sized.dump().substr(0, 400);
  const auto too_big =
      nlohmann::json({{"ok", false},
                      {"error", fmt::format("a call of {} characters is more than the 16777216 one call may carry",
                                            sized[0].get<size_t>())}});
  EXPECT_EQ(sized[1], too_big);
  EXPECT_EQ(sized[2], too_big);
  EXPECT_EQ(sized[3], nlohmann::json({{"ok", false}, {"error", "Record not found"}}));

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
  const auto link = wait_for(
      "const e = window.__kelvaEvents.find(e => e.name === 'deep_link');"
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
  const auto out = std::filesystem::path(KELVA_BINARY_DIR) / "artifacts" / "gui-window.png";
  ASSERT_TRUE(driver_->screenshot(out));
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
      {.name = "data directory",
       .arrange = [](const auto& root) { test_support::write_file(root / "data" / "kelva", "x"); },
       .message = "error while setting up the GUI: Not a directory (os error 20)"},
      {.name = "data directory a link",
       .arrange =
           [](const auto& root) {
             std::filesystem::create_directories(root / "elsewhere");
             std::filesystem::create_directory_symlink(root / "elsewhere", root / "data" / "kelva");
           },
       .message = "error while setting up the GUI: refusing "},
      {.name = "URL scheme",
       .arrange = [](const auto& root) { test_support::write_file(root / "data" / "applications", "x"); },
       .message = "error while setting up the GUI: "},
      {.name = "databases",
       .arrange =
           [](const auto& root) {
             std::filesystem::create_directories(root / "data" / "kelva");
             test_support::write_file(root / "data" / "kelva" / "user.db", std::string(4096, 'x'));
           },
       .message = "error while setting up the GUI: "},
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
