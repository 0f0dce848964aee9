// The update end to end: the real executable (a copy of the test build) finds a newer
// build of itself on nginx, the window installs it, and the restarted process runs the
// new build.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "entry.h"
#include "fakes/nginx.h"
#include "modes/gui/updater/release.h"
#include "modes/gui/updater/updater_test_support.h"
#include "modes/gui/window_test_support.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "pellum/track/track.h"
#include "test_support.h"

namespace kelva_lib::modes::gui::updater {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct Proc {
  pid_t pid = 0;
  std::vector<std::string> cmdline;
  std::string exe;
};

// The processes that run `exe` (as the kernel names it: " (deleted)" after a replace).
std::vector<Proc> processes_of(const fs::path& exe) {
  std::vector<Proc> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    Proc p;
    p.pid = std::stoi(name);
    p.exe = fs::read_symlink(entry.path() / "exe", ec).string();
    if (ec || !p.exe.starts_with(exe.string())) continue;
    const std::string cmd = test_support::read_file(entry.path() / "cmdline");
    for (size_t start = 0; start < cmd.size();) {
      const size_t end = cmd.find('\0', start);
      p.cmdline.push_back(cmd.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // A zombie has no command line; it no longer runs anything.
    if (!p.cmdline.empty()) out.push_back(std::move(p));
  }
  return out;
}

bool is_agent(const Proc& p) {
  return std::find(p.cmdline.begin(), p.cmdline.end(), "--sync-agent") != p.cmdline.end();
}

// Polls `ready` for up to `seconds`.
template <typename F>
bool eventually(F ready, int seconds = 30) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(UpdaterWindow, TheWindowInstallsANewerBuildAndTheRestartedProcessRunsIt) {
  test_support::TempDir root;
  auto xvfb = gui::testing::Xvfb::start((root.path() / "xvfb-err.txt").string());
  ASSERT_TRUE(xvfb) << "Xvfb did not start";
  auto nginx = fakes::Nginx::start();
  ASSERT_TRUE(nginx) << nginx.error().message();
  testing::SigningKey key(root.path() / "release-key");

  // The installed application: a copy of the test build.
  const fs::path exe = root.path() / "opt" / "kelva";
  fs::create_directories(exe.parent_path());
  fs::copy_file(KELVA_EXE, exe);
  ::chmod(exe.c_str(), 0755);

  // The newer build: the same executable with a higher version in its embedded
  // configuration (a patch of the same length).
  const std::string current = app_version();
  std::string next = current;
  for (char& c : next) {
    if (c >= '0' && c <= '8') c = '9';
  }
  ASSERT_GT(SemVer::parse(next).value(), SemVer::parse(current).value());
  std::string package = test_support::read_file(KELVA_EXE);
  const std::string needle = "\"version\": \"" + current + "\"";
  ASSERT_EQ(count(package, needle), 1u) << "the embedded configuration's version is not found once";
  package.replace(package.find(needle), needle.size(), "\"version\": \"" + next + "\"");

  base::json::Value::Object release{
      {"version", next},
      {"url", (*nginx)->url("pkg/kelva-" + next)},
      {"signature", key.sign(package, false, testing::SigningKey::release_comment(next))}};
  ASSERT_TRUE((*nginx)->write_file("pkg/kelva-" + next, package));
  ASSERT_TRUE((*nginx)->write_file("releases/desktop/linux/x86_64/" + current,
                                   base::json::to_json(base::json::Value(release))));
  // The new build, once running, is up to date.
  base::json::Value::Object latest{{"version", next}, {"url", (*nginx)->url("pkg/kelva-" + next)}};
  ASSERT_TRUE(
      (*nginx)->write_file("releases/desktop/linux/x86_64/" + next, base::json::to_json(base::json::Value(latest))));

  fs::create_directories(root.path() / "rt");
  ::chmod((root.path() / "rt").c_str(), 0700);
  const std::string api = fmt::format("http://127.0.0.1:{}", (*nginx)->port());
  const std::map<std::string, std::string> env = {
      {"HOME", root.path().string()},
      {"XDG_RUNTIME_DIR", (root.path() / "rt").string()},
      {"XDG_DATA_HOME", (root.path() / "data").string()},
      {"XDG_CONFIG_HOME", (root.path() / "config").string()},
      {"XDG_CACHE_HOME", (root.path() / "cache").string()},
      {"DISPLAY", xvfb->display()},
      {"KELVA_LOG", "debug"},
      {"KELVA_TEST_API_URL", api},
      {"KELVA_TEST_SITE_URL", api},
      {"KELVA_TEST_UPDATER_PUBKEY", key.public_key()},
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  const fs::path log_file = root.path() / "data" / "kelva" / "log" / "kelva.log";
  auto log = [&] { return test_support::read_file(log_file); };

  // Ends whatever still runs the installed application, by pid, whatever the outcome.
  struct Reaper {
    fs::path exe;
    ~Reaper() {
      for (const auto& p : processes_of(exe)) ::kill(p.pid, SIGKILL);
    }
  } reaper{exe};

  // An agent of the installed application runs before the update.
  auto agent = gui::testing::Child::spawn({exe.string(), "--sync-agent"}, env, (root.path() / "agent-out.txt").string(),
                                          (root.path() / "agent-err.txt").string());
  ASSERT_TRUE(agent);
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : processes_of(exe)) {
      if (p.pid == agent->pid() && is_agent(p)) return true;
    }
    return false;
  }));

  auto driver = gui::testing::WebDriver::start(env, root.path().string());
  ASSERT_TRUE(driver) << "WebKitWebDriver did not start";
  std::string why;
  ASSERT_TRUE(driver->new_session(exe.string(), why)) << why << "\n" << log();

  // The check at start-up downloads the package; the UI then sees it ready (the
  // layout's update banner asks the same).
  auto invoke = [&](const std::string& command, bool await) {
    const std::string call = "window.webkit.messageHandlers.kelva.postMessage({type: 'invoke', command: '" + command +
                             "', args: {}}).then(JSON.parse)";
    return driver->execute(await ? "return " + call + ";" : call + "; return true;");
  };
  nlohmann::json status;
  ASSERT_TRUE(eventually(
      [&] {
        status = invoke("get_update_status", true);
        return status.value("value", nlohmann::json()).value("phase", "") == "ready";
      },
      120))
      << status.dump() << "\n"
      << log();
  EXPECT_EQ(status["value"]["version"], next);
  EXPECT_THAT(log(), HasSubstr("update " + next + " downloaded (" + std::to_string(package.size()) + " bytes)"));
  pid_t gui_pid = 0;
  for (const auto& p : processes_of(exe)) {
    if (!is_agent(p)) gui_pid = p.pid;
  }
  ASSERT_NE(gui_pid, 0);

  // What the banner's button does: the install, whose answer never comes.
  invoke("install_update", false);

  // The old build stopped its agent, replaced the file and started the new one in
  // its own place (same pid, same arguments).
  // The restarted build writes to the driver's output what it could not log, and the X
  // server says why it would not take a client.
  auto restart_failure = [&] {
    return log() + "\n-- driver stderr:\n" + test_support::read_file(root.path() / "driver-stderr.txt") +
           "\n-- X server:\n" + test_support::read_file(root.path() / "xvfb-err.txt");
  };
  ASSERT_TRUE(eventually([&] { return count(log(), "setup complete") >= 2; }, 120)) << restart_failure();
  EXPECT_EQ(agent->wait_for(std::chrono::seconds(30)), std::optional<int>(-1)) << "the agent was not stopped";
  const std::string text = log();
  const size_t installed = text.find("[kelva_lib::modes::gui::updater] update " + next + " installed; restarting");
  ASSERT_NE(installed, std::string::npos) << text;
  EXPECT_NE(text.find("kelva v" + next + "-linux gui starting", installed), std::string::npos) << text;
  EXPECT_EQ(test_support::read_file(exe), package);

  // The new build starts the agent again, a while after its page has loaded.
  EXPECT_TRUE(eventually([&] {
    return log().find("[kelva_lib::autostart] sync agent was not running; spawned it", installed) != std::string::npos;
  })) << log();
  std::vector<Proc> after;
  ASSERT_TRUE(eventually([&] {
    after = processes_of(exe);
    return std::count_if(after.begin(), after.end(), is_agent) == 1;
  })) << "no agent runs after the update\n"
      << log();
  for (const auto& p : after) {
    SCOPED_TRACE(p.pid);
    EXPECT_EQ(p.exe, exe.string()) << "a process still runs the replaced build";
    if (!is_agent(p)) {
      EXPECT_EQ(p.pid, gui_pid);
      ASSERT_FALSE(p.cmdline.empty());
      EXPECT_EQ(p.cmdline[0], exe.string());  // the same arguments as before
      EXPECT_THAT(p.cmdline, ::testing::Contains("--automation"));
    }
  }

  // The new build records its version, as a new version does.
  auto pool = pellum::db::open_user_database(root.path() / "data" / "kelva", 1, pellum::dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(pellum::db::get_setting(*pool, pellum::db::kClientVersionKey).value(), next);
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  auto spooled = pellum::track::load_spool_batch(**conn, INT64_MAX, 1000);
  ASSERT_TRUE(spooled);
  std::vector<std::string> updates;
  for (const auto& e : spooled->events) {
    if (e.name.starts_with("update.") || e.name == "app.update") {
      updates.push_back(e.name + " " + base::json::to_json(base::json::Value(*e.props)));
    }
  }
  EXPECT_THAT(updates, ::testing::ElementsAre(fmt::format(R"(update.offer {{"from":"{}","to":"{}"}})", current, next),
                                              fmt::format(R"(update.ready {{"to":"{}"}})", next),
                                              fmt::format(R"(update.install {{"how":"restart","to":"{}"}})", next),
                                              fmt::format(R"(app.update {{"from":"{}","to":"{}"}})", current, next)));
}

}  // namespace
}  // namespace kelva_lib::modes::gui::updater
