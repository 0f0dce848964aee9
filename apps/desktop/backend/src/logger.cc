#include "logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/mutex.h"
#include "base/utf8.h"
#include "entry.h"
#include "private_dir.h"

namespace kelva_lib::logger {
namespace {

constexpr std::string_view kTarget = "kelva_lib::logger";

base::Mutex g_mode_mu;
std::string g_mode GUARDED_BY(g_mode_mu);  // empty: not stored yet

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Closes a descriptor on scope exit.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `n` bytes at `offset`; stops early only at end of file or on an error.
bool read_at(int fd, uint64_t offset, size_t n, std::string& out) {
  out.assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// A file that does not start with five bytes ending in '-' (a year and a hyphen) is
// emptied; an empty file is left alone. Best effort.
void check_format(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) return;
  std::string head;
  if (!read_at(f.fd, 0, 5, head)) return;
  if (!head.empty() && !(head.size() == 5 && head[4] == '-')) (void)::ftruncate(f.fd, 0);
}

// Over kTrimAbove bytes: keep what follows the first line feed of the last kTrimKeep
// bytes (all of them when they hold no line feed). Best effort.
void trim(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) return;
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return;
  const auto len = static_cast<uint64_t>(st.st_size);
  if (len <= kTrimAbove) return;
  std::string tail;
  if (!read_at(f.fd, len - kTrimKeep, static_cast<size_t>(kTrimKeep), tail)) return;
  std::string_view kept = tail;
  if (size_t nl = kept.find('\n'); nl != std::string_view::npos) kept.remove_prefix(nl + 1);
  if (::ftruncate(f.fd, 0) != 0) return;
  if (::lseek(f.fd, 0, SEEK_SET) != 0) return;
  (void)write_all(f.fd, kept);
}

}  // namespace

std::string process_mode_name() {
  base::MutexLock lock(g_mode_mu);
  return g_mode.empty() ? "?" : g_mode;
}

void format_log_line(std::string& out, base::Timestamp time, base::log::Level level, std::string_view target,
                     std::string_view message) {
  fmt::format_to(std::back_inserter(out), "{} {} {} [{}] [{}] {}\n", base::format_local_millis(time),
                 static_cast<long>(::getpid()), process_mode_name(), base::log::level_name(level), target, message);
}

base::Result<std::filesystem::path> prepare_log_file(const std::filesystem::path& log_dir) {
  // The data directory and its log directory are private (0700) and this user's own,
  // the file 0600; a link in place of the file is not followed (the log is then not
  // started).
  auto made = create_private_dir(log_dir.parent_path());
  if (made) made = create_private_dir(log_dir);
  if (!made) return base::fail(base::ErrorKind::Io, "cannot create log dir {}: {}", log_dir.string(), made.error());
  std::filesystem::path path = log_dir / "kelva.log";
  {
    Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0) {
      return base::fail(base::ErrorKind::Io, "cannot create log file {}: {}", path.string(), os_error(errno));
    }
  }
  check_format(path);
  trim(path);
  return path;
}

base::Result<base::log::Filter> filter_from_env() {
  const char* env = std::getenv("KELVA_LOG");
  std::string_view text = "info";
  if (env && base::utf8::is_valid(env)) text = env;
  return base::log::Filter::parse(text);
}

base::Result<LogFile> LogFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::ErrorKind::Io, "{}", os_error(errno));
  return LogFile(fd);
}

LogFile::LogFile(LogFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::write_line(std::string_view line) const {
  // One write(2): with O_APPEND the kernel places the whole line at the end of the file
  // atomically. A short write (disk full) is not retried, so no line is split.
  while (::write(fd_, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

base::Result<void> init_logger(std::string_view mode_name) {
  {
    base::MutexLock lock(g_mode_mu);
    if (g_mode.empty()) g_mode = std::string(mode_name);
  }
  const std::filesystem::path path = TRY(prepare_log_file(data_dir() / "log"));

  auto filter = filter_from_env();
  if (!filter)
    return base::fail(base::ErrorKind::InvalidArgument, "cannot initialize logger: {}", filter.error().message());

  auto file = LogFile::open(path);
  if (!file) return base::fail(base::ErrorKind::Io, "cannot start logger: {}", file.error().message());
  auto shared = std::make_shared<LogFile>(std::move(*file));
  const bool installed = base::log::install(
      std::move(*filter), [shared](base::log::Level level, std::string_view target, std::string_view message) {
        std::string line;
        format_log_line(line, base::Timestamp::now_system(), level, target, message);
        shared->write_line(line);
      });
  if (!installed) {
    return base::fail(
        base::ErrorKind::Other,
        "cannot start logger: attempted to set a logger after the logging system was already initialized");
  }
  base::log::info(kTarget, "kelva {} {} starting", release_name(), mode_name);
  return {};
}

}  // namespace kelva_lib::logger
