// The log file shared by every mode: $DATA/log/kelva.log.
//
// init_logger(mode) prepares the file (creates it, empties a file that does not start
// like a log, cuts a file over 10 MiB to its last 5 MiB from a line start), installs
// itself as the base::log sink with the KELVA_LOG filter (default "info") and logs
// "kelva {release} {mode} starting". Each line is
//   "{local time %Y-%m-%dT%H:%M:%S%.3f%:z} {pid} {mode} [{LEVEL}] [{target}] {message}\n"
// and is written with a single write(2) on a descriptor opened with O_APPEND, so lines
// of processes appending at the same time never mix. Write failures are ignored: the
// log never stops a mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/time.h"

namespace kelva_lib::logger {

inline constexpr uint64_t kTrimAbove = 10'485'760;  // a file longer than this is cut
inline constexpr uint64_t kTrimKeep = 5'242'880;    // to (at most) this many last bytes

// Prepares the log and installs the process-wide logger. The first call stores the
// mode name; a later call fails ("cannot start logger: …") and keeps the first name.
// Errors: "cannot create log dir {}: {}", "cannot create log file {}: {}",
// "cannot initialize logger: {}", "cannot start logger: {}".
base::Result<void> init_logger(std::string_view mode_name);

// The process mode name, "?" until init_logger stored one.
std::string process_mode_name();

// Appends one formatted line (with its line feed) to `out`.
void format_log_line(std::string& out, base::Timestamp time, base::log::Level level, std::string_view target,
                     std::string_view message);

// Steps before the logger starts, on `log_dir`: create it (with parents) and the
// file, then the best-effort format check and size trim. Returns the file's path.
base::Result<std::filesystem::path> prepare_log_file(const std::filesystem::path& log_dir);

// The filter from KELVA_LOG: its text, or "info" when unset or not valid UTF-8.
base::Result<base::log::Filter> filter_from_env();

// An append-only file descriptor; each write_line() is one write(2).
class LogFile {
 public:
  static base::Result<LogFile> open(const std::filesystem::path& path);
  LogFile(LogFile&& o) noexcept;
  LogFile& operator=(LogFile&&) = delete;
  ~LogFile();
  void write_line(std::string_view line) const;

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kelva_lib::logger
