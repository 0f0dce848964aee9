#include "base/time_parse.h"

#include "text_forms.h"

#include <bit>
#include <cstring>
#include <optional>

namespace base {
namespace {

// A cursor over the text; every step either consumes what it expects or reports which
// of the parser's failures applies at this point.
struct Cursor {
  std::string_view s;
  size_t i = 0;

  bool at_end() const { return i >= s.size(); }

  // Exactly n decimal digits.
  std::optional<std::string_view> digits(size_t n, int& out) {
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (at_end()) return kTimeParseTooShort;
      char c = s[i];
      if (c < '0' || c > '9') return kTimeParseInvalid;
      out = out * 10 + (c - '0');
      ++i;
    }
    return std::nullopt;
  }

  std::optional<std::string_view> literal(char want) {
    if (at_end()) return kTimeParseTooShort;
    if (s[i] != want) return kTimeParseInvalid;
    ++i;
    return std::nullopt;
  }
};

#define KELVA_TP_STEP(expr)                                        \
  do {                                                             \
    if (auto kelva_tp_e_ = (expr)) return fail_with(*kelva_tp_e_); \
  } while (0)

std::unexpected<Error> fail_with(std::string_view message) {
  return fail(Error(ErrorKind::Parse, std::string(message)));
}

// Reads "YYYY-MM-DD" and checks the day exists.
Result<Date> read_date(Cursor& c) {
  int y, m, d;
  KELVA_TP_STEP(c.digits(4, y));
  KELVA_TP_STEP(c.literal('-'));
  KELVA_TP_STEP(c.digits(2, m));
  if (m < 1 || m > 12) return fail_with(kTimeParseOutOfRange);
  KELVA_TP_STEP(c.literal('-'));
  KELVA_TP_STEP(c.digits(2, d));
  auto date = Date::from_ymd(y, m, d);
  if (!date) return fail_with(kTimeParseOutOfRange);
  return *date;
}

}  // namespace

