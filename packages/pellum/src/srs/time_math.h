// Exact differences of timestamps, truncated toward zero (no saturation over the
// years 1..9999, unlike nanosecond differences).
#pragma once

#include <cstdint>

#include "base/time.h"

namespace pellum::srs {

inline int64_t whole_seconds_between(base::Timestamp later, base::Timestamp earlier) {
  int64_t ds = later.unix_seconds() - earlier.unix_seconds();
  const int64_t dn = int64_t{later.subsec_nanos()} - int64_t{earlier.subsec_nanos()};
  if (ds > 0 && dn < 0) --ds;
  if (ds < 0 && dn > 0) ++ds;
  return ds;
}

inline int64_t whole_millis_between(base::Timestamp later, base::Timestamp earlier) {
  // |seconds| < 3.2e11, so seconds × 1000 fits; the sub-millisecond rest decides the
  // truncation toward zero.
  const int64_t ds = later.unix_seconds() - earlier.unix_seconds();
  const int64_t dn = int64_t{later.subsec_nanos()} - int64_t{earlier.subsec_nanos()};
  int64_t ms = ds * 1000 + dn / 1'000'000;
  const int64_t rest = dn % 1'000'000;
  if (ms > 0 && rest < 0) --ms;
  if (ms < 0 && rest > 0) ++ms;
  return ms;
}

}  // namespace pellum::srs
