// The logging facade. Code logs with a level and a target (its module path, e.g.
// "pellum::flash::replicator"); the filter decides what reaches the installed sink.
//
//   base::log::info("pellum::sync", "uploaded {} events", n);
//
// Until a sink is installed (the logger of the application shell), records are
// dropped. The filter syntax is "LEVEL" or a comma list of "LEVEL" and
// "target::prefix=LEVEL" entries; the longest matching prefix wins; "off" disables.
//
// A record is one line whatever it quotes: write() escapes every control character
// of the message (C0, DEL and the C1 range; "\n", "\r", "\t", "\0" or "\xHH") and
// keeps at most kMaxMessage bytes of it. Code that logs a value of unknown size (an
// argument, a text from a peer) cuts it sooner with value().
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace base::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

class Filter {
 public:
  // Parses the filter text; an unknown level name is an error.
  static Result<Filter> parse(std::string_view text);
  static Filter with_level(Level level);
  bool enabled(Level level, std::string_view target) const;
  Level max_level() const;

 private:
  struct Directive {
    std::string prefix;  // empty: the default for all targets
    Level level;
  };
  std::vector<Directive> directives_;
};

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs the process-wide sink and filter. Returns false when one is installed already.
bool install(Filter filter, Sink sink);
// Test support: replaces whatever is installed (nullptr sink uninstalls).
void replace_for_testing(Filter filter, Sink sink);
bool installed();

bool enabled(Level level, std::string_view target);
// Hands the record to the sink as escape_controls(cut(message, kMaxMessage)).
void write(Level level, std::string_view target, std::string_view message);

// The most of a message that reaches the sink, and the most of one value.
inline constexpr size_t kMaxMessage = 16 << 10;
inline constexpr size_t kMaxValue = 300;

// `text` with its control characters escaped as described above; other bytes are kept.
std::string escape_controls(std::string_view text);
// `text` when it has at most `limit` bytes, else its first bytes up to a character
// boundary and the marker "…[N more bytes]".
std::string cut(std::string_view text, size_t limit);
// A value as a record shows it: escaped, then cut at `limit` bytes.
std::string value(std::string_view text, size_t limit = kMaxValue);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Trace, target, f, std::forward<Args>(args)...);
}

}  // namespace base::log
