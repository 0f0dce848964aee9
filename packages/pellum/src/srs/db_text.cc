/*
 * Turns fixed-position date and timestamp text into base values, and returns a Parse error quoting
 * the text when the layout or a number does not fit. The timestamp parser hands its first ten
 * characters to the date parser, checks the clock by position, then moves an index over an
 * optional fraction and a required zone. That index must finish exactly at the end of the text.
 * The zone's offset then shifts the result to UTC.
 */
#include "srs/db_text.h"

#include <cstdint>

namespace pellum::srs::detail {
namespace {

// Writes out only when all n characters are digits, so a sign or a space fails and leaves out as
// it was.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

base::Error bad(std::string_view what, std::string_view text) {
  return base::Error::make(base::ErrorKind::Parse, "invalid stored {} {:?}", what, text);
}

}  // namespace

base::Result<base::Date> parse_db_date(std::string_view text) {
  int y, m, d;
  // The length test must come first, since the indexing after it needs ten characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, y) ||
      !digits(text, 5, 2, m) || !digits(text, 8, 2, d)) {
    return std::unexpected(bad("date", text));
  }
  auto date = base::Date::from_ymd(y, m, d);
  if (!date) return std::unexpected(bad("date", text));
  return *date;
}

base::Result<base::Timestamp> parse_db_timestamp(std::string_view text) {
  base::CivilDateTime c;
  if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T')) return std::unexpected(bad("timestamp", text));
  auto date = parse_db_date(text.substr(0, 10));
  if (!date) return std::unexpected(bad("timestamp", text));
  c.year = date->year();
  c.month = date->month();
  c.day = date->day();
  if (text[13] != ':' || text[16] != ':' || !digits(text, 11, 2, c.hour) || !digits(text, 14, 2, c.minute) ||
      !digits(text, 17, 2, c.second) || c.hour > 23 || c.minute > 59 || c.second > 59) {
    return std::unexpected(bad("timestamp", text));
  }
  size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    ++i;
    uint32_t nanos = 0;
    int n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits past the ninth are counted but dropped, which truncates the fraction and keeps
      // nanos within 32 bits.
      if (n < 9) nanos = nanos * 10 + static_cast<uint32_t>(text[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return std::unexpected(bad("timestamp", text));
    // Scales to nine places: .25 gives 25 with n = 2, and seven tens make it 250,000,000.
    for (int k = n; k < 9; ++k) nanos *= 10;
    c.nanos = nanos;
  }
  int64_t offset = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i + 6 == text.size() && (text[i] == '+' || text[i] == '-') && text[i + 3] == ':') {
    int oh, om;
    if (!digits(text, i + 1, 2, oh) || !digits(text, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::unexpected(bad("timestamp", text));
    }
    // +02:00 gives 7200, and subtracting it below turns 12:00 local into 10:00 UTC.
    offset = (oh * 60 + om) * 60 * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::unexpected(bad("timestamp", text));
  }
  if (i != text.size()) return std::unexpected(bad("timestamp", text));
  auto local = base::Timestamp::from_civil(c);
  if (!local) return std::unexpected(bad("timestamp", text));
  auto utc = local->plus_seconds(-offset);
  if (!utc) return std::unexpected(bad("timestamp", text));
  return *utc;
}

}  // namespace pellum::srs::detail
