// Helpers for the backend's tests: temporary directories and running the built
// executable with a chosen environment.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelva_lib::test_support {

// A fresh directory under the system's temp dir, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelva-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ShellOutput {
  int status = -1;   // pclose's status
  std::string text;  // standard output
};

// Runs `cmd` through the shell and reads its standard output to the end; nothing when
// the shell could not be started.
inline std::optional<ShellOutput> shell_output(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  ShellOutput r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.text.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

struct ProcessResult {
  int exit_code = -1;  // -1: did not exit normally
  pid_t pid = 0;
  std::string stderr_text;
};

// Starts `exe` with `args` and exactly the environment `env`, without waiting; stdout
// and stderr go to files under `scratch`. The pid, or -1 when it could not start.
inline pid_t spawn_process(const std::string& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::filesystem::path& scratch) {
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string err_path = (scratch / "stderr.txt").string();
  const std::string out_path = (scratch / "stdout.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for `pid`: its exit code, or -1 when it did not exit normally (killed).
inline int wait_process(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `exe` as spawn_process does and waits for it.
inline ProcessResult run_process(const std::string& exe, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env, const std::filesystem::path& scratch) {
  ProcessResult r;
  r.pid = spawn_process(exe, args, env, scratch);
  if (r.pid < 0) return r;
  r.exit_code = wait_process(r.pid);
  r.stderr_text = read_file(scratch / "stderr.txt");
  return r;
}

// A second local user for a test, made with useradd (no home, no login shell) and
// removed with its group when the object goes. Only root can make one: create() gives
// nothing otherwise, and the test then says it skipped.
class ThrowawayUser {
 public:
  static std::optional<ThrowawayUser> create() {
    if (::geteuid() != 0) return std::nullopt;
    const std::string name = "kelva-t" + std::to_string(::getpid());
    const std::string add = "useradd --no-create-home --shell /usr/sbin/nologin " + name + " 2>/dev/null";
    if (std::system(add.c_str()) != 0) return std::nullopt;
    const auto ids = shell_output("id -u " + name + "; id -g " + name);
    unsigned uid = 0;
    unsigned gid = 0;
    if (!ids || std::sscanf(ids->text.c_str(), "%u %u", &uid, &gid) != 2 || uid == 0) {
      (void)std::system(("userdel " + name + " 2>/dev/null").c_str());
      return std::nullopt;
    }
    return ThrowawayUser(name, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
  }
  ThrowawayUser(ThrowawayUser&& o) noexcept : name_(std::move(o.name_)), uid_(o.uid_), gid_(o.gid_) { o.name_.clear(); }
  ThrowawayUser& operator=(ThrowawayUser&&) = delete;
  ~ThrowawayUser() {
    if (!name_.empty()) (void)std::system(("userdel " + name_ + " 2>/dev/null").c_str());
  }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  ThrowawayUser(std::string name, uid_t uid, gid_t gid) : name_(std::move(name)), uid_(uid), gid_(gid) {}
  std::string name_;
  uid_t uid_;
  gid_t gid_;
};

}  // namespace kelva_lib::test_support
