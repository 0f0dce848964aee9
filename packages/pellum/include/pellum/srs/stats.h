// Review statistics as pure steps over the rows the statistics queries return.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/time.h"
#include "pellum/models/ui_results.h"

namespace pellum::srs {

using models::ReviewCalendarDay;
using models::ReviewToday;

struct TodayReview {
  int32_t rating = 0;
  std::optional<int32_t> duration_ms;
  std::optional<std::string> session_id;
};

// A review is correct when rated Good or Easy.
inline bool is_correct_rating(int32_t rating) { return rating >= 3; }

// Consecutive review days ending today or yesterday; `days` ascending by date. A day
// later than today ends the count at once (the streak is then 0).
int32_t day_streak(base::Date today, std::span<const ReviewCalendarDay> days);

// Today's figures from today's reviews in review order and the active time of the
// sessions started today; reviews inside a session count through the session's time.
ReviewToday today_figures(std::span<const TodayReview> reviews, int64_t session_ms);

}  // namespace pellum::srs