namespace {

// Eight bytes as one word, the first in the lowest byte.
uint64_t load_le(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;

// The word whose bytes are the text's (at most eight), the first in the lowest byte.
constexpr uint64_t word_of(std::string_view s) {
  uint64_t w = 0;
  for (size_t i = s.size(); i-- > 0;) w = w << 8 | static_cast<uint8_t>(s[i]);
  return w;
}

// The high bit of each byte of x that is above 9 (bytes of x hold one value each).
constexpr uint64_t above_nine(uint64_t x) { return (x | (x + kOnes * 0x76)) & kOnes * 0x80; }

// Each even byte 2k of the result: 10 * byte 2k + byte 2k+1 of x (bytes of x at most 9).
constexpr uint64_t digit_pairs(uint64_t x) { return x * 10 + (x >> 8); }

// The eight digit values of x (the first in the lowest byte) as one number.
constexpr uint32_t eight_digits(uint64_t x) {
  constexpr uint64_t kLanes = 0x000000FF000000FFULL;
  const uint64_t p = digit_pairs(x);
  // Lane 0 gathers pairs 0 and 1 as 100 * p0 + p1 (then discarded), lane 1 the whole:
  // 10^6 * p0 + 10^4 * p1 + 100 * p2 + p3.
  const uint64_t even = (p & kLanes) * (100 + (1000000ULL << 32));
  const uint64_t odd = ((p >> 16) & kLanes) * (1 + (10000ULL << 32));
  return static_cast<uint32_t>((even + odd) >> 32);
}

// The days since 1970-01-01 of a date of years 0..9999 in `days`; false when the date
// does not exist. The arithmetic of is_valid_civil_date and days_from_civil for these
// years only, where nothing is negative, so that it stays a few multiplications.
inline bool epoch_days(unsigned year, unsigned month, unsigned day, int64_t& days) {
  static constexpr uint8_t kMonthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The days before each month in a year that starts on 1 March.
  static constexpr uint16_t kBefore[13] = {0, 306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
  if (year == 0 || month - 1 > 11 || day == 0 || day > kMonthDays[month]) return false;
  if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return false;
  const unsigned y = year - (month <= 2);
  days = int64_t{365} * y + y / 4 - y / 100 + y / 400 + kBefore[month] + day - 1 - 719468;
  return true;
}

}  // namespace

// Three words hold the fields; xor with the form's own bytes turns each digit into its
// value and each punctuation byte into zero, so that one test covers every place.
Timestamp detail::read_fixed_date_time_at(const char* p, size_t n, bool any_separator, size_t& length) {
  length = 0;
  if (n < kFixedDateTimeReadable) return {};
  const char sep = p[10];
  if (sep != ' ' && !(any_separator && (sep == 'T' || sep == 't'))) return {};
  constexpr uint64_t kSepByte = 0xFFULL << 16;  // place 10 in the second word
  const uint64_t x0 = load_le(p) ^ word_of("0000-00-");
  const uint64_t x1 = (load_le(p + 8) | kSepByte) ^ (word_of("00T00:00") | kSepByte);
  const uint64_t x2 = (load_le(p + 16) & 0xFFFFFF) ^ word_of(":00");
  constexpr uint64_t kPunct0 = 0xFFULL << 32 | 0xFFULL << 56, kPunct1 = 0xFFULL << 40, kPunct2 = 0xFF;
  if (above_nine(x0) | above_nine(x1) | above_nine(x2) | (x0 & kPunct0) | (x1 & kPunct1) | (x2 & kPunct2)) return {};
  const uint64_t p0 = digit_pairs(x0), p1 = digit_pairs(x1), p2 = digit_pairs(x2);
  const auto year = static_cast<unsigned>((p0 & 0xFF) * 100 + (p0 >> 16 & 0xFF));
  const auto month = static_cast<unsigned>(p0 >> 40 & 0xFF), day = static_cast<unsigned>(p1 & 0xFF);
  const auto hour = static_cast<int>(p1 >> 24 & 0xFF), minute = static_cast<int>(p1 >> 48 & 0xFF);
  const auto second = static_cast<int>(p2 >> 8 & 0xFF);
  size_t len = 19;
  uint32_t nanos = 0;
  if (p[19] == '.') {
    // Up to nine digits: the first eight from one word, the ninth on its own.
    const uint64_t x = load_le(p + 20) ^ kOnes * '0';
    const uint64_t stop = above_nine(x);
    const size_t digits = stop ? static_cast<size_t>(std::countr_zero(stop)) / 8 : 8;
    if (digits == 0) return {};
    const uint64_t kept = digits == 8 ? x : x & ((uint64_t{1} << (8 * digits)) - 1);
    nanos = eight_digits(kept) * 10;  // the missing places count as zeros
    len = 20 + digits;
    if (digits == 8) {
      const unsigned ninth = static_cast<unsigned char>(p[28]) - static_cast<unsigned>('0');
      if (ninth <= 9) {
        if (static_cast<unsigned>(static_cast<unsigned char>(p[29]) - '0') <= 9) return {};  // beyond nanoseconds
        nanos += ninth;
        len = 29;
      }
    }
  }
  int64_t days;
  if (!epoch_days(year, month, day, days) || hour > 23 || minute > 59 || second > 59) return {};
  const auto t = Timestamp::from_unix(days * 86400 + hour * 3600 + minute * 60 + second, nanos);
  if (!t) return {};
  length = len;
  return *t;
}

std::optional<Timestamp> detail::read_fixed_date_time(std::string_view t, size_t end, bool any_separator) {
  // The text, padded with zero bytes (which end every field) to the length read.
  char padded[kFixedDateTimeReadable] = {};
  if (end < 19 || end > t.size() || end > kFixedDateTimeMax) return std::nullopt;
  std::memcpy(padded, t.data(), end);
  size_t length;
  const Timestamp out = read_fixed_date_time_at(padded, sizeof padded, any_separator, length);
  if (length != end) return std::nullopt;
  return out;
}

// The fields of the usual form are read at fixed places; any other text gets its
// verdict (and fault) from the cursor reading below.
std::optional<Timestamp> detail::read_usual_timestamp(std::string_view t) {
  const size_t n = t.size();
  if (n < 20 || (t[n - 1] != 'Z' && t[n - 1] != 'z')) return std::nullopt;
  return read_fixed_date_time(t, n - 1, true);
}

namespace {

Result<Timestamp> read_date_time(std::string_view text, bool z_only) {
  if (auto t = detail::read_usual_timestamp(text)) return *t;
  Cursor c{text};
  Date date = TRY(read_date(c));
  if (c.at_end()) return fail_with(kTimeParseTooShort);
  char sep = c.s[c.i];
  if (sep != 'T' && sep != 't' && sep != ' ') return fail_with(kTimeParseInvalid);
  ++c.i;
  int hh, mm, ss;
  KELVA_TP_STEP(c.digits(2, hh));
  if (hh > 23) return fail_with(kTimeParseOutOfRange);
  KELVA_TP_STEP(c.literal(':'));
  KELVA_TP_STEP(c.digits(2, mm));
  if (mm > 59) return fail_with(kTimeParseOutOfRange);
  KELVA_TP_STEP(c.literal(':'));
  KELVA_TP_STEP(c.digits(2, ss));
  if (ss > 59) return fail_with(kTimeParseOutOfRange);
  uint32_t nanos = 0;
  if (!c.at_end() && c.s[c.i] == '.') {
    ++c.i;
    size_t n = 0;
    while (!c.at_end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<uint32_t>(c.s[c.i] - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return fail_with(c.at_end() ? kTimeParseTooShort : kTimeParseInvalid);
    for (size_t k = n; k < 9; ++k) nanos *= 10;
  }
  if (c.at_end()) return fail_with(kTimeParseTooShort);
  int offset_seconds = 0;
  char z = c.s[c.i];
  if (z == 'Z' || z == 'z') {
    ++c.i;
  } else if (!z_only && (z == '+' || z == '-')) {
    ++c.i;
    int oh, om;
    KELVA_TP_STEP(c.digits(2, oh));
    KELVA_TP_STEP(c.literal(':'));
    KELVA_TP_STEP(c.digits(2, om));
    if (oh > 23 || om > 59) return fail_with(kTimeParseOutOfRange);
    offset_seconds = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
  } else {
    return fail_with(kTimeParseInvalid);
  }
  if (!c.at_end()) return fail_with(kTimeParseTooLong);
  int64_t local = date.days_since_epoch() * 86400 + hh * 3600 + mm * 60 + ss;
  auto t = Timestamp::from_unix(local - offset_seconds, nanos);
  if (!t) return fail_with(kTimeParseOutOfRange);
  return *t;
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) { return read_date_time(text, false); }

Result<Timestamp> parse_api_timestamp(std::string_view text) { return read_date_time(text, true); }

Result<Date> parse_date(std::string_view text) {
  Cursor c{text};
  Date d = TRY(read_date(c));
  if (!c.at_end()) return fail_with(kTimeParseTooLong);
  return d;
}

}  // namespace base
