/*
 * Finds the user's base directories, lists, starts and kills processes, registers desktop entries
 * for autostart and links, and hands links to an installed opener. Writing an entry takes one
 * path: the environment gives a base directory, a pure text function builds the content, and
 * write_file_atomically makes the parent directories and swaps the file in. Failures come back as
 * a Result carrying the system's message. The opener may be replaced while others use it, so
 * opener_mu_ guards it.
 */
#include "pellum/platform/linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "base/thread.h"

// POSIX leaves this declaration to the program. spawn_detached passes it on, so a child inherits
// this process's environment.
extern char** environ;

namespace pellum::platform {

namespace fs = std::filesystem;
using base::ErrorKind;

namespace {

// Takes the number as an argument, so callers can save errno before a cleanup call such as close()
// overwrites it.
std::string os_error(int err) { return std::system_category().message(err); }

base::Error io_error(const fs::path& path, int err) {
  return base::Error::make(ErrorKind::Io, "{}: {}", path.string(), os_error(err));
}

// The upper bound matters because pid_t is a 32-bit int: 4294967297 would narrow to 1 and address
// another process.
bool in_pid_range(int64_t pid) { return pid > 0 && pid <= INT_MAX; }

// Reads until end of file and never asks for the size first, because files under /proc report a
// size of 0.
Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(io_error(path, errno));
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(io_error(path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Replaces `path` as a whole: a reader sees the old file or the new one, never a part.
// The temporary file beside it is made anew: what is at its name already (a file a
// crash left, a link) is removed, never followed.
Result<void> write_file_atomically(const fs::path& path, std::string_view content) {
  if (const std::error_code ec = create_private_dirs(path.parent_path())) {
    return base::fail(io_error(path.parent_path(), ec.value()));
  }
  // The temporary file sits in the same directory because rename() replaces atomically only within
  // one file system. The process id keeps two processes from sharing a name: mimeapps.list becomes
  // mimeapps.list.tmp-4242.
  fs::path tmp = path;
  tmp += fmt::format(".tmp-{}", ::getpid());
  // O_EXCL makes the open fail on anything already at this name, even a dangling link, so the
  // content can only go into a new file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Removes the leftover and tries just once more. unlink() takes away a link itself, not its
  // target.
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) return base::fail(io_error(tmp, errno));
  size_t done = 0;
  // write() may take fewer bytes than asked, so each round goes on from done.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::fail(io_error(tmp, err));
    }
    done += static_cast<size_t>(n);
  }
  // close() can report a write error that was held back, so it must succeed before the rename.
  // When either fails, the old file at path is still whole.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::fail(io_error(path, err));
  }
  return {};
}

// One of these anywhere in an argument makes desktop_exec_value quote the whole argument.
bool is_reserved_exec_char(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// Within double quotes these four characters still have a meaning and need a backslash: a$b
// becomes "a\$b".
void append_quoted_arg(std::string& out, std::string_view arg) {
  out += '"';
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// A desktop entry's string value: backslashes and control characters escaped.
std::string escape_string_value(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // This layer goes on top of the quoting, and a reader undoes it first: the \$ made by
    // append_quoted_arg becomes \\$ here.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A carriage return is dropped at the end only, which lets headers and keys match in files with
// CRLF line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A letter, then letters, digits, plus, minus or dot. This keeps separators such as a semicolon,
// an equals sign or a newline out of the files the scheme is written to. The casts are needed
// because isalpha() is undefined for negative char values.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

// Walks the path from its front and makes each missing directory with mode 0700; those that exist
// keep their mode. An empty path gives success without doing anything.
std::error_code create_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (part.empty()) continue;  // the end of a path with a trailing slash
    struct stat st{};
    // stat() follows links, so a link to a directory is accepted as one.
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      continue;
    }
    // Only a missing part may be created; any other error, such as no permission to look, ends the
    // walk.
    if (errno != ENOENT) return {errno, std::system_category()};
    if (::mkdir(at.c_str(), 0700) != 0) {
      const int err = errno;
      if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // made meanwhile
      return {err, std::system_category()};
    }
    // A umask that takes the owner's own bits too still leaves 0700.
    if (::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700) {
      (void)::chmod(at.c_str(), 0700);
    }
  }
  return {};
}

