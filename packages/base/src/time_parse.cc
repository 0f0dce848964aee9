#include "base/time_parse.h"

#include "text_forms.h"

#include <algorithm>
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

#define KELVA_TP_STEP(expr)                                       \
  do {                                                            \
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

std::optional<Timestamp> detail::read_fixed_date_time(std::string_view t, size_t end, bool any_separator) {
  if (end < 19 || end > t.size()) return std::nullopt;
  bool bad = false;
  auto digit = [&](size_t i) {
    const unsigned v = static_cast<unsigned char>(t[i]) - static_cast<unsigned>('0');
    bad |= v > 9;
    return static_cast<int>(v);
  };
  auto two = [&](size_t i) { return digit(i) * 10 + digit(i + 1); };
  const int y = two(0) * 100 + two(2), mo = two(5), d = two(8), hh = two(11), mm = two(14), ss = two(17);
  const char sep = t[10];
  bad |= t[4] != '-' || t[7] != '-' || (sep != ' ' && !(any_separator && (sep == 'T' || sep == 't'))) ||
         t[13] != ':' || t[16] != ':';
  uint32_t nanos = 0;
  if (end > 19) {
    bad |= t[19] != '.' || end == 20;
    for (size_t i = 20; i < end; ++i) {
      const uint32_t v = static_cast<uint32_t>(digit(i));
      if (i < 29) nanos = nanos * 10 + v;
    }
    for (size_t k = std::min<size_t>(end - 20, 9); k < 9; ++k) nanos *= 10;
  }
  if (bad || mo < 1 || mo > 12 || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  const auto date = Date::from_ymd(y, mo, d);
  if (!date) return std::nullopt;
  return Timestamp::from_unix(date->days_since_epoch() * 86400 + hh * 3600 + mm * 60 + ss, nanos);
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
