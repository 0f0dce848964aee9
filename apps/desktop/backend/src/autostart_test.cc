/*
 * Checks agent detection, the start hold, error texts and manifest cleanup against a fake
 * platform, then runs the same functions on real Linux processes. The fixture collects log lines
 * in a vector, because several outcomes show only there or in the fake's recorded state. The fake
 * tests set up a process list or an injected failure, call one function, and compare what was
 * spawned, killed or logged. The Linux test copies the real executable into a temporary directory
 * and follows one agent from registration through start to kill.
 */
#include "autostart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "pellum/platform/fake.h"
#include "pellum/platform/linux.h"
#include "test_support.h"

extern char** environ;

namespace kelva_lib::autostart {
namespace {

namespace fs = std::filesystem;
using pellum::platform::FakePlatform;
using pellum::platform::ProcessInfo;

class Autostart : public ::testing::Test {
 protected:
  // The sink formats each line as "LEVEL [target] message", the form the expectations below
  // compare against. Level Info lets both the INFO and the WARN lines through.
  void SetUp() override {
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Info),
                                   [this](base::log::Level l, std::string_view t, std::string_view m) {
                                     lines_.push_back(fmt::format("{} [{}] {}", base::log::level_name(l), t, m));
                                   });
  }
  // The sink captures this fixture, so it is taken out before the fixture is destroyed; a later
  // log line would otherwise write into a dead vector.
  void TearDown() override {
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
  }
  // Replaces the fake's whole process list rather than adding to it.
  void processes(std::vector<ProcessInfo> p) {
    fake_.state([&](FakePlatform::State& s) { s.processes = std::move(p); });
  }
  size_t spawned() {
    return fake_.state([](FakePlatform::State& s) { return s.spawned.size(); });
  }
  FakePlatform fake_;
  std::vector<std::string> lines_;
};

// Which running processes count as an agent: ours (our executable, also replaced since)
// with an element exactly "--sync-agent", never the own process.
TEST_F(Autostart, WhatCountsAsARunningAgent) {
  // The fake reports this path as its own executable and 4242 as its own pid, which is why the
  // last case is no agent although its path and argument match.
  const std::string exe = "/opt/kelva/kelva";
  const struct {
    const char* name;
    ProcessInfo process;
    bool agent;
  } cases[] = {
      {.name = "ours", .process = {.pid = 7, .cmdline = {exe, "--sync-agent"}, .exe = exe}, .agent = true},
      {.name = "ours, argument elsewhere",
       .process = {.pid = 7, .cmdline = {exe, "-v", "--sync-agent", "x"}, .exe = exe},
       .agent = true},
      {.name = "ours, replaced since",
       .process = {.pid = 7, .cmdline = {exe, "--sync-agent"}, .exe = exe + " (deleted)"},
       .agent = true},
      {.name = "with a value", .process = {.pid = 7, .cmdline = {exe, "--sync-agent=1"}, .exe = exe}, .agent = false},
      {.name = "upper case", .process = {.pid = 7, .cmdline = {exe, "--SYNC-AGENT"}, .exe = exe}, .agent = false},
      {.name = "another program",
       .process = {.pid = 7, .cmdline = {"/usr/bin/python3", "--sync-agent"}, .exe = "/usr/bin/python3.11"},
       .agent = false},
      {.name = "exe unreadable", .process = {.pid = 7, .cmdline = {exe, "--sync-agent"}, .exe = ""}, .agent = false},
      {.name = "the own process",
       .process = {.pid = 4242, .cmdline = {exe, "--sync-agent"}, .exe = exe},
       .agent = false},
  };
  // Each case goes through both functions: an agent means no spawn and one kill of pid 7, anything
  // else means one spawn and no kill. That keeps the two from drifting apart in what they match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake accumulates its records across calls, so each case starts from empty ones;
    // otherwise the count of an earlier case would leak into the next.
    fake_.state([](FakePlatform::State& s) { s.spawned.clear(); });
    processes({c.process});
    lines_.clear();
    ASSERT_TRUE(ensure_sync_agent_running(fake_));
    EXPECT_EQ(spawned(), c.agent ? 0u : 1u);
    if (!c.agent) {
      EXPECT_EQ(lines_, std::vector<std::string>{"INFO [kelva_lib::autostart] sync agent was not running; spawned it"});
      auto launch = fake_.state([](FakePlatform::State& s) { return s.spawned.at(0); });
      EXPECT_EQ(launch.exe, exe);
      EXPECT_EQ(launch.args, std::vector<std::string>{"--sync-agent"});
    }

    fake_.state([](FakePlatform::State& s) { s.killed.clear(); });
    processes({c.process});  // without the agent just started
    stop_processes_with_arg(kAgentArg, fake_);
    auto killed = fake_.state([](FakePlatform::State& s) { return s.killed; });
    EXPECT_EQ(killed, c.agent ? std::vector<int64_t>{7} : std::vector<int64_t>{});
  }
}

