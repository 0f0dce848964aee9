#include "modes/gui/setup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "modes/gui/dispatch_test_support.h"
#include "pellum/platform/fake.h"

namespace kelva_lib::modes::gui {
namespace {

// The niceness of each thread of this process whose name is `name`.
std::vector<int> niceness_of_threads_named(const std::string& name) {
  std::vector<int> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (test_support::read_file(task.path() / "comm") != name + "\n") continue;
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())));
    if (errno == 0) out.push_back(niceness);
  }
  return out;
}

// A fatal step stops setup with its error before anything is managed or started (the
// third, the databases, is shown by the window tests: a pool that cannot open takes the
// pool's 30 s wait).
TEST(Setup, TheThreeFatalStepsStopItWithTheirError) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& root)> arrange;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {.name = "data directory is a file",
       .arrange = [](const auto& root) { test_support::write_file(root / "kelva", "x"); },
       .expected_prefix = "Not a directory (os error 20)"},
      {.name = "scheme registration refused", .arrange = [](const auto&) {}, .expected_prefix = "scheme refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CommandHarness h;
    std::vector<std::string> lines;
    base::log::replace_for_testing(
        base::log::Filter::with_level(base::log::Level::Debug),
        [&](base::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    test_support::TempDir root;
    c.arrange(root.path());
    SetupOptions o;
    o.data_dir = root.path() / "kelva";
    pellum::platform::FakePlatform platform;
    platform.fail(pellum::platform::FakePlatform::Op::UrlScheme, base::Error(base::ErrorKind::Io, "scheme refused"));
    o.platform = &platform;
    o.exe = "/usr/bin/kelva";
    bool logger_started = false;
    o.init_logger = [&] { logger_started = true; };
    auto r = setup(h.app(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.expected_prefix, 0), 0u) << r.error().message();
    EXPECT_FALSE(h.app().state().get<pellum::db::PellumPool>());
    for (const auto& l : lines) EXPECT_NE(l, "setup complete");
    EXPECT_EQ(logger_started, c.expected_prefix.rfind("Not a directory", 0) != 0);
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
  }
}

// The databases open on a thread of their own; only the open runs at a lower priority
// than the window's: the pool's worker, which opens every later replacement connection,
// and the thread that began setup keep their own.
TEST(Setup, DatabasesOpenOnTheirOwnThreadAndThePoolWorkerKeepsThePriority) {
  test_support::TempDir root;
  SetupOptions o;
  o.data_dir = root.path() / "kelva";
  std::promise<std::thread::id> opener;
  o.databases_opened = [&] { opener.set_value(std::this_thread::get_id()); };
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  auto started = begin_setup(o);
  ASSERT_TRUE(started);
  auto pool = started->databases();
  ASSERT_TRUE(pool);
  EXPECT_NE(opener.get_future().get(), std::this_thread::get_id());
  const std::vector<int> workers = niceness_of_threads_named("sqlite-pool");
  ASSERT_FALSE(workers.empty());
  for (const int niceness : workers) EXPECT_EQ(niceness, own);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own);
}

// The scheme's links start the running executable. Without its path the scheme is not
// registered with an empty command: the step is its warning and setup goes on (here to
// the databases, which stop it).
TEST(Setup, TheSchemeStartsTheRunningExecutableOrTheStepWarnsWithoutIt) {
  for (const bool exe_known : {true, false}) {
    SCOPED_TRACE(exe_known ? "path known" : "path unreadable");
    testing::CommandHarness h;
    std::vector<std::string> warnings;
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Warn),
                                   [&](base::log::Level, std::string_view target, std::string_view m) {
                                     if (target == kSetupTarget) warnings.emplace_back(m);
                                   });
    test_support::TempDir root;
    std::filesystem::create_directories(root.path() / "kelva");
    test_support::write_file(root.path() / "kelva" / "user.db", std::string(4096, 'x'));
    SetupOptions o;
    o.data_dir = root.path() / "kelva";
    pellum::platform::FakePlatform platform;
    if (!exe_known)
      platform.fail(pellum::platform::FakePlatform::Op::CurrentExe, base::Error(base::ErrorKind::Io, "no access"));
    o.platform = &platform;
    EXPECT_FALSE(setup(h.app(), o));
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    const auto schemes = platform.state([](auto& s) { return s.url_schemes; });
    if (exe_known) {
      ASSERT_EQ(schemes.count("kelva"), 1u);
      EXPECT_EQ(schemes.at("kelva").exe, "/opt/kelva/kelva");
      EXPECT_EQ(warnings, std::vector<std::string>{});
    } else {
      EXPECT_EQ(schemes.count("kelva"), 0u);
      EXPECT_EQ(warnings, std::vector<std::string>{"URL scheme registration: current_exe: no access"});
    }
  }
}

