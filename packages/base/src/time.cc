/*
 * Converts between instants, calendar dates and text, where an instant is whole seconds since 1970
 * plus the nanoseconds within that second. Timestamps and dates share the two day-count
 * conversions, and splits use floor_div so that remainders stay non-negative before 1970. The
 * factories returning an optional check ranges, and the fixed-place writers rely on this, checking
 * nothing themselves. Local-time functions obtain the offset for the instant from the C library,
 * then run the same arithmetic on the shifted seconds.
 */
#include "base/time.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Rounds down where C++ division rounds toward zero. Second -1 thus falls on day -1 with 86399
// seconds left over, which is 23:59:59 on 1969-12-31, rather than on day 0 with a negative time.
// The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// POSIX does not require localtime_r to read the time zone settings itself, so they are loaded
// once before its first use here, even with several threads calling.
void ensure_tzset() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

// The text forms are written at fixed places, two digits at a time: timestamps are
// written for every card of a review queue and every row bound to a statement.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Needs v below 100, since it indexes the table directly: 37 copies the two bytes at offset 74.
// Returns the place after them, so that calls chain.
char* two_digits(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

// "YYYY-MM-DD"; years 0..9999.
char* write_ymd(char* p, int year, int month, int day) {
  p = two_digits(p, static_cast<unsigned>(year) / 100);
  p = two_digits(p, static_cast<unsigned>(year) % 100);
  *p++ = '-';
  p = two_digits(p, static_cast<unsigned>(month));
  *p++ = '-';
  return two_digits(p, static_cast<unsigned>(day));
}

// "%.f": nothing, or '.' and 3, 6 or 9 digits.
char* write_fraction(char* p, uint32_t nanos) {
  if (nanos == 0) return p;
  // Picks the shortest of the three widths that loses nothing: 120,000,000 gives ".120", 1,000
  // gives ".000001", and 1,500 needs all nine digits, ".000001500".
  int digits = 9;
  if (nanos % 1'000'000 == 0) {
    nanos /= 1'000'000;
    digits = 3;
  } else if (nanos % 1000 == 0) {
    nanos /= 1000;
    digits = 6;
  }
  *p++ = '.';
  // Filling from the right writes the leading zeros as well, so 5 milliseconds become "005".
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  return p + digits;
}

char* write_utc(char* p, Timestamp t, char date_time_sep, std::string_view zone) {
  const int64_t days = floor_div(t.unix_seconds(), 86400);
  const auto secs = static_cast<unsigned>(t.unix_seconds() - days * 86400);
  int y, m, d;
  civil_from_days(days, y, m, d);
  p = write_ymd(p, y, m, d);
  *p++ = date_time_sep;
  p = two_digits(p, secs / 3600);
  *p++ = ':';
  p = two_digits(p, secs / 60 % 60);
  *p++ = ':';
  p = two_digits(p, secs % 60);
  p = write_fraction(p, t.subsec_nanos());
  std::memcpy(p, zone.data(), zone.size());
  return p + zone.size();
}

std::string format_utc(Timestamp t, char date_time_sep, std::string_view zone) {
  // The longest text built here takes 35 bytes: 10 for the date, 1 separator, 8 for the time, 10
  // for a full fraction and 6 for "+00:00". The buffer constant must cover that.
  char buf[kTimestampTextMax];
  return std::string(buf, write_utc(buf, t, date_time_sep, zone));
}

}  // namespace

