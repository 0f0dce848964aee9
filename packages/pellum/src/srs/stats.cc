/*
 * Computes the streak and today's figures from rows already loaded, without touching a database or
 * clock; days must arrive oldest first and reviews in answer order.
 */
#include "pellum/srs/stats.h"

#include <algorithm>
#include <cstdint>

namespace pellum::srs {

int32_t day_streak(base::Date today, std::span<const ReviewCalendarDay> days) {
  int32_t streak = 0;
  int64_t previous = today.days_since_epoch();
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    const int64_t gap = previous - it->date.days_since_epoch();
    // Only the newest day may be today itself; later steps must be exactly one day, so a repeated
    // or future date stops the count.
    const int64_t lowest = streak == 0 ? 0 : 1;
    if (gap < lowest || gap > 1) break;
    ++streak;
    previous = it->date.days_since_epoch();
  }
  return streak;
}

ReviewToday today_figures(std::span<const TodayReview> reviews, int64_t session_ms) {
  ReviewToday today;
  today.cards = static_cast<int32_t>(reviews.size());
  int32_t correct = 0;
  int32_t run = 0;
  int64_t loose_ms = 0;
  for (const auto& r : reviews) {
    if (is_correct_rating(r.rating)) {
      ++correct;
      ++run;
      today.best_streak = std::max(today.best_streak, run);
    } else {
      run = 0;
    }
    if (!r.session_id && r.duration_ms) loose_ms += *r.duration_ms;
  }
  if (!reviews.empty()) today.accuracy = static_cast<double>(correct) / static_cast<double>(reviews.size());
  // Saturate rather than wrap: the session times come from the UI.
  if (__builtin_add_overflow(session_ms, loose_ms, &today.active_ms)) {
    // Addition overflows only when both operands share a sign, so the session's sign gives the
    // direction.
    today.active_ms = session_ms > 0 ? INT64_MAX : INT64_MIN;
  }
  return today;
}

}  // namespace pellum::srs