// Setup's warnings go to `warnings` until the log is replaced again.
void collect_setup_warnings(std::vector<std::string>& warnings) {
  base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Warn),
                                 [&](base::log::Level, std::string_view target, std::string_view m) {
                                   if (target == kSetupTarget) warnings.emplace_back(m);
                                 });
}

// The agent's steps never stop setup: each failure is its warning and the later steps
// still run; on success the log-on entry names the agent and one agent is started.
TEST(Setup, SyncAgentStepsWarnOnFailureAndStartOneAgent) {
  using Op = pellum::platform::FakePlatform::Op;
  struct Case {
    const char* name;
    std::vector<Op> failing;
    std::vector<std::string> warnings;
    bool spawned;
  };
  const Case cases[] = {
      {.name = "all succeed", .failing = {}, .warnings = {}, .spawned = true},
      {.name = "host removal refused",
       .failing = {Op::BrowserHost},
       .warnings = {"stale host manifest: no access"},
       .spawned = true},
      {.name = "autostart refused",
       .failing = {Op::Autostart},
       .warnings = {"autostart registration: set Run value: no access"},
       .spawned = true},
      {.name = "spawn refused",
       .failing = {Op::Spawn},
       .warnings = {"sync agent ensure: spawn sync agent: no access"},
       .spawned = false},
      {.name = "no executable path",
       .failing = {Op::CurrentExe},
       .warnings = {"autostart registration: current_exe: no access", "sync agent ensure: current_exe: no access"},
       .spawned = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    collect_setup_warnings(warnings);
    test_support::TempDir root;
    pellum::platform::FakePlatform platform;
    for (Op op : c.failing) platform.fail(op, base::Error(base::ErrorKind::Io, "no access"));
    prepare_sync_agent(root.path(), platform);
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    EXPECT_EQ(warnings, c.warnings);
    const auto [spawned, autostart] = platform.state([](auto& s) { return std::pair{s.spawned, s.autostart}; });
    ASSERT_EQ(spawned.size(), c.spawned ? 1u : 0u);
    if (c.spawned) {
      EXPECT_EQ(spawned[0].exe, "/opt/kelva/kelva");
      EXPECT_EQ(spawned[0].args, std::vector<std::string>{"--sync-agent"});
    }
    const bool registered = std::find(c.failing.begin(), c.failing.end(), Op::Autostart) == c.failing.end() &&
                            std::find(c.failing.begin(), c.failing.end(), Op::CurrentExe) == c.failing.end();
    ASSERT_EQ(autostart.has_value(), registered);
    if (registered) {
      EXPECT_EQ(autostart->args, std::vector<std::string>{"--sync-agent"});
    }
  }
}

// Handed a later hook, the steps write the log-on entry at once and leave the agent's
// start to the job given to the hook: the agent starts, or its failure is the usual
// warning, only when that job runs.
TEST(Setup, SyncAgentStartsWhenItsDeferredStepRuns) {
  using Op = pellum::platform::FakePlatform::Op;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "spawn refused" : "spawn allowed");
    std::vector<std::string> warnings;
    collect_setup_warnings(warnings);
    test_support::TempDir root;
    pellum::platform::FakePlatform platform;
    if (refused) platform.fail(Op::Spawn, base::Error(base::ErrorKind::Io, "no access"));
    std::vector<std::function<void()>> deferred;
    prepare_sync_agent(root.path(), platform, [&](std::function<void()> job) { deferred.push_back(std::move(job)); });
    const auto spawned = [&] { return platform.state([](auto& s) { return s.spawned.size(); }); };
    EXPECT_TRUE(platform.state([](auto& s) { return s.autostart.has_value(); }));
    EXPECT_EQ(spawned(), 0u);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(deferred.size(), 1u);
    deferred[0]();
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    EXPECT_EQ(spawned(), refused ? 0u : 1u);
    EXPECT_EQ(warnings, refused ? std::vector<std::string>{"sync agent ensure: spawn sync agent: no access"}
                                : std::vector<std::string>{});
  }
}

// An agent already running is kept; a second one is not started.
TEST(Setup, SyncAgentStepsKeepARunningAgent) {
  test_support::TempDir root;
  pellum::platform::FakePlatform platform;
  platform.state([](auto& s) {
    s.processes.push_back({.pid = 77, .cmdline = {"/opt/kelva/kelva", "--sync-agent"}, .exe = "/opt/kelva/kelva"});
    return 0;
  });
  prepare_sync_agent(root.path(), platform);
  EXPECT_TRUE(platform.state([](auto& s) { return s.spawned.empty(); }));
}

}  // namespace
}  // namespace kelva_lib::modes::gui
