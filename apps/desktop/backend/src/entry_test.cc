#include "entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace kelva_lib {
namespace {

using kelva_lib::test_support::read_file;
using kelva_lib::test_support::run_process;
using kelva_lib::test_support::split_lines;
using kelva_lib::test_support::TempDir;
using ::testing::HasSubstr;

TEST(SelectMode, LooksOnlyForTheTwoExactOptionsAnywhere) {
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
  };
  const Case cases[] = {
      {{"kelva"}, RunMode::Gui},
      {{"kelva", "--sync-once"}, RunMode::SyncOnce},
      {{"kelva", "--sync-agent"}, RunMode::SyncAgent},
      {{"kelva", "--sync-once", "--sync-agent"}, RunMode::SyncAgent},  // the agent wins
      {{"kelva", "x", "--sync-once", "y"}, RunMode::SyncOnce},
      {{"--sync-agent"}, RunMode::SyncAgent},  // index 0 counts too
      {{"kelva", "--SYNC-ONCE"}, RunMode::Gui},
      {{"kelva", "--sync-once=1"}, RunMode::Gui},
      {{"kelva", "sync-agent"}, RunMode::Gui},
      {{"kelva", "kelva://auth?code=1&state=2"}, RunMode::Gui},
      {{}, RunMode::Gui},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(select_mode(c.args), c.mode);
  }
}

TEST(ReleaseName, TakesTheVersionStringOfTheConfiguration) {
  EXPECT_EQ(release_name(), "v0.2.9-linux");
  struct Case {
    const char* config;
    const char* release;
  };
  const Case cases[] = {
      {R"({"version":"1.2.3"})", "v1.2.3-linux"},
      {R"({"version":129})", "v-linux"},
      {R"({"productName":"Kelva"})", "v-linux"},
      {R"({"app":{"version":"1.0"}})", "v-linux"},
      {R"(["version"])", "v-linux"},
      {"not json", "v-linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(release_name_from_config(c.config), c.release);
  }
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDir, PrefersXdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* dir;  // nullptr: panics
  };
  const Case cases[] = {
      {.xdg = "/x/data", .home = "/home/u", .dir = "/x/data/kelva"},
      {.xdg = nullptr, .home = "/home/u", .dir = "/home/u/.local/share/kelva"},
      {.xdg = "", .home = "/home/u", .dir = "/home/u/.local/share/kelva"},
      {.xdg = "relative", .home = "/home/u", .dir = "/home/u/.local/share/kelva"},
      {.xdg = nullptr, .home = nullptr, .dir = nullptr},
      {.xdg = nullptr, .home = "", .dir = nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.xdg ? c.xdg : "(unset)", c.home ? c.home : "(unset)"));
    ScopedEnv env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    if (c.dir) {
      EXPECT_EQ(data_dir(), std::filesystem::path(c.dir));
    } else {
      try {
        (void)data_dir();
        ADD_FAILURE() << "no panic";
      } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "Could not determine data dir");
      }
    }
  }
}

// The mode bits of `p` itself (a link's own), or -1.
int mode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The executable itself: exit codes and the log's first line.
class Executable : public ::testing::Test {
 protected:
  kelva_lib::test_support::ProcessResult run(const std::vector<std::string>& args,
                                             std::map<std::string, std::string> env) {
    return run_process(KELVA_EXE, args, env, scratch_.path());
  }
  std::filesystem::path log_path() const { return home_.path() / ".local/share/kelva/log/kelva.log"; }
  std::map<std::string, std::string> home_env() const { return {{"HOME", home_.path().string()}}; }

  TempDir home_;
  TempDir scratch_;
};

