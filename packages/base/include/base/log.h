// The logging facade. Code logs with a level and a target (its module path, e.g.
// "pellum::flash::replicator"); the filter decides what reaches the installed sink.
//
//   base::log::info("pellum::sync", "uploaded {} events", n);
//
// Until a sink is installed (the logger of the application shell), records are
// dropped. The filter syntax is "LEVEL" or a comma list of "LEVEL" and
// "target::prefix=LEVEL" entries; the longest matching prefix wins; "off" disables.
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
void write(Level level, std::string_view target, std::string_view message);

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
