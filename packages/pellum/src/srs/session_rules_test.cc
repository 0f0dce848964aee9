/*
 * Checks the session rules with fixed times, so no result depends on the real clock. Expiry and
 * reconciliation run as tables of named cases, each row passed to one rule and compared with its
 * expected result. The tally and last activity are checked on a short sequence of reviews whose
 * running streak rises, breaks and restarts.
 */
#include "pellum/srs/session_rules.h"

#include <gtest/gtest.h>

#include "srs/test_time.h"

namespace pellum::srs::session {
namespace {

using srs::testing::at;
using srs::testing::day;
using srs::testing::plus;

// Each row aims at one of the three expiry reasons and keeps the other two from firing where a
// false result is expected. With now at 14:00, activity at 08:00 gives an idle end of exactly
// 14:00, which is not before now; a nanosecond earlier tips it over.
TEST(SessionRulesTest, ExpiryAtItsBoundaries) {
  const auto d = day(2026, 10, 20);
  const auto now = at(2026, 10, 20, 14);
  struct Case {
    const char* name;
    base::Timestamp last_activity;
    base::Date started;
    // Minutes ahead of UTC, so a positive value ends the day earlier in UTC: 24:00 minus 540
    // minutes is 15:00, while -300 gives 05:00 the next day. The extreme rows use two billion
    // minutes, or 1.2e11 seconds, which would overflow if multiplied in 32 bits.
    int32_t offset;
    base::Timestamp now;
    // An empty value skips the date comparison, leaving only the idle and day-end checks.
    std::optional<base::Date> reader;
    bool expired;
  } cases[] = {
      {.name = "idle exactly six hours",
       .last_activity = plus(now, -21'600),
       .started = d,
       .offset = 0,
       .now = now,
       .reader = std::nullopt,
       .expired = false},
      {.name = "idle six hours and a nanosecond",
       .last_activity = *plus(now, -21'600).plus_nanos(-1),
       .started = d,
       .offset = 0,
       .now = now,
       .reader = std::nullopt,
       .expired = true},
      {.name = "+540: day ends 15:00 UTC, one second before",
       .last_activity = now,
       .started = d,
       .offset = 540,
       .now = at(2026, 10, 20, 14, 59, 59),
       .reader = std::nullopt,
       .expired = false},
      {.name = "+540: exactly at the day end",
       .last_activity = at(2026, 10, 20, 15),
       .started = d,
       .offset = 540,
       .now = at(2026, 10, 20, 15),
       .reader = std::nullopt,
       .expired = true},
      {.name = "-300: day ends 05:00 UTC the next day",
       .last_activity = at(2026, 10, 21, 4, 59),
       .started = d,
       .offset = -300,
       .now = at(2026, 10, 21, 4, 59, 59),
       .reader = std::nullopt,
       .expired = false},
      {.name = "-300: at 05:00 UTC",
       .last_activity = at(2026, 10, 21, 4, 59),
       .started = d,
       .offset = -300,
       .now = at(2026, 10, 21, 5),
       .reader = std::nullopt,
       .expired = true},
      {.name = "reader date equal",
       .last_activity = now,
       .started = d,
       .offset = 0,
       .now = now,
       .reader = d,
       .expired = false},
      {.name = "reader date later",
       .last_activity = now,
       .started = d,
       .offset = 0,
       .now = now,
       .reader = day(2026, 10, 21),
       .expired = true},
      {.name = "reader date earlier",
       .last_activity = now,
       .started = d,
       .offset = 0,
       .now = now,
       .reader = day(2026, 10, 19),
       .expired = false},
      {.name = "last day of the calendar, extreme offset",
       .last_activity = at(9999, 12, 31, 12),
       .started = day(9999, 12, 31),
       .offset = -2'000'000'000,
       .now = at(9999, 12, 31, 12),
       .reader = std::nullopt,
       .expired = false},
      {.name = "first day of the calendar, extreme offset",
       .last_activity = at(1, 1, 1, 12),
       .started = day(1, 1, 1),
       .offset = 2'000'000'000,
       .now = at(1, 1, 1, 12),
       .reader = std::nullopt,
       .expired = true},
      {.name = "idle near the end of the range",
       .last_activity = at(9999, 12, 31, 23),
       .started = day(9999, 12, 31),
       .offset = 0,
       .now = at(9999, 12, 31, 23, 30),
       .reader = std::nullopt,
       .expired = false},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since all rows share one expectation line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_expired(c.last_activity, c.started, c.offset, c.now, c.reader), c.expired);
  }
}

TEST(SessionRulesTest, TallyAndLastActivity) {
  const auto t = at(2026, 10, 20, 9);
  // The third rating is below 3, so the streak runs 1, 2, 0, 1. Card "a" appears twice to show
  // that repeats are kept.
  std::vector<SessionReviewRow> rows = {
      {.card_id = "a", .rating = 3, .reviewed_at = plus(t, 60), .synced_at = std::nullopt},
      {.card_id = "b", .rating = 3, .reviewed_at = plus(t, 120), .synced_at = std::nullopt},
      {.card_id = "a", .rating = 1, .reviewed_at = plus(t, 180), .synced_at = std::nullopt},
      {.card_id = "c", .rating = 3, .reviewed_at = plus(t, 240), .synced_at = std::nullopt},
  };
  const auto tally = tally_reviews(rows);
  EXPECT_EQ(tally.answered, 4);
  EXPECT_EQ(tally.correct, 3);
  // Only the answer after the miss counts here, while best_streak still holds the 2 reached before
  // it.
  EXPECT_EQ(tally.streak, 1);
  EXPECT_EQ(tally.best_streak, 2);
  EXPECT_EQ(tally.graded_card_ids, (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(tally.last_reviewed_at, plus(t, 240));

  // With no rows the loop never runs, so these checks pin the tally's default values. The empty
  // last_reviewed_at can be passed straight to last_activity_at.
  const auto empty = tally_reviews({});
  EXPECT_EQ(empty.answered, 0);
  EXPECT_EQ(empty.best_streak, 0);
  EXPECT_TRUE(empty.graded_card_ids.empty());
  EXPECT_FALSE(empty.last_reviewed_at.has_value());

  // The start time is the floor when nothing else is known.
  EXPECT_EQ(last_activity_at(t, std::nullopt, std::nullopt), t);
  EXPECT_EQ(last_activity_at(t, plus(t, 30), std::nullopt), plus(t, 30));
  EXPECT_EQ(last_activity_at(t, plus(t, 30), plus(t, 240)), plus(t, 240));
  // A holder time 30 seconds before the start cannot pull the result back, because the latest
  // value wins.
  EXPECT_EQ(last_activity_at(t, plus(t, -30), std::nullopt), t);
}

// A local session is kept only if it is unsynced and started strictly after the server's; equal
// starts go to the server.
TEST(SessionRulesTest, KeptSessionOfAReconciliation) {
  const auto server = at(2026, 10, 20, 9);
  struct Case {
    const char* name;
    // Each entry gives the unsynced flag, then the start time. Rows with several entries must list
    // the newest first, as the rule stops at its first match.
    std::vector<OpenSessionKey> local;
    // When empty, the start comparison drops out and being unsynced is enough.
    std::optional<base::Timestamp> server_started;
    // A position in the full local list: in the three-entry row the synced 10:00 session is
    // skipped but still counted, so the 09:00 one is index 1, and the 08:00 one is never reached.
    std::optional<size_t> kept;
  } cases[] = {
      {.name = "unsynced local after the server's wins",
       .local = {{true, at(2026, 10, 20, 9, 30)}},
       .server_started = server,
       .kept = 0},
      {.name = "unsynced local before the server's loses",
       .local = {{true, at(2026, 10, 20, 8, 30)}},
       .server_started = server,
       .kept = std::nullopt},
      {.name = "started at the same instant loses",
       .local = {{true, server}},
       .server_started = server,
       .kept = std::nullopt},
      {.name = "synced local never wins",
       .local = {{false, at(2026, 10, 20, 10)}},
       .server_started = server,
       .kept = std::nullopt},
      {.name = "no server: newest unsynced",
       .local = {{false, at(2026, 10, 20, 10)}, {true, at(2026, 10, 20, 9)}, {true, at(2026, 10, 20, 8)}},
       .server_started = std::nullopt,
       .kept = 1},
      {.name = "no server, only synced",
       .local = {{false, at(2026, 10, 20, 10)}},
       .server_started = std::nullopt,
       .kept = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept_local_session(c.local, c.server_started), c.kept);
  }
}

}  // namespace
}  // namespace pellum::srs::session
