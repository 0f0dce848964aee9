#include "pellum/srs/session_rules.h"

#include <gtest/gtest.h>

#include "srs/test_time.h"

namespace pellum::srs::session {
namespace {

using srs::testing::at;
using srs::testing::day;
using srs::testing::plus;

TEST(SessionRulesTest, ExpiryAtItsBoundaries) {
  const auto d = day(2026, 10, 20);
  const auto now = at(2026, 10, 20, 14);
  struct Case {
    const char* name;
    base::Timestamp last_activity;
    base::Date started;
    int32_t offset;
    base::Timestamp now;
    std::optional<base::Date> reader;
    bool expired;
  } cases[] = {
      {"idle exactly six hours", plus(now, -21'600), d, 0, now, std::nullopt, false},
      {"idle six hours and a nanosecond", *plus(now, -21'600).plus_nanos(-1), d, 0, now, std::nullopt, true},
      {"+540: day ends 15:00 UTC, one second before", now, d, 540, at(2026, 10, 20, 14, 59, 59), std::nullopt, false},
      {"+540: exactly at the day end", at(2026, 10, 20, 15), d, 540, at(2026, 10, 20, 15), std::nullopt, true},
      {"-300: day ends 05:00 UTC the next day", at(2026, 10, 21, 4, 59), d, -300, at(2026, 10, 21, 4, 59, 59),
       std::nullopt, false},
      {"-300: at 05:00 UTC", at(2026, 10, 21, 4, 59), d, -300, at(2026, 10, 21, 5), std::nullopt, true},
      {"reader date equal", now, d, 0, now, d, false},
      {"reader date later", now, d, 0, now, day(2026, 10, 21), true},
      {"reader date earlier", now, d, 0, now, day(2026, 10, 19), false},
      {"last day of the calendar, extreme offset", at(9999, 12, 31, 12), day(9999, 12, 31), -2'000'000'000,
       at(9999, 12, 31, 12), std::nullopt, false},
      {"first day of the calendar, extreme offset", at(1, 1, 1, 12), day(1, 1, 1), 2'000'000'000, at(1, 1, 1, 12),
       std::nullopt, true},
      {"idle near the end of the range", at(9999, 12, 31, 23), day(9999, 12, 31), 0, at(9999, 12, 31, 23, 30),
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_expired(c.last_activity, c.started, c.offset, c.now, c.reader), c.expired);
  }
}

TEST(SessionRulesTest, TallyAndLastActivity) {
  const auto t = at(2026, 10, 20, 9);
  std::vector<SessionReviewRow> rows = {
      {"a", 3, plus(t, 60), std::nullopt},
      {"b", 3, plus(t, 120), std::nullopt},
      {"a", 1, plus(t, 180), std::nullopt},
      {"c", 3, plus(t, 240), std::nullopt},
  };
  const auto tally = tally_reviews(rows);
  EXPECT_EQ(tally.answered, 4);
  EXPECT_EQ(tally.correct, 3);
  EXPECT_EQ(tally.streak, 1);
  EXPECT_EQ(tally.best_streak, 2);
  EXPECT_EQ(tally.graded_card_ids, (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(tally.last_reviewed_at, plus(t, 240));

  const auto empty = tally_reviews({});
  EXPECT_EQ(empty.answered, 0);
  EXPECT_EQ(empty.best_streak, 0);
  EXPECT_TRUE(empty.graded_card_ids.empty());
  EXPECT_FALSE(empty.last_reviewed_at.has_value());

  EXPECT_EQ(last_activity_at(t, std::nullopt, std::nullopt), t);
  EXPECT_EQ(last_activity_at(t, plus(t, 30), std::nullopt), plus(t, 30));
  EXPECT_EQ(last_activity_at(t, plus(t, 30), plus(t, 240)), plus(t, 240));
  EXPECT_EQ(last_activity_at(t, plus(t, -30), std::nullopt), t);
}

TEST(SessionRulesTest, KeptSessionOfAReconciliation) {
  const auto server = at(2026, 10, 20, 9);
  struct Case {
    const char* name;
    std::vector<OpenSessionKey> local;
    std::optional<base::Timestamp> server_started;
    std::optional<size_t> kept;
  } cases[] = {
      {"unsynced local after the server's wins", {{true, at(2026, 10, 20, 9, 30)}}, server, 0},
      {"unsynced local before the server's loses", {{true, at(2026, 10, 20, 8, 30)}}, server, std::nullopt},
      {"started at the same instant loses", {{true, server}}, server, std::nullopt},
      {"synced local never wins", {{false, at(2026, 10, 20, 10)}}, server, std::nullopt},
      {"no server: newest unsynced",
       {{false, at(2026, 10, 20, 10)}, {true, at(2026, 10, 20, 9)}, {true, at(2026, 10, 20, 8)}},
       std::nullopt,
       1},
      {"no server, only synced", {{false, at(2026, 10, 20, 10)}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept_local_session(c.local, c.server_started), c.kept);
  }
}

}  // namespace
}  // namespace pellum::srs::session
