/*
 * Checks the streak and today's figures on hand-built rows, with no database or system clock, so
 * each edge case is an exact input and result.
 */
#include "pellum/srs/stats.h"

#include <gtest/gtest.h>

#include "srs/test_time.h"

namespace pellum::srs {
namespace {

using testing::day;

TEST(StatsTest, DayStreak) {
  const auto today = day(2026, 10, 20);
  // Dates must be listed oldest first. The count of 1 is filler, as the streak looks only at
  // dates.
  auto days = [](std::initializer_list<base::Date> ds) {
    std::vector<ReviewCalendarDay> v;
    for (auto d : ds) v.push_back({d, 1});
    return v;
  };
  // A streak may end yesterday, so a day without reviews so far does not break it. With days 16,
  // 18 and 19 and today the 20th, the gaps are 1, 1 and 2, giving 2. A newest day of the 21st
  // gives a gap of -1 and stops at once with 0.
  struct Case {
    const char* name;
    std::vector<ReviewCalendarDay> days;
    int32_t streak;
  } cases[] = {
      {.name = "no reviews", .days = {}, .streak = 0},
      {.name = "yesterday, the day before, four days ago",
       .days = days({day(2026, 10, 16), day(2026, 10, 18), day(2026, 10, 19)}),
       .streak = 2},
      {.name = "the same and today",
       .days = days({day(2026, 10, 16), day(2026, 10, 18), day(2026, 10, 19), today}),
       .streak = 3},
      {.name = "newest two days ago", .days = days({day(2026, 10, 17), day(2026, 10, 18)}), .streak = 0},
      {.name = "a day later than today", .days = days({day(2026, 10, 19), today, day(2026, 10, 21)}), .streak = 0},
      {.name = "only today", .days = days({today}), .streak = 1},
      {.name = "across a month end", .days = days({day(2026, 9, 29), day(2026, 9, 30), day(2026, 10, 1)}), .streak = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(day_streak(today, c.days), c.streak);
  }
  // The same dates gave 0 above because 1 October was 19 days back. Seen from 2 October each gap
  // is 1, even from 30 September to 1 October.
  EXPECT_EQ(day_streak(day(2026, 10, 2), days({day(2026, 9, 29), day(2026, 9, 30), day(2026, 10, 1)})), 3);
}

TEST(StatsTest, TodayFigures) {
  // Leaves out duration and session, so active time comes from the second argument alone.
  auto reviews = [](std::initializer_list<int32_t> ratings) {
    std::vector<TodayReview> v;
    for (auto r : ratings) v.push_back({.rating = r, .duration_ms = std::nullopt, .session_id = std::nullopt});
    return v;
  };
  {
    SCOPED_TRACE("no reviews");
    // Accuracy stays unset instead of dividing by zero, while session time is still reported.
    const auto t = today_figures({}, 1234);
    EXPECT_EQ(t.cards, 0);
    EXPECT_FALSE(t.accuracy.has_value());
    EXPECT_EQ(t.best_streak, 0);
    EXPECT_EQ(t.active_ms, 1234);
  }
  {
    SCOPED_TRACE("3 3 1 3 3 3");
    // The run reaches 2, drops to 0 at the wrong answer, then reaches 3.
    const auto t = today_figures(reviews({3, 3, 1, 3, 3, 3}), 0);
    EXPECT_EQ(t.cards, 6);
    EXPECT_DOUBLE_EQ(*t.accuracy, 5.0 / 6.0);
    EXPECT_EQ(t.best_streak, 3);
  }
  {
    SCOPED_TRACE("one wrong; easy counts as correct");
    EXPECT_EQ(*today_figures(reviews({1}), 0).accuracy, 0.0);
    EXPECT_EQ(today_figures(reviews({1}), 0).best_streak, 0);
    // Rating 4 is correct and 2 is not, hence one half.
    EXPECT_EQ(*today_figures(reviews({4, 2}), 0).accuracy, 0.5);
  }
  {
    SCOPED_TRACE("reviews in a session count through the session's time");
    std::vector<TodayReview> v = {{.rating = 3, .duration_ms = 4000, .session_id = std::nullopt},
                                  {.rating = 3, .duration_ms = 5000, .session_id = std::string("s1")},
                                  {.rating = 1, .duration_ms = std::nullopt, .session_id = std::nullopt}};
    // 60,000 from the session plus the loose 4,000; the 5,000 is skipped and the missing duration
    // adds nothing.
    EXPECT_EQ(today_figures(v, 60'000).active_ms, 64'000);
  }
  // Adding 5 to the largest value must stay at that value, not wrap to a negative time.
  EXPECT_EQ(
      today_figures(std::vector<TodayReview>{{.rating = 3, .duration_ms = 5, .session_id = std::nullopt}}, INT64_MAX)
          .active_ms,
      INT64_MAX);
}

}  // namespace
}  // namespace pellum::srs
