/*
 * Turns a stored datetime text into an instant by trying three readers in order: the fixed-place
 * UTC form, the general layout, then a plain number taken as a Julian day. A reader that does not
 * match yields nullopt and the next starts again from the whole text, so the single Parse error
 * comes only after the last one. The general layout runs on a cursor that answers with bool, since
 * the error names the text and not the fault.
 */
#include "base/time_parse_db.h"

#include "text_forms.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace base {
namespace {

struct Scan {
  std::string_view s;
  size_t i = 0;

  // A failed call may already have moved past some digits, so callers give up instead of trying an
  // alternative from there.
  bool digits(size_t n, int& out) {
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
      ++i;
    }
    return true;
  }
  // Moves only on a match, which lets callers probe for optional parts such as the seconds.
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool done() const { return i == s.size(); }
};

struct Parsed {
  CivilDateTime civil;
  // Empty both for a trailing Z and for no zone at all, so either reads as UTC.
  std::optional<int> offset_seconds;  // east of UTC
};

// date (' '|'T') hh:mm[:ss[.f+]] [Z | ±hh:mm], the whole text.
std::optional<Parsed> parse_layout(std::string_view text) {
  Scan sc{text};
  Parsed p;
  auto& c = p.civil;
  if (!sc.digits(4, c.year) || !sc.lit('-') || !sc.digits(2, c.month) || !sc.lit('-') || !sc.digits(2, c.day)) {
    return std::nullopt;
  }
  if (!sc.lit(' ') && !sc.lit('T')) return std::nullopt;
  if (!sc.digits(2, c.hour) || !sc.lit(':') || !sc.digits(2, c.minute)) return std::nullopt;
  if (sc.lit(':')) {
    if (!sc.digits(2, c.second)) return std::nullopt;
    if (sc.lit('.')) {
      size_t n = 0;
      uint32_t nanos = 0;
      while (sc.i < text.size() && text[sc.i] >= '0' && text[sc.i] <= '9') {
        // Digits after the ninth are consumed but dropped, not rounded.
        if (n < 9) nanos = nanos * 10 + static_cast<uint32_t>(text[sc.i] - '0');
        ++n;
        ++sc.i;
      }
      if (n == 0) return std::nullopt;
      // Scales a short fraction to nanoseconds: ".25" gives 25, then seven more factors of ten
      // make 250,000,000.
      for (size_t k = n; k < 9; ++k) nanos *= 10;
      c.nanos = nanos;
    }
  }
  if (sc.lit('Z')) {
    // Taken as UTC.
  } else if (sc.i < text.size() && (text[sc.i] == '+' || text[sc.i] == '-')) {
    int sign = text[sc.i] == '-' ? -1 : 1;
    ++sc.i;
    int oh = 0, om = 0;
    if (!sc.digits(2, oh) || !sc.lit(':') || !sc.digits(2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    p.offset_seconds = sign * (oh * 3600 + om * 60);
  }
  if (!sc.done()) return std::nullopt;
  if (c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  if (!is_valid_civil_date(c.year, c.month, c.day)) return std::nullopt;
  return p;
}

std::optional<Timestamp> julian_day(std::string_view text) {
  std::string_view t = text;
  // std::from_chars takes a minus sign but no plus, so one '+' is dropped first; "++5" is still
  // refused.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  double x = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(x)) return std::nullopt;
  // 2440587.5 is the Julian day of 1970-01-01 00:00 UTC. For 2461329.5 the difference is 20,742
  // days, or 1,792,108,800 seconds: 2026-10-16.
  double secs = (x - 2440587.5) * 86400.0;
  // Must precede the cast to int64_t, which is undefined for a double out of range. The added 1.0
  // admits fractions of the last second.
  if (!(secs >= static_cast<double>(Timestamp::kMinSeconds) &&
        secs < static_cast<double>(Timestamp::kMaxSeconds) + 1.0)) {
    return std::nullopt;
  }
  // Floor keeps the fraction non-negative before 1970: -0.25 becomes second -1 plus 750,000,000
  // ns.
  double whole = std::floor(secs);
  auto nanos = static_cast<uint32_t>(std::llround((secs - whole) * 1e9));
  int64_t s = static_cast<int64_t>(whole);
  // from_unix refuses a full 1,000,000,000 ns, so a fraction rounded up that far is carried into
  // the seconds.
  if (nanos >= 1'000'000'000u) {
    nanos -= 1'000'000'000u;
    ++s;
  }
  return Timestamp::from_unix(s, nanos);
}

// The form this system writes, "YYYY-MM-DD hh:mm:ss[.f+]+00:00", read at fixed
// positions; nullopt for any other text (the general layout then decides). It accepts
// only texts the general layout reads to the same instant.
std::optional<Timestamp> written_form(std::string_view t) {
  constexpr std::string_view kUtc = "+00:00";
  // 25 is the 19 characters up to the seconds plus the six of the suffix.
  if (t.size() < 25 || !t.ends_with(kUtc)) return std::nullopt;
  return detail::read_fixed_date_time(t, t.size() - kUtc.size(), false);
}

}  // namespace

Result<Timestamp> parse_db_timestamp(std::string_view text) {
  if (auto t = written_form(text)) return *t;
  if (auto p = parse_layout(text)) {
    if (auto naive = Timestamp::from_civil(p->civil)) {
      if (p->offset_seconds) {
        // East is positive, so the offset is subtracted: 18:30+09:00 becomes 09:30. If the result
        // leaves the supported range, the unshifted time is returned below.
        if (auto utc = naive->plus_seconds(-*p->offset_seconds)) return *utc;
      }
      return *naive;
    }
  }
  if (auto jd = julian_day(text)) return *jd;
  return fail(ErrorKind::Parse, "Invalid datetime {}", text);
}

}  // namespace base
