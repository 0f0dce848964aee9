/*
 * Filters log messages by target and level and hands those that pass to one process-wide sink. The
 * filter and sink sit together in an immutable State behind a shared pointer, guarded by g_mu and
 * null until install is called. Readers take a copy of that pointer through current() and work on
 * it after the lock is released. write then shortens and escapes the message before the sink sees
 * it.
 */
#include "base/log.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/mutex.h"

namespace base::log {
namespace {

struct State {
  Filter filter;
  Sink sink;
};

SharedMutex g_mu;
std::shared_ptr<const State> g_state GUARDED_BY(g_mu);  // null: nothing installed

// The returned copy keeps the State alive while a caller uses it, even if replace_for_testing
// swaps it meanwhile. It also lets the sink run without g_mu held, so a sink that logs does not
// lock it again.
std::shared_ptr<const State> current() {
  ReaderLock lock(g_mu);
  return g_state;
}

std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A prefix matches whole path segments: "pellum::dict" matches "pellum::dict" and
// "pellum::dict::artifact", not "pellum::dictionary".
bool prefix_matches(std::string_view prefix, std::string_view target) {
  // An empty prefix would match only an empty target or one starting with "::", which is why
  // Filter::enabled tests for it separately.
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: return "OFF";
  }
  return "OFF";
}

// Reads a comma-separated list of level, target or target=level. In "warn,net=debug" the bare
// level replaces the default of Error and net gets its own entry. Of several bare levels the last
// one counts; empty items are ignored.
Result<Filter> Filter::parse(std::string_view text) {
  Filter f;
  // The default must stay at index 0 until the sort, because a bare level is written to
  // directives_[0].
  f.directives_.push_back({"", Level::Error});
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = trim(text.substr(pos, comma - pos));
    // After the last item this is text.size() + 1, which ends the loop. With a trailing comma, as
    // in "info,", pos equals the size and one more, empty item is read.
    pos = comma + 1;
    if (item.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        f.directives_[0].level = *level;
      } else {
        // A bare target name enables everything for it, as common filter syntaxes do.
        f.directives_.push_back({std::string(item), Level::Trace});
      }
      continue;
    }
    std::string_view target = trim(item.substr(0, eq));
    std::string_view level_text = trim(item.substr(eq + 1));
    auto level = parse_level(level_text);
    if (!level || target.empty()) {
      return fail(ErrorKind::Parse, "invalid log filter directive \"{}\"", item);
    }
    f.directives_.push_back({std::string(target), *level});
  }
  // Longest prefix first, so the first match is the most specific.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
  return f;
}

Filter Filter::with_level(Level level) {
  Filter f;
  f.directives_.push_back({"", level});
  return f;
}

// The first matching directive decides, even when it refuses: with "info,net=error" an info
// message from net is dropped. The order set by parse puts the default last, and of two entries
// for the same target the earlier one wins.
bool Filter::enabled(Level level, std::string_view target) const {
  // Off compares below the other levels, so without this test a message at Off would pass `level
  // <= d.level`.
  if (level == Level::Off) return false;
  for (const auto& d : directives_) {
    if (d.prefix.empty() || prefix_matches(d.prefix, target)) return level <= d.level;
  }
  return false;
}

// An upper bound over all directives: a message above it is refused whatever its target.
Level Filter::max_level() const {
  Level max = Level::Off;
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

// The first caller wins; later calls return false and leave the installed filter and sink alone.
bool install(Filter filter, Sink sink) {
  WriterLock lock(g_mu);
  if (g_state) return false;
  g_state = std::make_shared<const State>(State{std::move(filter), std::move(sink)});
  return true;
}

void replace_for_testing(Filter filter, Sink sink) {
  WriterLock lock(g_mu);
  // An empty sink uninstalls, returning to the state before install.
  if (!sink) {
    g_state.reset();
    return;
  }
  g_state = std::make_shared<const State>(State{std::move(filter), std::move(sink)});
}

bool installed() { return current() != nullptr; }

bool enabled(Level level, std::string_view target) {
  auto s = current();
  return s && s->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto s = current();
  // Cutting comes first, so kMaxMessage counts raw bytes and the escaped text can be longer.
  if (s && s->filter.enabled(level, target)) s->sink(level, target, escape_controls(cut(message, kMaxMessage)));
}

// Makes control characters visible so that a message stays on one line: byte 1B becomes \x1b, and
// the pair C2 85 becomes \x85. Other bytes are copied as they are.
std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F, written in UTF-8 as C2 80..C2 9F.
    const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c >= 0x20 && c != 0x7f && !c1) {
      out += static_cast<char>(c);
      continue;
    }
    // For a C2 pair, ++i consumes the second byte, which alone names the character.
    const unsigned char shown = c1 ? static_cast<unsigned char>(text[++i]) : c;
    switch (shown) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        out += "\\x";
        out += kHex[shown >> 4];
        out += kHex[shown & 15];
    }
  }
  return out;
}

// The limit applies to the kept text, not to the note added after it. With limit 5 and the bytes a
// b c d C3 A9 f, text[5] is a continuation byte, so end moves back to 4 and the result is "abcd…[3
// more bytes]".
std::string cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  // Back to the start of a character (past UTF-8 continuation bytes, at most three).
  for (int k = 0; k < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80; ++k) --end;
  return fmt::format("{}…[{} more bytes]", text.substr(0, end), text.size() - end);
}

// Here the limit counts escaped bytes, the reverse of write. Passing the result through write does
// not escape it twice, since backslashes are copied unchanged.
std::string value(std::string_view text, size_t limit) { return cut(escape_controls(text), limit); }

}  // namespace base::log