// Works in three layers whose order matters: quoting of arguments, escaping of the string value,
// then doubling of percent signs. /x/100% comes out as "/x/100%%".
std::string desktop_exec_value(const Launch& launch, std::string_view field_code) {
  std::string exec;
  append_quoted_arg(exec, launch.exe.string());
  for (const auto& a : launch.args) {
    exec += ' ';
    // An empty argument has to be quoted, or it would vanish between two spaces.
    bool reserved = a.empty();
    for (char c : a) reserved = reserved || is_reserved_exec_char(c);
    if (reserved) {
      append_quoted_arg(exec, a);
    } else {
      exec += a;
    }
  }
  std::string out;
  for (char c : escape_string_value(exec)) {
    if (c == '%') out += '%';
    out += c;
  }
  // Added after the doubling, so that %u keeps its single percent sign and is still seen as a
  // field code.
  if (!field_code.empty()) {
    out += ' ';
    out += field_code;
  }
  return out;
}

// Copies the text line by line and changes only the entry for mime_type in the default group.
// Other lines, comments and groups are kept, and each line of the result ends with a newline even
// if the last one had none.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
  const std::string entry = fmt::format("{}={}", mime_type, desktop_id);
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < mimeapps.size();) {
    size_t nl = mimeapps.find('\n', pos);
    if (nl == std::string_view::npos) nl = mimeapps.size();
    lines.push_back(mimeapps.substr(pos, nl - pos));
    // Steps over the newline, so a trailing one adds no empty line: "a\nb\n" gives two lines.
    pos = nl + 1;
  }
  std::string out;
  bool in_group = false;
  bool written = false;
  for (std::string_view line : lines) {
    std::string_view t = trim(line);
    if (!t.empty() && t.front() == '[') {
      // The group ends here without a match, so the entry goes in just before the next header,
      // while it still belongs to the group.
      if (in_group && !written) {
        out += entry + "\n";
        written = true;
      }
      in_group = t == "[Default Applications]";
    } else if (in_group && !t.empty() && t.front() != '#') {
      size_t eq = t.find('=');
      // The key is trimmed as well, so "key = value" with spaces around the sign is recognised.
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == mime_type) {
        // The first match is replaced in place and later duplicates are dropped. Because written
        // holds for the whole text, a second group of the same name gets no further entry.
        if (!written) out += entry + "\n";
        written = true;
        continue;
      }
    }
    out += line;
    out += '\n';
  }
  if (!written) {
    // If the default group was the last one it is still open and only the entry is missing.
    // Otherwise a header is needed too, set off by an empty line unless the text is blank or
    // already ends with one.
    if (!in_group) {
      if (!out.empty() && out != "\n" && !out.ends_with("\n\n")) out += '\n';
      out += "[Default Applications]\n";
    }
    out += entry + "\n";
  }
  return out;
}

LinuxPlatform::LinuxPlatform(EnvLookup env, UriOpener opener) : env_(std::move(env)), opener_(std::move(opener)) {}