// While an update is installed no agent of the build being replaced starts; an install
// that failed releases the hold and the next ensure starts one.
TEST_F(Autostart, NoAgentStartsWhileStartsAreHeld) {
  // With no processes at all, the hold is the only thing that can prevent the spawn.
  processes({});
  hold_agent_starts();
  // A held start is a success, not an error; the caller learns of it only through the log line.
  ASSERT_TRUE(ensure_sync_agent_running(fake_));
  EXPECT_EQ(spawned(), 0u);
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "INFO [kelva_lib::autostart] sync agent not started: an update is being installed"});
  // The flag is global to the process, so leaving it set would also suppress the spawns other
  // tests in this binary expect.
  release_agent_starts();
  ASSERT_TRUE(ensure_sync_agent_running(fake_));
  EXPECT_EQ(spawned(), 1u);
}

TEST_F(Autostart, ErrorsAndTheLoginItem) {
  ASSERT_TRUE(register_login_item(fake_));
  auto entry = fake_.state([](FakePlatform::State& s) { return s.autostart; });
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->exe, "/opt/kelva/kelva");
  EXPECT_EQ(entry->args, std::vector<std::string>{"--sync-agent"});
  EXPECT_EQ(lines_.back(),
            "INFO [kelva_lib::modes::gui::setup] sync agent login item registered (com.quenbrook.kelva.sync)");

  // An injected failure stays in force until it is cleared: the single one for CurrentExe below
  // makes two calls fail. The messages also show the order of steps, since the path is looked up
  // before anything is written or spawned.
  fake_.fail(FakePlatform::Op::Autostart, base::Error(base::ErrorKind::Io, "read-only file system"));
  EXPECT_EQ(register_login_item(fake_).error().message(), "set Run value: read-only file system");
  fake_.fail(FakePlatform::Op::Spawn, base::Error(base::ErrorKind::Io, "no such file"));
  EXPECT_EQ(ensure_sync_agent_running(fake_).error().message(), "spawn sync agent: no such file");
  fake_.fail(FakePlatform::Op::CurrentExe, base::Error(base::ErrorKind::Io, "gone"));
  EXPECT_EQ(register_login_item(fake_).error().message(), "current_exe: gone");
  EXPECT_EQ(ensure_sync_agent_running(fake_).error().message(), "current_exe: gone");

  // The path lookup has to work again, or the stop would give up before reaching the kill whose
  // failure is tested here.
  fake_.clear_failure(FakePlatform::Op::CurrentExe);
  processes({{.pid = 7, .cmdline = {"/opt/kelva/kelva", "--sync-agent"}, .exe = "/opt/kelva/kelva"}});
  fake_.fail(FakePlatform::Op::Kill, base::Error(base::ErrorKind::Io, "denied"));
  lines_.clear();
  // The function returns nothing, so the warning is the only trace of the refused kill.
  stop_processes_with_arg(kAgentArg, fake_);
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "WARN [kelva_lib::modes::gui::setup] failed to stop process with arg --sync-agent"});
}

