// Test helpers: timestamps and dates from numbers.
#pragma once

#include <cstdint>

#include "base/time.h"

namespace pellum::srs::testing {

// The result is unwrapped without a check, so the numbers must form a real date and time.
inline base::Timestamp at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t nanos = 0) {
  return *base::Timestamp::from_civil(
      {.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .nanos = nanos});
}
// Unwrapped like at(): pass only dates that exist in the calendar.
inline base::Date day(int y, int mo, int d) { return *base::Date::from_ymd(y, mo, d); }
inline base::Timestamp plus(base::Timestamp t, int64_t seconds) { return *t.plus_seconds(seconds); }

}  // namespace pellum::srs::testing