std::optional<std::string> LinuxPlatform::env(const char* name) const {
  // A lookup given at construction replaces the process environment entirely; there is no fallback
  // for names it does not know.
  if (env_) return env_(name);
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// --- processes ---------------------------------------------------------------

int64_t LinuxPlatform::own_pid() const { return ::getpid(); }

// True only when the system says that no such process exists. A process of another user (EPERM)
// counts as present, and so does an ended child that has not been reaped. A pid out of range gives
// false.
bool LinuxPlatform::process_is_gone(int64_t pid) const {
  // kill() with 0 or a negative number would address process groups.
  if (!in_pid_range(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return false;
  return errno == ESRCH;
}

// Lists the processes owned by this effective user. One that ends during the walk is skipped or
// has empty fields; it does not fail the whole snapshot.
Result<std::vector<ProcessInfo>> LinuxPlatform::processes() const {
  DIR* dir = ::opendir("/proc");
  if (!dir) return base::fail(io_error("/proc", errno));
  const uid_t me = ::geteuid();
  std::vector<ProcessInfo> out;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // The whole name must be a number, which leaves out entries such as "self" and "meminfo".
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    const fs::path proc = fs::path("/proc") / e->d_name;
    struct stat st{};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != me) continue;  // gone meanwhile, or not ours
    ProcessInfo p;
    p.pid = pid;
    if (auto cmdline = read_file(proc / "cmdline")) {
      std::string_view rest = *cmdline;
      // Each argument ends with a NUL: "/bin/sleep\0" followed by "30\0" gives two elements. The
      // final NUL adds no third, while an empty argument in the middle is kept.
      while (!rest.empty()) {
        size_t nul = rest.find('\0');
        p.cmdline.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
      }
    }
    std::error_code ec;
    // On failure the path stays empty and the process is listed all the same.
    p.exe = fs::read_symlink(proc / "exe", ec);
    out.push_back(std::move(p));
  }
  ::closedir(dir);
  return out;
}

Result<fs::path> LinuxPlatform::current_exe() const {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(io_error("/proc/self/exe", ec.value()));
  return exe;
}

Result<void> LinuxPlatform::kill_process(int64_t pid) {
  // Without this check 0 would kill the caller's own process group and -1 every process it may
  // signal.
  if (!in_pid_range(pid)) return base::fail(ErrorKind::InvalidArgument, "no process id: {}", pid);
  // Success means the signal was sent, not that the process has ended; process_is_gone tells that
  // later. A pid that no longer exists is an error.
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    return base::fail(ErrorKind::Io, "kill {}: {}", pid, os_error(errno));
  }
  return {};
}