TEST_F(Autostart, TheStaleHostManifest) {
  test_support::TempDir data;
  // Nothing there: success, nothing logged.
  ASSERT_TRUE(remove_stale_host_manifest(data.path(), fake_));
  EXPECT_TRUE(lines_.empty());

  // Both halves exist now, the registration and the file, and each removal logs a line of its own,
  // registration first.
  fake_.state([](FakePlatform::State& s) { s.browser_hosts = {"com.quenbrook.kelva.host"}; });
  fs::create_directories(data.path() / "NativeMessagingHosts");
  test_support::write_file(data.path() / "NativeMessagingHosts" / "com.quenbrook.kelva.host.json", "{}");
  ASSERT_TRUE(remove_stale_host_manifest(data.path(), fake_));
  EXPECT_FALSE(fs::exists(data.path() / "NativeMessagingHosts"));  // emptied, so removed
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(
      lines_[0].starts_with("INFO [kelva_lib::modes::gui::host_manifest] removed stale host manifest registry key "));
  EXPECT_EQ(lines_[1], fmt::format("INFO [kelva_lib::modes::gui::host_manifest] removed stale host manifest {}",
                                   (data.path() / "NativeMessagingHosts" / "com.quenbrook.kelva.host.json").string()));

  // A directory holding something else stays.
  fs::create_directories(data.path() / "NativeMessagingHosts");
  test_support::write_file(data.path() / "NativeMessagingHosts" / "other.json", "{}");
  // Here the manifest itself is absent, which is no failure, and removing the directory fails
  // silently because other.json is in it.
  ASSERT_TRUE(remove_stale_host_manifest(data.path(), fake_));
  EXPECT_TRUE(fs::exists(data.path() / "NativeMessagingHosts" / "other.json"));
}

// The real platform with a chosen executable path.
class ExePlatform final : public pellum::platform::Platform {
 public:
  // Only current_exe() differs; the other calls go to the Linux implementation. Without this the
  // functions would look for, and spawn, the test binary instead of the copied program.
  explicit ExePlatform(fs::path exe) : exe_(std::move(exe)) {}
  int64_t own_pid() const override { return linux_.own_pid(); }
  bool process_is_gone(int64_t pid) const override { return linux_.process_is_gone(pid); }
  base::Result<std::vector<ProcessInfo>> processes() const override { return linux_.processes(); }
  base::Result<fs::path> current_exe() const override { return exe_; }
  base::Result<void> kill_process(int64_t pid) override { return linux_.kill_process(pid); }
  base::Result<int64_t> spawn_detached(const pellum::platform::Launch& l) override { return linux_.spawn_detached(l); }
  base::Result<fs::path> data_dir() const override { return linux_.data_dir(); }
  base::Result<fs::path> runtime_dir() const override { return linux_.runtime_dir(); }
  base::Result<fs::path> write_autostart(const pellum::platform::Launch& l) override {
    return linux_.write_autostart(l);
  }
  base::Result<void> remove_autostart() override { return linux_.remove_autostart(); }
  base::Result<void> register_url_scheme(std::string_view s, const pellum::platform::Launch& l) override {
    return linux_.register_url_scheme(s, l);
  }
  base::Result<std::optional<fs::path>> remove_browser_host(std::string_view h) override {
    return linux_.remove_browser_host(h);
  }
  base::Result<void> open_uri(const std::string& uri) override { return linux_.open_uri(uri); }

 private:
  pellum::platform::LinuxPlatform linux_;
  fs::path exe_;
};

// A killed process keeps its /proc entry until it is reaped, so this turns true only after both
// have happened.
bool gone(pid_t pid) { return !fs::exists(fs::path("/proc") / std::to_string(pid)); }

