// Strict parsers of the timestamp and date texts that arrive from the API, the UI and
// stored settings. Failures carry the parser's message alone (ErrorKind::Parse):
//   "input contains invalid characters"   a character that the form does not allow
//   "premature end of input"              the text stops before the form is complete
//   "trailing input"                      something follows a complete form
//   "input is out of range"               a field outside its range (month 13, 24:00,
//                                         February 30, an instant outside years 1-9999)
// The texts "no possible date and time matching input" and "input is not enough for
// unique date and time" belong to the same family; these forms never produce them.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace base {

inline constexpr std::string_view kTimeParseInvalid = "input contains invalid characters";
inline constexpr std::string_view kTimeParseTooShort = "premature end of input";
inline constexpr std::string_view kTimeParseTooLong = "trailing input";
inline constexpr std::string_view kTimeParseOutOfRange = "input is out of range";
inline constexpr std::string_view kTimeParseImpossible = "no possible date and time matching input";
inline constexpr std::string_view kTimeParseNotEnough = "input is not enough for unique date and time";

// RFC 3339 date and time, converted to UTC:
//   YYYY-MM-DD ('T' | 't' | ' ') hh:mm:ss [.fraction] ('Z' | 'z' | ('+'|'-') hh:mm)
// The fraction has 1 or more digits; digits beyond nanoseconds are dropped. Leap
// seconds (second 60) are refused as out of range.
Result<Timestamp> parse_rfc3339(std::string_view text);

// The API's own form: as above, but the zone must be 'Z'.
Result<Timestamp> parse_api_timestamp(std::string_view text);

// A calendar day "YYYY-MM-DD" (four, two and two digits).
Result<Date> parse_date(std::string_view text);

}  // namespace base
