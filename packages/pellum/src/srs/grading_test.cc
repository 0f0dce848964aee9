/*
 * Checks the path from stored card values to a due time, mostly with tables of boundary cases
 * around one fixed instant. The first test covers the scheduler's input, the second feeds
 * hand-made outcomes through choose_grade and next_review_time, and the last runs the real
 * scheduler with default parameters between those two ends. Expected times are written as whole
 * seconds from now, so a rounding slip of one second fails.
 */
#include "pellum/srs/grading.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "srs/test_time.h"

namespace pellum::srs {
namespace {

using testing::at;
using testing::plus;

// The rows sit on both sides of each day boundary, which the added hour moves to 23 hours past a
// whole number of days: 82,799 + 3,600 = 86,399 is still 0 days, while 169,200 + 3,600 = 172,800
// is exactly 2.
TEST(GradingTest, MemoryStateAndElapsedDays) {
  const auto now = at(2026, 10, 20, 12);
  // The first two rows have a last review 90,000 s back, which would count as one day. Expecting 0
  // shows that the elapsed time is dropped when either half of the memory state is missing.
  struct Case {
    const char* name;
    std::optional<double> s, d;
    std::optional<base::Timestamp> last;
    bool has_memory;
    uint32_t days;
  } cases[] = {
      {.name = "never reviewed, last review ignored",
       .s = std::nullopt,
       .d = std::nullopt,
       .last = plus(now, -90'000),
       .has_memory = false,
       .days = 0},
      {.name = "stability without difficulty",
       .s = 3.0,
       .d = std::nullopt,
       .last = plus(now, -90'000),
       .has_memory = false,
       .days = 0},
      {.name = "memory state, no last review", .s = 3.0, .d = 5.0, .last = std::nullopt, .has_memory = true, .days = 0},
      {.name = "82,799 s ago", .s = 3.0, .d = 5.0, .last = plus(now, -82'799), .has_memory = true, .days = 0},
      {.name = "82,800 s ago counts as a day",
       .s = 3.0,
       .d = 5.0,
       .last = plus(now, -82'800),
       .has_memory = true,
       .days = 1},
      {.name = "169,199 s ago", .s = 3.0, .d = 5.0, .last = plus(now, -169'199), .has_memory = true, .days = 1},
      {.name = "169,200 s ago", .s = 3.0, .d = 5.0, .last = plus(now, -169'200), .has_memory = true, .days = 2},
      {.name = "in the future", .s = 3.0, .d = 5.0, .last = plus(now, 5'000'000), .has_memory = true, .days = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = memory_state_of(c.s, c.d, c.last, now);
    EXPECT_EQ(m.memory.has_value(), c.has_memory);
    EXPECT_EQ(m.elapsed_days, c.days);
  }
  // Fractions of a second are truncated: 82,799.9 s is still 0 days.
  EXPECT_EQ(memory_state_of(3.0, 5.0, *plus(now, -82'800).plus_nanos(100'000'000), now).elapsed_days, 0u);
  // Stored 64-bit values are rounded to 32 bits.
  EXPECT_EQ(memory_state_of(0.1, 5.0, std::nullopt, now).memory->stability, 0.1f);
}

TEST(GradingTest, ChoiceAndIntervalBoundaries) {
  const auto now = at(2026, 10, 20, 12);
  // Again and Good get different memory states so that the checks below can tell which outcome was
  // picked. Hard and easy stay unset because choose_grade does not read them.
  auto next_with = [](float again, float good) {
    NextStates n;
    n.again = {{0.2f, 7.0f}, again};
    n.good = {{2.3f, 3.0f}, good};
    return n;
  };
  struct Case {
    const char* name;
    bool correct;
    float again, good;
    int64_t seconds;
  } cases[] = {
      {.name = "correct, good 0.3 days raised to one day",
       .correct = true,
       .again = 0.3f,
       .good = 0.3f,
       .seconds = 86'400},
      {.name = "correct, good NaN gives one day",
       .correct = true,
       .again = 0.3f,
       .good = std::nanf(""),
       .seconds = 86'400},
      {.name = "correct, good 2.5 days kept", .correct = true, .again = 0.3f, .good = 2.5f, .seconds = 216'000},
      {.name = "wrong, again 0.3 days kept", .correct = false, .again = 0.3f, .good = 5.0f, .seconds = 25'920},
      {.name = "wrong, again 0 is due now", .correct = false, .again = 0.0f, .good = 5.0f, .seconds = 0},
      {.name = "wrong, again NaN is due now", .correct = false, .again = std::nanf(""), .good = 5.0f, .seconds = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto choice = choose_grade(next_with(c.again, c.good), c.correct);
    EXPECT_EQ(choice.rating, c.correct ? Rating::Good : Rating::Again);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(choice.memory, c.correct ? (MemoryState{2.3f, 3.0f}) : (MemoryState{0.2f, 7.0f}));
    // For a wrong answer a NaN interval gets this far unchanged and becomes 0 seconds in
    // interval_seconds, hence due now.
    auto due = next_review_time(now, choice.interval_days);
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(*due, plus(now, c.seconds));
  }
  // Halves round away from zero; huge values saturate and then fail to be added.
  EXPECT_EQ(interval_seconds(0.5f / 86400.0f * 3.0f), 2);  // 1.5 s -> 2
  // -1.5 s gives -2; adding a half and flooring would give -1.
  EXPECT_EQ(interval_seconds(-0.5f / 86400.0f * 3.0f), -2);
  EXPECT_EQ(interval_seconds(std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(interval_seconds(-std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::min());
  // 1e20 days is about 8.6e24 seconds, beyond the 64-bit range of about 9.2e18, so a finite
  // interval saturates too.
  EXPECT_FALSE(next_review_time(now, 1e20f).has_value());
  EXPECT_FALSE(next_review_time(now, std::numeric_limits<float>::infinity()).has_value());
}

TEST(GradingTest, DefaultSchedulerEndToEndForANewCard) {
  const auto now = at(2026, 10, 20, 12);
  // With nothing stored there is no memory state, so next_states takes its new-card branch.
  const auto m = memory_state_of(std::nullopt, std::nullopt, std::nullopt, now);
  auto next = Fsrs::open(kDefaultFsrsParameters).value().next_states(m.memory, kDesiredRetention, m.elapsed_days);
  ASSERT_TRUE(next.has_value());
  // New card: Good gives the initial stability 2.3065 days, Again 0.212 days.
  EXPECT_EQ(*next_review_time(now, choose_grade(*next, true).interval_days), plus(now, 199'282));
  // 2.3065 × 86,400 = 199,281.6 rounds to the 199,282 above, and 0.212 × 86,400 = 18,316.8 to
  // 18,317. The second stays under a day because the one-day minimum applies to correct answers
  // alone.
  EXPECT_EQ(*next_review_time(now, choose_grade(*next, false).interval_days), plus(now, 18'317));
}

}  // namespace
}  // namespace pellum::srs