// On this machine: the entry for an executable whose path holds a space and a "%"
// passes desktop-file-validate; ensuring twice starts exactly one detached agent; the
// stop kills it and leaves a foreign process with --sync-agent in its command line.
TEST_F(Autostart, OnLinux) {
  test_support::TempDir tmp;
  // Both characters are special in a desktop entry's Exec line: a space needs the path quoted, and
  // a single "%" starts a field code, so a literal one has to be doubled.
  const fs::path bin = tmp.path() / "my apps" / "100% kelva";
  fs::create_directories(bin);
  const fs::path exe = bin / "kelva";
  // A copy in the temporary directory gives a path no other process runs, so an agent already
  // running on the machine is neither counted nor killed.
  fs::copy_file(KELVA_EXE, exe);
  ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  ::setenv("KELVA_TEST_API_URL", "http://127.0.0.1:9", 1);  // nothing listens: the agent's passes fail at once
  ExePlatform platform(exe);

  ASSERT_TRUE(register_login_item(platform));
  const fs::path entry = tmp.path() / "config" / "autostart" / "com.quenbrook.kelva.sync.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = test_support::read_file(entry);
  // The opening quote right after "Exec=" shows that the path was quoted.
  EXPECT_NE(text.find("Exec=\""), std::string::npos) << text;
  // The single quotes protect the temporary path from the shell. Standard error is merged into the
  // output so that the empty-text check below also catches warnings that leave the exit status at
  // 0.
  const std::string cmd = fmt::format("desktop-file-validate '{}' 2>&1", entry.string());
  const auto out = test_support::shell_output(cmd);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 0) << out->text << text;
  EXPECT_EQ(out->text, "") << text;

  // A foreign process carrying the argument, in a group of its own so that its sleeping
  // child dies with it and does not hold the test's output open.
  pid_t foreign = -1;
  // After "sh -c command" the next argument becomes $0, so the shell ignores the option while it
  // still stands as an exact element of the command line. Only the executable path tells this
  // process from an agent.
  const char* argv[] = {"/bin/sh", "-c", "sleep 300", "--sync-agent", nullptr};
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  // Process group 0 in the attributes means a new group whose id is the child's own pid; the kill
  // of -foreign at the end relies on that to reach the shell and its sleep together.
  ASSERT_EQ(::posix_spawn(&foreign, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
  ::posix_spawnattr_destroy(&attr);

  // Stricter than the code under test: exactly two elements, as a spawn by
  // ensure_sync_agent_running() produces. A failed snapshot counts as no agents, so the polling
  // loop simply tries again.
  const auto agents_running = [&] {
    std::vector<int64_t> agents;
    if (auto procs = platform.processes()) {
      for (const auto& proc : *procs) {
        if (proc.exe == exe && proc.cmdline.size() == 2 && proc.cmdline[1] == "--sync-agent")
          agents.push_back(proc.pid);
      }
    }
    return agents;
  };
  // Whatever an assertion below cuts short, no agent of this test outlives it.
  struct KillAgents {
    decltype(agents_running)& running;
    // A failed ASSERT returns from the test, which runs this destructor. Locals are destroyed in
    // reverse order, so the agents are killed while the platform and the temporary directory still
    // exist.
    ~KillAgents() {
      for (int64_t pid : running()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  } kill_agents{agents_running};

  ASSERT_TRUE(ensure_sync_agent_running(platform));
  // The kernel lets the spawner go on before the new image has set up its arguments,
  // so /proc shows them only a moment later; the second ensure is meant to find a
  // running agent, not to race its start.
  for (int i = 0; i < 3000 && agents_running().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above lasts at most 3000 rounds of 10 ms, about 30 s. If this call failed to
  // recognise the first agent it would spawn another, and the count below would be 2.
  ASSERT_TRUE(ensure_sync_agent_running(platform));
  const std::vector<int64_t> agents = agents_running();
  ASSERT_EQ(agents.size(), 1u);

  stop_processes_with_arg(kAgentArg, platform);
  bool ended = false;
  // Sending SIGKILL does not wait for the process to end, so its disappearance is polled, again
  // for about 30 s at most.
  for (int i = 0; i < 3000 && !ended; ++i) {
    ended = gone(static_cast<pid_t>(agents[0]));
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  // Checked before the cleanup below, which kills the foreign group and then reaps the shell so
  // that no zombie remains.
  EXPECT_FALSE(gone(foreign));
  ::kill(-foreign, SIGKILL);
  ::waitpid(foreign, nullptr, 0);
}

}  // namespace
}  // namespace kelva_lib::autostart
