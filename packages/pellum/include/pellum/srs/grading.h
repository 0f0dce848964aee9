// Grading one answer: the card's memory state and elapsed days, the choice between
// the again and good states, and the interval in seconds. These steps are pure; the
// stored side (model loading, the card update and review insert) builds on them.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/time.h"
#include "pellum/db/rows.h"
#include "pellum/srs/fsrs.h"

namespace pellum::srs {

// A correct answer is never due again sooner than this.
inline constexpr float kMinCorrectIntervalDays = 1.0f;

struct MemoryStateAt {
  std::optional<MemoryState> memory;
  uint32_t elapsed_days = 0;
};

// The memory state when both stability and difficulty are stored (rounded to 32-bit
// floats), else none with 0 days. Elapsed days count whole seconds since the last
// review (none, or in the future: 0) plus one hour, in whole days, so 23 hours
// already count as one day.
MemoryStateAt memory_state_of(std::optional<double> stability, std::optional<double> difficulty,
                              std::optional<base::Timestamp> last_reviewed_at, base::Timestamp now);
inline MemoryStateAt memory_state_of(const db::CardRow& card, base::Timestamp now) {
  return memory_state_of(card.stability, card.difficulty, card.last_reviewed_at, now);
}

struct GradeChoice {
  Rating rating;
  MemoryState memory;
  float interval_days;
};

// Correct: Good's state with its interval raised to at least one day (a NaN interval
// gives one day). Wrong: Again's state and interval, unchanged.
GradeChoice choose_grade(const NextStates& next, bool correct);

// round(days × 86400) with halves away from zero, saturated to the int64 range; NaN is 0.
int64_t interval_seconds(float interval_days);

// now + interval_seconds(days); fails when the result leaves the representable range.
base::Result<base::Timestamp> next_review_time(base::Timestamp now, float interval_days);

}  // namespace pellum::srs