TEST_F(Executable, SyncOnceWritesTheFirstLineUnderHome) {
  auto r = run({"--sync-once"}, home_env());
  EXPECT_EQ(r.exit_code, 0);  // failed phases (no server here) do not fail the run
  auto lines = split_lines(read_file(log_path()));
  ASSERT_GE(lines.size(), 2u) << read_file(log_path());
  const std::regex first(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (\d+) sync-once \[INFO\] )"
                         R"(\[kelva_lib::logger\] kelva v0\.2\.9-linux sync-once starting$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, first)) << lines[0];
  EXPECT_EQ(m[1].str(), std::to_string(r.pid));
  EXPECT_THAT(lines.back(), HasSubstr(" sync-once [INFO] [kelva_lib::modes::sync] sync once complete"));

  // A second run appends below the first.
  const size_t first_run = lines.size();
  auto again = run({"x", "--sync-once"}, home_env());
  EXPECT_EQ(again.exit_code, 0);
  lines = split_lines(read_file(log_path()));
  ASSERT_GT(lines.size(), first_run);
  EXPECT_THAT(lines[first_run],
              HasSubstr(" sync-once [INFO] [kelva_lib::logger] kelva v0.2.9-linux sync-once starting"));
}

TEST_F(Executable, KelvaLogSelectsLevelsPerTarget) {
  struct Case {
    const char* filter;
    std::vector<std::string> expected;  // what follows "[LEVEL] [target] " on each line
  };
  const Case cases[] = {
      {"off,kelva_lib::logger=info", {"kelva v0.2.9-linux sync-once starting"}},
      {"off,kelva_lib::modes::sync=error", {}},
      {"off,kelva_lib=info,kelva_lib::logger=off",
       {"sync once phases failed: dictionaries: cannot reach the server", "sync once complete"}},
      {"off,kelva_lib::modes=warn,kelva_lib::logger=debug",
       {"kelva v0.2.9-linux sync-once starting", "sync once phases failed: dictionaries: cannot reach the server"}},
      // A filter that does not parse: the logger is not started and nothing is written.
      {"kelva_lib=loud", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::filesystem::remove(log_path());
    auto env = home_env();
    env["KELVA_LOG"] = c.filter;
    EXPECT_EQ(run({"--sync-once"}, env).exit_code, 0);
    std::vector<std::string> messages;
    for (const auto& line : split_lines(read_file(log_path()))) {
      messages.push_back(line.substr(line.find("] ", line.find("] [") + 3) + 2));
    }
    EXPECT_EQ(messages, c.expected);
  }
}

TEST_F(Executable, GuiFailureExitsOneAndPanicsExit101) {
  // Without a display the GUI cannot be built: it fails before any log exists.
  auto gui = run({"kelva://auth?code=x"}, home_env());
  EXPECT_EQ(gui.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(log_path()));

  // No HOME and no XDG_DATA_HOME: the data directory cannot be determined.
  auto panicked = run({"--sync-once"}, {});
  EXPECT_EQ(panicked.exit_code, 101);
  EXPECT_THAT(panicked.stderr_text, HasSubstr("panicked: Could not determine data dir"));

  // An argument that is not valid UTF-8 panics while the arguments are collected.
  auto bad_arg = run({"--sync-once", "\xFF"}, home_env());
  EXPECT_EQ(bad_arg.exit_code, 101);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// Under umask 000 too: the data directory and its subdirectories are 0700 and every
// file in them 0600, the databases' -wal and -shm included; wider modes left from
// before are narrowed at start.
TEST_F(Executable, TheDataDirectoryIsTheUsersAloneWhateverTheUmask) {
  namespace fs = std::filesystem;
  const fs::path data = home_.path() / ".local/share/kelva";
  auto mode = [](const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  auto expect_private = [&](const std::vector<std::string>& must) {
    for (const auto& name : must) EXPECT_TRUE(fs::exists(data / name)) << name;
    EXPECT_EQ(mode(data), 0700);
    for (const fs::path& dir : {data, data / "log"}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(mode(e.path()), e.is_directory() ? 0700 : 0600);
      }
    }
  };
  auto under_open_umask = [](auto&& fn) {
    const mode_t saved = ::umask(0);
    fn();
    ::umask(saved);
  };

  under_open_umask([&] { EXPECT_EQ(run({"--sync-once"}, home_env()).exit_code, 0); });
  expect_private({"log", "log/kelva.log", "user.db", "dictionary.db"});

  // Modes an earlier build left; then an agent, whose open databases have -wal and -shm.
  ::chmod(data.c_str(), 0777);
  ::chmod((data / "log").c_str(), 0755);
  for (const char* f : {"user.db", "dictionary.db", "log/kelva.log"}) ::chmod((data / f).c_str(), 0666);
  fs::create_directories(data / "old");
  ::chmod((data / "old").c_str(), 0775);
  pid_t agent = -1;
  under_open_umask([&] {
    agent = kelva_lib::test_support::spawn_process(KELVA_EXE, {"--sync-agent"}, home_env(), scratch_.path());
  });
  ASSERT_GT(agent, 0);
  for (int i = 0; i < 600 && !(fs::exists(data / "user.db-wal") && fs::exists(data / "user.db-shm")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  expect_private({"user.db-wal", "user.db-shm", "old"});
  ::kill(agent, SIGKILL);
  kelva_lib::test_support::wait_process(agent);
}

// Under umask 000 too, every directory made on the way to the data directory is 0700:
// a missing $XDG_DATA_HOME and its own missing parents as well.
TEST_F(Executable, MissingParentsOfTheDataDirectoryAreMadePrivate) {
  namespace fs = std::filesystem;
  const fs::path data_home = home_.path() / "a" / "b" / "data";
  const mode_t saved = ::umask(0);
  auto r = run({"--sync-once"}, {{"HOME", home_.path().string()}, {"XDG_DATA_HOME", data_home.string()}});
  ::umask(saved);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  for (const fs::path& dir :
       {home_.path() / "a", home_.path() / "a" / "b", data_home, data_home / "kelva", data_home / "kelva" / "log"}) {
    EXPECT_EQ(mode_of(dir), 0700) << dir;
  }
}

// A data directory that is a symbolic link is refused with its error: nothing is
// written where it points.
TEST_F(Executable, ADataDirectoryThatIsALinkIsRefused) {
  namespace fs = std::filesystem;
  const fs::path data = home_.path() / ".local/share/kelva";
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(data.parent_path());
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, data);
  auto r = run({"--sync-once"}, home_env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.stderr_text,
              HasSubstr("sync once failed: refusing " + data.string() + ": it is a symbolic link, not a directory"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A data directory another user made is refused with its error, and left as it is.
TEST_F(Executable, AnotherUsersDataDirectoryIsRefused) {
  namespace fs = std::filesystem;
  auto other = test_support::ThrowawayUser::create();
  if (!other) GTEST_SKIP() << "skipped: a second local user is needed, and only root can make one";
  const fs::path data = home_.path() / ".local/share/kelva";
  fs::create_directories(data);
  ::chmod(data.c_str(), 0755);
  ASSERT_EQ(::chown(data.c_str(), other->uid(), other->gid()), 0);
  auto r = run({"--sync-once"}, home_env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.stderr_text, HasSubstr(fmt::format("sync once failed: refusing {}: it belongs to uid {}, not to this "
                                                   "user (uid {})",
                                                   data.string(), other->uid(), ::geteuid())));
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_EQ(mode_of(data), 0755);
}

// Links planted in the data directory (while a wide mode let others in) are not
// followed when the log is opened: what they point at stays as it was, and the run goes
// on without a log.
TEST_F(Executable, LinksPlantedInTheDataDirectoryAreNotFollowed) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& data, const fs::path& victim)> plant;
  };
  const Case cases[] = {
      {"the log directory",
       [](const auto& data, const auto& victim) { fs::create_directory_symlink(victim, data / "log"); }},
      {"the log file",
       [](const auto& data, const auto& victim) {
         fs::create_directories(data / "log");
         fs::create_symlink(victim / "kelva.log", data / "log" / "kelva.log");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path data = home.path() / ".local/share/kelva";
    const fs::path victim = home.path() / "mine";
    fs::create_directories(data);
    fs::create_directories(victim);
    test_support::write_file(victim / "kelva.log", "precious\n");
    ::chmod((victim / "kelva.log").c_str(), 0644);
    c.plant(data, victim);
    auto r = run({"--sync-once"}, {{"HOME", home.path().string()}});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(read_file(victim / "kelva.log"), "precious\n");
    EXPECT_EQ(mode_of(victim / "kelva.log"), 0644);
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace kelva_lib
