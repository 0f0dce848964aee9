// Reading the database's timestamp column text. Written as "%F %T%.f%:z" (see
// format_db_timestamp), read leniently, trying in order:
//   1. date, ' ' or 'T', hh:mm[:ss[.fraction]], then an offset ±hh:mm: converted to UTC;
//   2. the same with 'Z' or nothing after the time (or an offset whose conversion
//      leaves the representable range): taken as UTC as written;
//   3. a Julian day number (the whole text a floating-point number x): the instant
//      (x − 2440587.5) × 86400 s after the epoch.
// The fraction has one or more digits; digits past the ninth are ignored. Anything
// else fails with "Invalid datetime {text}" (ErrorKind::Parse).
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace base {

Result<Timestamp> parse_db_timestamp(std::string_view text);

}  // namespace base
