/*
 * Pins the debug text of sync events to exact strings. The first test compares whole events, and
 * the second feeds awkward texts to debug_quoted and then to an event that contains one. The
 * expected values are raw string literals, so a backslash in them is a real character of the
 * output.
 */
#include "pellum/sync_events.h"

#include <gtest/gtest.h>

namespace pellum::sync {
namespace {

TEST(SyncEventDebugText, EveryVariant) {
  // The row with the count -3 shows that numbers are printed as they are, without clamping to zero
  // or to the total.
  const struct {
    SyncEvent event;
    const char* text;
  } cases[] = {
      {CardsStarted{}, "CardsStarted"},
      {CardsPulled{}, "CardsPulled"},
      {CardsCompleted{}, "CardsCompleted"},
      {DictStarted{"eng", SyncType::Checkpoint}, R"(DictStarted { lang: "eng", sync_type: Checkpoint })"},
      {DictProgress{.lang = "all", .sync_type = SyncType::Snapshot, .count = 0, .total_count = 1},
       R"(DictProgress { lang: "all", sync_type: Snapshot, count: 0, total_count: 1 })"},
      {DictProgress{.lang = "all", .sync_type = SyncType::Snapshot, .count = -3, .total_count = 80},
       R"(DictProgress { lang: "all", sync_type: Snapshot, count: -3, total_count: 80 })"},
      {DictInstalling{"all"}, R"(DictInstalling { lang: "all" })"},
      {DictCompleted{"jpn", SyncType::Checkpoint}, R"(DictCompleted { lang: "jpn", sync_type: Checkpoint })"},
      {DictDeferred{"all"}, R"(DictDeferred { lang: "all" })"},
      {DictFailed{.lang = "all", .sync_type = SyncType::Snapshot, .error = "download: 503"},
       R"(DictFailed { lang: "all", sync_type: Snapshot, error: "download: 503" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(debug_text(c.event), c.text);
  }
}

// One event is always one line: quotes, backslashes and line breaks are escaped, as
// are other invisible characters; letters of any script stay as they are.
TEST(SyncEventDebugText, QuotesTextsOnOneLine) {
  // Inputs are ordinary literals, outputs raw ones: the first input holds a real line break, while
  // its output holds a backslash and an n.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"say \"hi\"\nnow", R"("say \"hi\"\nnow")"},
      {"a\\b\tc\rd", R"("a\\b\tc\rd")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"zero\u200bwidth", R"("zero\u{200b}width")"},  // a format character
      {"\U000E0FFF", R"("\u{e0fff}")"},               // unassigned
      {"日本語 é", R"("日本語 é")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(debug_quoted(c.in), c.out);
  }
  // Needs an explicit length of 3, because a plain C string would end at the NUL and the table
  // above could not carry it.
  EXPECT_EQ(debug_quoted(std::string_view("a\0b", 3)), R"("a\0b")");
  const std::string failed =
      debug_text(DictFailed{.lang = "eng", .sync_type = SyncType::Checkpoint, .error = "bad \"x\"\nline"});
  EXPECT_EQ(failed, R"(DictFailed { lang: "eng", sync_type: Checkpoint, error: "bad \"x\"\nline" })");
  // Searches for a real line break; the escaped one in the text is two characters and does not
  // match.
  EXPECT_EQ(failed.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace pellum::sync
