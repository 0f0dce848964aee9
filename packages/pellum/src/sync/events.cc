/*
 * Turns sync events into one-line debug text and supplies a sink that ignores them. debug_text
 * picks the form by the event's variant and passes the free texts, such as a language or an error
 * message, through debug_quoted, which adds the quotes and escapes. Nothing here keeps state, so
 * the functions can be called in any order.
 */
#include "pellum/sync_events.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace pellum::sync {
namespace {

// Uses the Unicode general category: control, format and unassigned characters would be invisible
// or unclear in a log. U+200B is a format character and is escaped, while letters such as é or 日
// are not.
bool escaped_as_code_point(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED: return true;
    default: return false;
  }
}

std::string_view type_name(SyncType t) { return t == SyncType::Checkpoint ? "Checkpoint" : "Snapshot"; }

}  // namespace

// Gives callers without interest in events a callable sink, so the sender need not test for an
// empty one.
SyncEventSink discard_sync_events() {
  return [](const SyncEvent&) {};
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : base::utf8::scalars(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (escaped_as_code_point(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          base::utf8::append(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// std::visit needs an overload for each alternative of SyncEvent, so a new event type does not
// compile until its text is added here.
std::string debug_text(const SyncEvent& event) {
  struct Visitor {
    std::string operator()(const CardsStarted&) const { return "CardsStarted"; }
    std::string operator()(const CardsPulled&) const { return "CardsPulled"; }
    std::string operator()(const CardsCompleted&) const { return "CardsCompleted"; }
    std::string operator()(const DictStarted& e) const {
      return fmt::format("DictStarted {{ lang: {}, sync_type: {} }}", debug_quoted(e.lang), type_name(e.sync_type));
    }
    std::string operator()(const DictProgress& e) const {
      return fmt::format("DictProgress {{ lang: {}, sync_type: {}, count: {}, total_count: {} }}", debug_quoted(e.lang),
                         type_name(e.sync_type), e.count, e.total_count);
    }
    std::string operator()(const DictInstalling& e) const {
      return fmt::format("DictInstalling {{ lang: {} }}", debug_quoted(e.lang));
    }
    std::string operator()(const DictCompleted& e) const {
      return fmt::format("DictCompleted {{ lang: {}, sync_type: {} }}", debug_quoted(e.lang), type_name(e.sync_type));
    }
    std::string operator()(const DictDeferred& e) const {
      return fmt::format("DictDeferred {{ lang: {} }}", debug_quoted(e.lang));
    }
    std::string operator()(const DictStalled& e) const {
      return fmt::format("DictStalled {{ lang: {}, stalled: {} }}", debug_quoted(e.lang), e.stalled);
    }
    std::string operator()(const DictFailed& e) const {
      // The error is free text that may hold quotes or line breaks, so it is quoted like the
      // language to keep the event on one line.
      return fmt::format("DictFailed {{ lang: {}, sync_type: {}, error: {} }}", debug_quoted(e.lang),
                         type_name(e.sync_type), debug_quoted(e.error));
    }
  };
  return std::visit(Visitor{}, event);
}

}  // namespace pellum::sync