Result<int64_t> LinuxPlatform::spawn_detached(const Launch& launch) {
  std::string exe = launch.exe.string();
  std::vector<std::string> args;
  args.reserve(launch.args.size() + 1);
  args.push_back(exe);
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of the calling thread; an empty one keeps signals blocked
  // here from being blocked there.
  posix_spawnattr_setsigmask(&attr, &none);
  // The new session takes the child out of this process's terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The error number is the return value; errno is not used.
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::fail(io_error(launch.exe, rc));

  // The child stays ours until it ends; a detached waiter reaps it then.
  try {
    // Without a waiter an ended child would stay a zombie, and process_is_gone would go on saying
    // false for it.
    base::Thread("child-reaper", [pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): nothing to undo
    // No thread to spare: the child still runs, and is reaped when this process ends.
  }
  return static_cast<int64_t>(pid);
}

// --- directories ---------------------------------------------------------------

Result<fs::path> LinuxPlatform::data_home() const {
  // A relative value is ignored, as the XDG rules ask, and the lookup goes on to HOME.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
  if (auto home = env("HOME"); home && home->starts_with('/')) return fs::path(*home) / ".local" / "share";
  return base::fail(ErrorKind::NotFound, "Could not determine data dir");
}

Result<fs::path> LinuxPlatform::config_home() const {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
  if (auto home = env("HOME"); home && home->starts_with('/')) return fs::path(*home) / ".config";
  return base::fail(ErrorKind::NotFound, "Could not determine config dir");
}

Result<fs::path> LinuxPlatform::data_dir() const { return TRY(data_home()) / "kelva"; }

Result<fs::path> LinuxPlatform::runtime_dir() const {
  // The runtime directory is returned as it is, without a subdirectory of its own; only the
  // fallback has one.
  if (auto xdg = env("XDG_RUNTIME_DIR"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
  return data_dir();
}

// --- desktop integration -------------------------------------------------------

Result<fs::path> LinuxPlatform::write_autostart(const Launch& launch) {
  // The file name is fixed, so writing again replaces the entry and does not add a second.
  fs::path file = TRY(config_home()) / "autostart" / fmt::format("{}.desktop", kAutostartId);
  TRY(write_file_atomically(file, fmt::format("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=Kelva sync\n"
                                              "Exec={}\n"
                                              "NoDisplay=true\n"
                                              "Terminal=false\n"
                                              "X-GNOME-Autostart-enabled=true\n",
                                              desktop_exec_value(launch))));
  return file;
}

Result<void> LinuxPlatform::remove_autostart() {
  const fs::path file = TRY(config_home()) / "autostart" / fmt::format("{}.desktop", kAutostartId);
  // A file that is already missing counts as removed.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return base::fail(io_error(file, errno));
  return {};
}

// Checks the scheme first because it is written into both files. The desktop entry is written
// before the list, so the default never names an entry that could not be written.
Result<void> LinuxPlatform::register_url_scheme(std::string_view scheme, const Launch& launch) {
  if (!valid_scheme(scheme)) return base::fail(ErrorKind::InvalidArgument, "not a URL scheme: {:?}", scheme);
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  const std::string desktop_id = fmt::format("{}.desktop", kSchemeHandlerId);
  const fs::path entry = TRY(data_home()) / "applications" / desktop_id;
  TRY(write_file_atomically(entry, fmt::format("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Kelva\n"
                                               "Exec={}\n"
                                               "MimeType={};\n"
                                               "NoDisplay=true\n"
                                               "Terminal=false\n",
                                               desktop_exec_value(launch, "%u"), mime)));
  const fs::path list = TRY(config_home()) / "mimeapps.list";
  std::string text;
  if (auto existing = read_file(list)) {
    text = std::move(*existing);
  } else if (!fs::exists(list)) {
    text.clear();
  } else {
    return base::fail(std::move(existing).error());
  }
  return write_file_atomically(list, with_default_application(text, mime, desktop_id));
}

Result<std::optional<fs::path>> LinuxPlatform::remove_browser_host(std::string_view host) {
  // The name becomes part of a path to be deleted, so it must be a single path component.
  if (host.empty() || host == "." || host == ".." || host.find('/') != std::string_view::npos) {
    return base::fail(ErrorKind::InvalidArgument, "not a host name: {:?}", host);
  }
  const fs::path file = TRY(config_home()) / "google-chrome" / "NativeMessagingHosts" / fmt::format("{}.json", host);
  if (::unlink(file.c_str()) == 0) return std::optional<fs::path>(file);
  // No file, or no such directory, means that there was nothing to remove, which is success with
  // an empty optional.
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<fs::path>();
  return base::fail(io_error(file, errno));
}

Result<void> LinuxPlatform::open_uri(const std::string& uri) {
  UriOpener opener;
  {
    // The opener is copied under the lock and called outside it. A slow one then blocks nobody,
    // and one that calls set_opener itself does not deadlock.
    base::MutexLock lock(opener_mu_);
    opener = opener_;
  }
  if (!opener) return base::fail(ErrorKind::Other, "no opener of links is installed");
  return opener(uri);
}

void LinuxPlatform::set_opener(UriOpener opener) {
  base::MutexLock lock(opener_mu_);
  opener_ = std::move(opener);
}

namespace {
LinuxPlatform& the_system_platform() {
  // It is never destroyed, so code that runs during static destruction can still use it.
  static LinuxPlatform* p = new LinuxPlatform();  // lives for the whole process
  return *p;
}
}  // namespace

Platform& system_platform() { return the_system_platform(); }
// Changes the same object that system_platform returns, so callers already holding that reference
// get the new opener too.
void set_system_opener(UriOpener opener) { the_system_platform().set_opener(std::move(opener)); }

}  // namespace pellum::platform
