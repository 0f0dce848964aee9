/*
 * Turns stored card values into scheduler input, and the scheduler's result into a due time.
 * memory_state_of supplies the state and whole elapsed days that next_states takes, choose_grade
 * picks its Good or Again outcome, and next_review_time adds that outcome's interval, rounded to
 * seconds, to now.
 */
#include "pellum/srs/grading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "srs/time_math.h"

namespace pellum::srs {

MemoryStateAt memory_state_of(std::optional<double> stability, std::optional<double> difficulty,
                              std::optional<base::Timestamp> last_reviewed_at, base::Timestamp now) {
  if (!stability || !difficulty) return {};
  MemoryStateAt out;
  out.memory = MemoryState{static_cast<float>(*stability), static_cast<float>(*difficulty)};
  if (last_reviewed_at) {
    // Whole seconds, truncated toward zero; a review in the future counts as now.
    const int64_t seconds = std::max<int64_t>(0, whole_seconds_between(now, *last_reviewed_at));
    // The added hour lets a review 23 hours old count as a day: (82,800 + 3,600) / 86,400 = 1.
    const int64_t days = (seconds + 3600) / 86400;
    out.elapsed_days = static_cast<uint32_t>(std::min<int64_t>(days, std::numeric_limits<uint32_t>::max()));
  }
  return out;
}

GradeChoice choose_grade(const NextStates& next, bool correct) {
  if (correct) {
    float interval = next.good.interval;
    // NaN needs its own test because it compares false with the minimum.
    if (std::isnan(interval) || interval < kMinCorrectIntervalDays) interval = kMinCorrectIntervalDays;
    return {.rating = Rating::Good, .memory = next.good.memory, .interval_days = interval};
  }
  return {.rating = Rating::Again, .memory = next.again.memory, .interval_days = next.again.interval};
}

int64_t interval_seconds(float interval_days) {
  const double seconds = std::round(static_cast<double>(interval_days) * 86400.0);
  // NaN has to leave here: it would pass both range checks below and reach a cast that is
  // undefined for it.
  if (std::isnan(seconds)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (seconds >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (seconds <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(seconds);
}

base::Result<base::Timestamp> next_review_time(base::Timestamp now, float interval_days) {
  const int64_t seconds = interval_seconds(interval_days);
  // A saturated count still goes through this addition, so an interval too large to represent ends
  // as an error.
  auto t = now.plus_seconds(seconds);
  if (!t) {
    return base::fail(base::ErrorKind::InvalidArgument, "next review time out of range: {} seconds after now", seconds);
  }
  return *t;
}

}  // namespace pellum::srs
