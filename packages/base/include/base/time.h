// Timestamps (UTC instants with nanosecond precision, years 1 to 9999), calendar
// dates, and the text forms the system stores and sends:
//   database   "%F %T%.f%:z"            2024-05-01 09:30:00.25+00:00
//   API        "%Y-%m-%dT%H:%M:%S%.fZ"  2024-05-01T09:30:00.250Z
//   settings   RFC 3339                 2024-05-01T09:30:00.250+00:00
//   log        "%Y-%m-%dT%H:%M:%S%.3f%:z" in local time
// "%.f" writes no fraction when the nanoseconds are zero, else 3, 6 or 9 digits
// (whole milliseconds, whole microseconds, else nanoseconds).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace base {

struct CivilDateTime {
  int year = 1970;  // 1..9999
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t nanos = 0;  // 0..999'999'999
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
void civil_from_days(int64_t days, int& year, int& month, int& day);
bool is_valid_civil_date(int year, int month, int day);
int days_in_month(int year, int month);

class Timestamp {
 public:
  static constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  static constexpr int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

  constexpr Timestamp() = default;  // the Unix epoch

  // nullopt when outside years 1..9999 or nanos >= 1e9.
  static std::optional<Timestamp> from_unix(int64_t seconds, uint32_t nanos = 0);
  static std::optional<Timestamp> from_unix_micros(int64_t micros);
  static std::optional<Timestamp> from_unix_millis(int64_t millis);
  static std::optional<Timestamp> from_civil(const CivilDateTime& c);
  // The system's real-time clock. Code that must be testable takes time from the
  // runtime's injectable clock instead.
  static Timestamp now_system();

  int64_t unix_seconds() const { return seconds_; }
  uint32_t subsec_nanos() const { return nanos_; }
  // Whole microseconds / milliseconds since the epoch, rounded towards negative infinity.
  int64_t unix_micros() const;
  int64_t unix_millis() const;
  CivilDateTime civil() const;  // UTC

  // Adds a signed number of nanoseconds; nullopt when the result leaves the range.
  std::optional<Timestamp> plus_nanos(int64_t nanos) const;
  std::optional<Timestamp> plus_seconds(int64_t seconds) const;
  // Truncates the fraction to whole microseconds.
  Timestamp truncated_to_micros() const;

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend constexpr bool operator==(const Timestamp&, const Timestamp&) = default;

 private:
  constexpr Timestamp(int64_t s, uint32_t n) : seconds_(s), nanos_(n) {}
  int64_t seconds_ = 0;
  uint32_t nanos_ = 0;
};

// Signed difference a - b in nanoseconds, saturating at the int64 range.
int64_t nanos_between(Timestamp a, Timestamp b);

// A calendar date ("%F", 2024-05-01), years 1..9999.
class Date {
 public:
  constexpr Date() = default;  // 1970-01-01
  static std::optional<Date> from_ymd(int year, int month, int day);
  static std::optional<Date> from_days(int64_t days_since_epoch);
  int year() const;
  int month() const;
  int day() const;
  int64_t days_since_epoch() const { return days_; }
  std::optional<Date> plus_days(int64_t n) const;
  friend constexpr auto operator<=>(const Date&, const Date&) = default;
  friend constexpr bool operator==(const Date&, const Date&) = default;

 private:
  constexpr explicit Date(int64_t d) : days_(d) {}
  int64_t days_ = 0;
};

// The fraction as "%.f" writes it: "", ".123", ".123456" or ".123456789".
std::string format_fraction_auto(uint32_t nanos);

// The longest text of the three forms below ("9999-12-31 23:59:59.999999999+00:00"), and
// the length of a date's.
inline constexpr size_t kTimestampTextMax = 35;
inline constexpr size_t kDateTextLength = 10;
// The texts of format_api_timestamp and format_date written at `out`, which has room for
// their length; they return the end of what they wrote.
char* write_api_timestamp(char* out, Timestamp t);
char* write_date(char* out, Date d);

std::string format_db_timestamp(Timestamp t);   // "%F %T%.f+00:00"
std::string format_api_timestamp(Timestamp t);  // "%Y-%m-%dT%H:%M:%S%.fZ"
std::string format_rfc3339(Timestamp t);        // "%Y-%m-%dT%H:%M:%S%.f+00:00"
std::string format_date(Date d);                // "%F"

// Local time. The process's zone comes from TZ / the system (tzset() is called once).
// The offset east of UTC, in seconds, at instant t.
int local_utc_offset_seconds(Timestamp t);
// The local calendar date at instant t.
Date local_date(Timestamp t);
// "%Y-%m-%dT%H:%M:%S%.3f%:z" in local time, the log line's form.
std::string format_local_millis(Timestamp t);
// "+hh:mm" / "-hh:mm".
std::string format_utc_offset(int offset_seconds);

}  // namespace base