// Howard Hinnant's civil-date algorithms (proleptic Gregorian, any int64 day count
// that fits).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 306 for January.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4,
  // year 369 of the era and day 306, so doe is 135080, and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections remove leap days so that dividing by 365 cannot spill into the next year. On
  // the era's last day, 146096 - 100 + 4 - 1 is 145999, giving year 399; without the final term it
  // would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the following civil year, undoing the shift in
  // days_from_civil.
  year = static_cast<int>(y + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for an impossible month means that no day number can fit it.
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

bool is_valid_civil_date(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

std::optional<Timestamp> Timestamp::from_unix(int64_t seconds, uint32_t nanos) {
  if (nanos >= kNanosPerSecond || seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  return Timestamp(seconds, nanos);
}

std::optional<Timestamp> Timestamp::from_unix_micros(int64_t micros) {
  int64_t s = floor_div(micros, 1'000'000);
  // Non-negative because of the floor: -1 microsecond becomes second -1 with 999,999 left over, so
  // the cast to unsigned keeps its value.
  int64_t rem = micros - s * 1'000'000;
  return from_unix(s, static_cast<uint32_t>(rem * 1000));
}

std::optional<Timestamp> Timestamp::from_unix_millis(int64_t millis) {
  int64_t s = floor_div(millis, 1000);
  int64_t rem = millis - s * 1000;
  return from_unix(s, static_cast<uint32_t>(rem * 1'000'000));
}

std::optional<Timestamp> Timestamp::from_civil(const CivilDateTime& c) {
  // Second 60 is refused, so a leap second has no representation here.
  if (!is_valid_civil_date(c.year, c.month, c.day) || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
      c.second < 0 || c.second > 59 || c.nanos >= kNanosPerSecond) {
    return std::nullopt;
  }
  int64_t days = days_from_civil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  return from_unix(days * 86400 + c.hour * 3600 + c.minute * 60 + c.second, c.nanos);
}

Timestamp Timestamp::now_system() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t s = floor_div(ns, kNanosPerSecond);
  // Skips the range check: a 64-bit nanosecond count reaches only about 292 years either side of
  // 1970, well within years 1 to 9999.
  return Timestamp(s, static_cast<uint32_t>(ns - s * kNanosPerSecond));
}

// Since the nanoseconds are never negative, dropping digits rounds to the earlier unit, before
// 1970 too.
int64_t Timestamp::unix_micros() const { return seconds_ * 1'000'000 + nanos_ / 1000; }
int64_t Timestamp::unix_millis() const { return seconds_ * 1000 + nanos_ / 1'000'000; }

CivilDateTime Timestamp::civil() const {
  CivilDateTime c;
  int64_t days = floor_div(seconds_, 86400);
  int64_t secs = seconds_ - days * 86400;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = nanos_;
  return c;
}

std::optional<Timestamp> Timestamp::plus_nanos(int64_t nanos) const {
  int64_t ds = floor_div(nanos, kNanosPerSecond);
  int64_t dn = nanos - ds * kNanosPerSecond;
  int64_t n = nanos_ + dn;
  int64_t s = seconds_ + ds;  // |ds| <= 9.3e9: no overflow near the valid range
  // Both parts are below one second, so a single carry is enough.
  if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    ++s;
  }
  return from_unix(s, static_cast<uint32_t>(n));
}

std::optional<Timestamp> Timestamp::plus_seconds(int64_t seconds) const {
  // Tested before the addition so that it cannot overflow. A step longer than the whole range
  // could not end inside it from any start.
  if (seconds > kMaxSeconds - kMinSeconds || seconds < kMinSeconds - kMaxSeconds) return std::nullopt;
  return from_unix(seconds_ + seconds, nanos_);
}

Timestamp Timestamp::truncated_to_micros() const { return Timestamp(seconds_, nanos_ / 1000 * 1000); }

int64_t nanos_between(Timestamp a, Timestamp b) {
  // Seconds differ by at most ~3.2e11 over years 1..9999, so the seconds part alone
  // may overflow int64 nanoseconds; saturate instead.
  const int64_t ds = a.unix_seconds() - b.unix_seconds();
  const int64_t dn = static_cast<int64_t>(a.subsec_nanos()) - static_cast<int64_t>(b.subsec_nanos());
  // One second is held back for the nanosecond difference, which is always smaller than that, so
  // the final sum cannot overflow.
  constexpr int64_t kLimit = INT64_MAX / kNanosPerSecond - 1;
  if (ds > kLimit) return INT64_MAX;
  if (ds < -kLimit) return INT64_MIN;
  return ds * kNanosPerSecond + dn;
}

std::optional<Date> Date::from_ymd(int year, int month, int day) {
  if (!is_valid_civil_date(year, month, day)) return std::nullopt;
  return Date(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

std::optional<Date> Date::from_days(int64_t days) {
  constexpr int64_t kMin = -719162;  // 0001-01-01
  constexpr int64_t kMax = 2932896;  // 9999-12-31
  if (days < kMin || days > kMax) return std::nullopt;
  return Date(days);
}

int Date::year() const {
  int y, m, d;
  civil_from_days(days_, y, m, d);
  return y;
}
int Date::month() const {
  int y, m, d;
  civil_from_days(days_, y, m, d);
  return m;
}
int Date::day() const {
  int y, m, d;
  civil_from_days(days_, y, m, d);
  return d;
}

std::optional<Date> Date::plus_days(int64_t n) const {
  // The whole range spans 3,652,058 days, so this bound refuses no step that could succeed and
  // keeps the sum from overflowing.
  if (n > 4'000'000 || n < -4'000'000) return std::nullopt;
  return from_days(days_ + n);
}

std::string format_fraction_auto(uint32_t nanos) {
  char buf[10];
  return std::string(buf, write_fraction(buf, nanos));
}

char* write_api_timestamp(char* out, Timestamp t) { return write_utc(out, t, 'T', "Z"); }
char* write_date(char* out, Date d) {
  int y, m, day;
  civil_from_days(d.days_since_epoch(), y, m, day);
  return write_ymd(out, y, m, day);
}

std::string format_db_timestamp(Timestamp t) { return format_utc(t, ' ', "+00:00"); }
std::string format_api_timestamp(Timestamp t) { return format_utc(t, 'T', "Z"); }
std::string format_rfc3339(Timestamp t) { return format_utc(t, 'T', "+00:00"); }

std::string format_date(Date d) {
  char buf[kDateTextLength];
  return std::string(buf, write_date(buf, d));
}

int local_utc_offset_seconds(Timestamp t) {
  ensure_tzset();
  time_t tt = static_cast<time_t>(t.unix_seconds());
  struct tm tm_local{};
  // With no local time available, the offset falls back to 0, which is UTC.
  if (localtime_r(&tt, &tm_local) == nullptr) return 0;
  return static_cast<int>(tm_local.tm_gmtoff);
}

Date local_date(Timestamp t) {
  int64_t local = t.unix_seconds() + local_utc_offset_seconds(t);
  int64_t days = floor_div(local, 86400);
  if (auto d = Date::from_days(days)) return *d;
  // The offset can push an instant near either end out of the range of Date, so the result is
  // clamped to the first or last day.
  return days < 0 ? *Date::from_days(-719162) : *Date::from_days(2932896);
}

std::string format_utc_offset(int offset_seconds) {
  char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is split off first so that the divisions work on a positive number: -12600 gives
  // "-03:30". Odd seconds in an offset are dropped.
  int abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{}{:02}:{:02}", sign, abs / 3600, abs / 60 % 60);
}

std::string format_local_millis(Timestamp t) {
  int offset = local_utc_offset_seconds(t);
  int64_t local = t.unix_seconds() + offset;
  int64_t days = floor_div(local, 86400);
  int64_t secs = local - days * 86400;
  int y, m, d;
  civil_from_days(days, y, m, d);
  // The local date is not clamped here. The year's width of four is a minimum, so a shift into
  // year 10000 prints five digits, which write_ymd has no room for.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", y, m, d, secs / 3600, secs / 60 % 60, secs % 60,
                     t.subsec_nanos() / 1'000'000, format_utc_offset(offset));
}

}  // namespace base
