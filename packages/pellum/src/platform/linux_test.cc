/*
 * Tests the Linux platform partly as text and partly against the running system. The functions
 * that build text are compared with exact expected strings from tables. Directories come from a
 * map that stands in for the environment, and files go to a temporary directory, so the user's own
 * settings are not touched. The process tests start, list and kill a real child, and poll for
 * results that arrive later from another thread or process.
 */
#include "pellum/platform/linux.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/test_support.h"

namespace pellum::platform {
namespace {

namespace fs = std::filesystem;
using db::testing::TempDir;

// A file that cannot be opened reads as an empty string, so tests check existence separately where
// it matters.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The returned function owns the map. A name not in it is unset, while one with an empty value is
// set and empty, a difference the directory tests use.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Waits (up to 30 s) for `cond`.
template <typename F>
bool eventually(F cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tried before the clock, so one that already holds returns without any sleep.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(DesktopExec, QuotesTheProgramAndArgumentsThatNeedIt) {
  // --sync-agent has no reserved character and stays bare, while a;b, it's and the empty argument
  // are quoted. The percent sign of a path is doubled, that of the field code is not.
  struct Case {
    Launch launch;
    std::string field_code;
    std::string exec;
  } cases[] = {
      {.launch = {"/opt/kelva/kelva", {"--sync-agent"}},
       .field_code = "",
       .exec = R"("/opt/kelva/kelva" --sync-agent)"},
      {.launch = {"/home/a b/kelva", {}}, .field_code = "%u", .exec = R"("/home/a b/kelva" %u)"},
      // Quote-level escapes first, then the string value's own: a backslash is doubled twice.
      {.launch = {"/x/\"q\"$`\\", {}}, .field_code = "", .exec = R"("/x/\\"q\\"\\$\\`\\\\")"},
      {.launch = {"/x/100%", {"a;b", ""}}, .field_code = "", .exec = R"("/x/100%%" "a;b" "")"},
      {.launch = {"/x/new\nline", {"it's"}}, .field_code = "", .exec = "\"/x/new\\nline\" \"it's\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(desktop_exec_value(c.launch, c.field_code), c.exec);
  }
}

TEST(MimeApps, SetsTheDefaultAndKeepsEverythingElse) {
  const std::string entry = "x-scheme-handler/kelva=k.desktop";
  // Beyond the simple additions, the cases show an old default replaced where it stood, an equal
  // key in another group left alone, and two duplicates merged into one entry. When a group
  // follows, the new entry lands after the blank line, right before the next header.
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "[Default Applications]\n" + entry + "\n"},
      {"[Added Associations]\ntext/plain=a.desktop;\n",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n" + entry + "\n"},
      {"[Default Applications]\n# keep\ntext/html=b.desktop\nx-scheme-handler/kelva = old.desktop;\n[Other]\nx=1\n",
       "[Default Applications]\n# keep\ntext/html=b.desktop\n" + entry + "\n[Other]\nx=1\n"},
      {"[Default Applications]\ntext/html=b.desktop\n\n[Removed Associations]\nx-scheme-handler/kelva=k.desktop\n",
       "[Default Applications]\ntext/html=b.desktop\n\n" + entry +
           "\n[Removed Associations]\n"
           "x-scheme-handler/kelva=k.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/kelva=a\nx-scheme-handler/kelva=b\n",
       "[Default Applications]\n" + entry + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(with_default_application(c.before, "x-scheme-handler/kelva", "k.desktop"), c.after);
  }
}

TEST(LinuxDirectories, FollowTheXdgVariablesThenHome) {
  // Relative and empty values count as unset. The last case has a runtime directory without any
  // data directory, which shows that the data directory is needed only as a fallback.
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> data, runtime;
  } cases[] = {
      {.env = {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
       .data = "/d/kelva",
       .runtime = "/run/user/7"},
      {.env = {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
       .data = "/h/.local/share/kelva",
       .runtime = "/h/.local/share/kelva"},
      {.env = {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "run"}},
       .data = "/h/.local/share/kelva",
       .runtime = "/h/.local/share/kelva"},
      {.env = {{"HOME", ""}}, .data = std::nullopt, .runtime = std::nullopt},
      {.env = {{"XDG_RUNTIME_DIR", "/run/user/7"}}, .data = std::nullopt, .runtime = "/run/user/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.value_or("-"));
    LinuxPlatform p(env_of(c.env));
    auto data = p.data_dir();
    auto runtime = p.runtime_dir();
    // Turns each Result into an optional, so an expected failure is compared in the same way as an
    // expected path.
    EXPECT_EQ(data ? std::optional(data->string()) : std::nullopt, c.data);
    EXPECT_EQ(runtime ? std::optional(runtime->string()) : std::nullopt, c.runtime);
    if (!data) {
      EXPECT_EQ(data.error().message(), "Could not determine data dir");
    }
  }
}

// Gives each test a platform whose config and data homes are two directories under dir_. Neither
// exists at first, so the tests also cover their creation.
class LinuxFiles : public ::testing::Test {
 protected:
  fs::path config() const { return dir_.path / "config"; }
  fs::path data() const { return dir_.path / "data"; }
  TempDir dir_;  // before platform_, which is built from its path
  // HOME leads nowhere on purpose: a lookup that passed over the XDG variables would not reach the
  // real home directory.
  LinuxPlatform platform_{env_of({{"XDG_CONFIG_HOME", (dir_.path / "config").string()},
                                  {"XDG_DATA_HOME", (dir_.path / "data").string()},
                                  {"HOME", "/nonexistent"}})};
};

TEST_F(LinuxFiles, AutostartIsWrittenReplacedAndRemoved) {
  const Launch agent{"/opt/my kelva/kelva", {"--sync-agent"}};
  auto file = platform_.write_autostart(agent);
  ASSERT_TRUE(file) << file.error().chain();
  EXPECT_EQ(*file, config() / "autostart/com.quenbrook.kelva.sync.desktop");
  const std::string first = slurp(*file);
  // The newlines at both ends pin the whole line, so extra text before or after the command would
  // fail.
  EXPECT_NE(first.find("\nExec=\"/opt/my kelva/kelva\" --sync-agent\n"), std::string::npos) << first;
  EXPECT_TRUE(first.starts_with("[Desktop Entry]\nType=Application\n")) << first;

  ASSERT_TRUE(platform_.write_autostart(agent));  // a second start rewrites the same bytes
  EXPECT_EQ(slurp(*file), first);
  // Exactly one file is left, which also proves that no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(config() / "autostart"), fs::directory_iterator()), 1);

  ASSERT_TRUE(platform_.remove_autostart());
  EXPECT_FALSE(fs::exists(*file));
  EXPECT_TRUE(platform_.remove_autostart());  // nothing there: still success
}

TEST_F(LinuxFiles, UrlSchemeHandlerAndItsDefault) {
  fs::create_directories(config());
  // The list starts with a default for another type, which has to survive the registration.
  std::ofstream(config() / "mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
  ASSERT_TRUE(platform_.register_url_scheme("kelva", {"/opt/kelva/kelva", {}}));

  const std::string entry = slurp(data() / "applications/com.quenbrook.kelva.desktop");
  EXPECT_NE(entry.find("\nExec=\"/opt/kelva/kelva\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/kelva;\n"), std::string::npos) << entry;
  EXPECT_EQ(slurp(config() / "mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/kelva=com.quenbrook.kelva.desktop\n");

  // Each value breaks the rule in its own way: empty, a digit first, a slash, a space.
  for (std::string_view bad : {"", "1abc", "a/b", "kel va"}) {
    auto r = platform_.register_url_scheme(bad, {"/x", {}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), base::ErrorKind::InvalidArgument);
  }
}

// Under umask 000 too, every directory the desktop files need and the platform makes
// is 0700 ($XDG_CONFIG_HOME, $XDG_DATA_HOME and theirs); one that exists is kept. A
// file or link left at a temporary file's name is replaced, not written through.
TEST_F(LinuxFiles, DirectoriesItMakesArePrivateAndTemporaryFilesAreNew) {
  // Mode 0755 differs from the 0700 given to new directories, so a change to this existing one
  // would show.
  fs::create_directories(dir_.path / "kept");
  ::chmod((dir_.path / "kept").c_str(), 0755);
  LinuxPlatform platform(env_of({{"XDG_CONFIG_HOME", (dir_.path / "a/config").string()},
                                 {"XDG_DATA_HOME", (dir_.path / "kept/data").string()},
                                 {"HOME", "/nonexistent"}}));
  const auto write = [&] {
    // The umask belongs to the whole process, so it is put back before the result is returned. At
    // 0 it masks nothing, so the private modes must come from the code itself.
    const mode_t saved = ::umask(0);
    const bool written = platform.write_autostart({"/opt/kelva/kelva", {"--sync-agent"}}) &&
                         platform.register_url_scheme("kelva", {"/opt/kelva/kelva", {}});
    ::umask(saved);
    return written;
  };
  ASSERT_TRUE(write());
  const auto mode = [](const fs::path& p) {
    struct stat st{};
    // A missing path gives -1, which no real mode equals.
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  for (const char* made : {"a", "a/config", "a/config/autostart", "kept/data", "kept/data/applications"}) {
    EXPECT_EQ(mode(dir_.path / made), 0700) << made;
  }
  EXPECT_EQ(mode(dir_.path / "kept"), 0755);

  const fs::path victim = dir_.path / "victim";
  std::ofstream(victim) << "mine";
  const fs::path entry = dir_.path / "kept/data/applications/com.quenbrook.kelva.desktop";
  // The link has exactly the name that write_file_atomically will use in this process. Opening it
  // without care would put the desktop entry into victim.
  fs::create_symlink(victim, entry.string() + fmt::format(".tmp-{}", ::getpid()));
  // With the first entry gone, the content checked below can only come from the second write.
  fs::remove(entry);
  ASSERT_TRUE(write());
  EXPECT_EQ(slurp(victim), "mine");
  EXPECT_NE(slurp(entry).find("MimeType=x-scheme-handler/kelva;"), std::string::npos);
}

TEST_F(LinuxFiles, BrowserHostRegistrationRemovedWhenPresent) {
  const fs::path hosts = config() / "google-chrome/NativeMessagingHosts";
  // The directory does not exist yet, and that too counts as nothing to remove.
  EXPECT_EQ(platform_.remove_browser_host("com.quenbrook.kelva.host").value(), std::nullopt);
  fs::create_directories(hosts);
  std::ofstream(hosts / "com.quenbrook.kelva.host.json") << "{}";
  std::ofstream(hosts / "other.json") << "{}";
  EXPECT_EQ(platform_.remove_browser_host("com.quenbrook.kelva.host").value(), hosts / "com.quenbrook.kelva.host.json");
  // Only the named host's file goes; its neighbour in the same directory stays.
  EXPECT_TRUE(fs::exists(hosts / "other.json"));
  EXPECT_FALSE(platform_.remove_browser_host("../x"));
}

TEST(LinuxProcesses, LivenessNeverAddressesAGroup) {
  LinuxPlatform p;
  // The first three are out of range: 0 and -1 would address groups, and INT_MAX + 1 does not fit
  // a pid. The last two exist, and for process 1 a refused signal must still count as alive.
  for (int64_t pid : {int64_t{0}, int64_t{-1}, int64_t{INT_MAX} + 1, p.own_pid(), int64_t{1}}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(p.process_is_gone(pid));
  }
  // If this call got through, it would kill the test's own process group.
  auto refused = p.kill_process(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), base::ErrorKind::InvalidArgument);
}

TEST(LinuxProcesses, DetachedStartSnapshotAndKill) {
  LinuxPlatform p;
  auto exe = p.current_exe();
  ASSERT_TRUE(exe);
  auto pid = p.spawn_detached({"/bin/sleep", {"30"}});
  ASSERT_TRUE(pid) << pid.error().chain();
  // The session id equals the pid only for the process that leads the session.
  EXPECT_EQ(::getsid(static_cast<pid_t>(*pid)), *pid);  // a session of its own

  // The snapshot shows the child's command line element by element, and this process.
  std::optional<ProcessInfo> child;
  // Takes new snapshots until a single one shows both processes as expected.
  ASSERT_TRUE(eventually([&] {
    auto snap = p.processes();
    if (!snap) return false;
    bool self = false;
    for (auto& info : *snap) {
      if (info.pid == p.own_pid()) self = info.exe == *exe;
      // Asking for two elements passes over a snapshot in which the command line is empty or
      // incomplete.
      if (info.pid == *pid && info.cmdline.size() == 2) child = info;
    }
    return self && child.has_value();
  }));
  EXPECT_EQ(child->cmdline, (std::vector<std::string>{"/bin/sleep", "30"}));

  // Killed, it is reaped by nobody but the platform: only then is its pid gone.
  EXPECT_FALSE(p.process_is_gone(*pid));
  ASSERT_TRUE(p.kill_process(*pid));
  // The reaper thread collects the child a little after the signal, so the test has to wait for
  // it.
  EXPECT_TRUE(eventually([&] { return p.process_is_gone(*pid); }));
  EXPECT_FALSE(p.kill_process(*pid));  // already gone: not confirmed

  // A program that does not exist fails in the call itself, and the message names its path.
  auto missing = p.spawn_detached({"/nonexistent/kelva", {"--sync-agent"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("/nonexistent/kelva"), std::string::npos);
}

TEST(LinuxOpener, FailsUntilOneIsInstalled) {
  LinuxPlatform p;
  // A new platform has no opener, so the link is refused and not kept for later.
  EXPECT_FALSE(p.open_uri("https://example.invalid/"));
  std::vector<std::string> opened;
  p.set_opener([&](const std::string& uri) -> Result<void> {
    opened.push_back(uri);
    return {};
  });
  EXPECT_TRUE(p.open_uri("https://example.invalid/"));
  // Exactly one entry: the link refused earlier was not opened once an opener came.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/"});
}

}  // namespace
}  // namespace pellum::platform
