/*
 * Reads JSON text in place through one cursor that the readers share. peek skips whitespace and
 * shows the next byte without taking it; a reader then consumes its value and leaves the cursor
 * just after it. Integers, UUIDs, timestamps and variant names are first tried in their usual
 * spelling directly on the input, and a miss leaves the value unread for the general path, which
 * also words the errors. Strings with escapes are decoded into a shared scratch buffer, so a
 * returned view must be used before the next string is decoded.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/time_parse.h"
#include "base/utf8.h"
#include "json_reader_texts.h"
#include "text_forms.h"

namespace base::json {

using detail::is_digit;
using detail::kEofList;
using detail::kEofObject;
using detail::kEofString;
using detail::kEofValue;
using detail::kExpectedValue;
using detail::kInvalidNumber;
using detail::kTrailingCharacters;
using detail::kTrailingComma;

namespace {

// Converts a complete JSON number lexeme to a double. Values beyond the double range
// fail; values below the smallest subnormal become a signed zero.
std::optional<double> lexeme_to_double(std::string_view lex) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), v);
  if (ec == std::errc() && ptr == lex.data() + lex.size()) return v;
  // result_out_of_range covers both a value too large and one too small, so only that case goes
  // on. Other failures, or bytes left over, mean the text is not one whole number.
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Decide between overflow and underflow from the decimal exponent of the first
  // significant digit.
  bool neg = !lex.empty() && lex.front() == '-';
  size_t i = neg ? 1 : 0;
  int64_t lead = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  int64_t int_digits = 0;
  while (i < lex.size() && is_digit(lex[i])) {
    if (!found && lex[i] != '0') {
      found = true;
      // Starting at -1 makes the increment below count the digits after the first: 123 ends with
      // lead 2, while 0.005 gets -3 from its place in the fraction.
      lead = -1;
    }
    if (found) ++lead;
    ++int_digits;
    ++i;
  }
  if (i < lex.size() && lex[i] == '.') {
    ++i;
    int64_t frac_pos = 0;
    while (i < lex.size() && is_digit(lex[i])) {
      ++frac_pos;
      if (!found && lex[i] != '0') {
        found = true;
        lead = -frac_pos;
      }
      ++i;
    }
  }
  int64_t exp = 0;
  if (i < lex.size() && (lex[i] == 'e' || lex[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < lex.size() && (lex[i] == '+' || lex[i] == '-')) eneg = lex[i++] == '-';
    while (i < lex.size() && is_digit(lex[i])) {
      // The cap keeps a long run of exponent digits from overflowing the integer.
      if (exp < 100000000) exp = exp * 10 + (lex[i] - '0');
      ++i;
    }
    if (eneg) exp = -exp;
  }
  if (!found) return neg ? -0.0 : 0.0;
  // The value is already known to be out of range, so the sign of the sum is enough: 1e999 gives 0
  // + 999 and fails, 1e-999 gives -999 and becomes zero.
  if (lead + exp > 0) return std::nullopt;  // overflow
  return neg ? -0.0 : 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader basics

Reader::Reader(std::string_view input, Input kind) : in_(input), check_utf8_(kind == Input::kBytes) {}

// Whitespace is consumed but the returned byte is not, so a repeated call gives the same answer.
// The unsigned cast keeps bytes of 0x80 and up apart from the -1 that marks the end.
int Reader::peek_slow() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos_;
      continue;
    }
    return static_cast<unsigned char>(c);
  }
  return -1;
}

namespace {
Error positioned(std::string_view in, size_t index, std::string_view message) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < index && i < in.size(); ++i) {
    if (in[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error(ErrorKind::Parse, fmt::format("{} at line {} column {}", message, line, column))
      .with_payload(ReadError{});
}
}  // namespace

// For faults found after the offending bytes were consumed; the column is that of the last byte
// taken.
Error Reader::error(std::string_view message) const { return positioned(in_, pos_, message); }

// Counts the peeked byte as if it were taken, so the column points at it. At the end of input the
// clamp keeps the index at the input's size.
Error Reader::peek_error(std::string_view message) const {
  return positioned(in_, std::min(in_.size(), pos_ + 1), message);
}

Error Reader::depth_error() const { return peek_error("recursion limit exceeded"); }

// After a comma the caller's texts are not used: the end of input is a missing value and another
// byte means a trailing comma. Otherwise the caller supplies the text for the end and the one for
// a missing separator.
Error Reader::member_error(int c, bool after_comma, std::string_view eof, std::string_view expected_separator) const {
  if (after_comma) return peek_error(c == -1 ? kEofValue : kTrailingComma);
  return peek_error(c == -1 ? eof : expected_separator);
}

// Words the error for a byte c that stands where the container should close. For an array the
// comma is consumed to see whether ] follows, which tells a trailing comma from surplus elements;
// an object reports the comma at once.
Error Reader::close_error(int c, char close) {
  if (close == ']') {
    if (c == ',') {
      advance();
      return peek_error(peek() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    return peek_error(c == -1 ? kEofList : kTrailingCharacters);
  }
  if (c == ',') return peek_error(kTrailingComma);
  return peek_error(c == -1 ? kEofObject : kTrailingCharacters);
}

Error Reader::key_error() const { return peek_error("key must be a string"); }

Error Reader::colon_error(int c) const { return peek_error(c == -1 ? kEofObject : "expected `:`"); }

// A value of another type is described by invalid_type, which may consume it to do so.
Error Reader::string_start_error(int c, std::string_view expected) {
  if (c == -1) return peek_error(kEofValue);
  return invalid_type(expected);
}

// Rewinds to the first byte of the body, so the result does not depend on how far an earlier
// attempt moved the cursor.
Result<std::string_view> Reader::parse_string_slow(size_t start) {
  pos_ = start;
  return scan_string<true>();
}

Result<void> Reader::read_string_into(std::string& out) {
  if (pos_ >= in_.size() || in_[pos_] != '"') [[unlikely]] {
    const int c = peek();
    if (c != '"') return std::unexpected(string_start_error(c, kExpectString));
  }
  // The cursor stays on the body's first byte until a quick path accepts the string.
  // read_string_into_slow can therefore scan again from here, to decode escapes or to place an
  // error exactly.
  const size_t start = ++pos_;
  size_t from = start;
  bool non_ascii = false;
#if defined(__SSE2__)
  // The load reads sixteen bytes, so shorter remainders go to the run scan below.
  if (in_.size() - start >= 16) {
    // The first sixteen bytes, loaded once: a string that ends in them goes from the
    // register into `out`, whose buffer always has room for sixteen (a string's
    // capacity is at least 15, and the terminating null's place follows).
    const char* p = in_.data() + start;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stops = detail::stop_bits(v);
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops != 0) {
      const auto n = static_cast<unsigned>(std::countr_zero(stops));
      // Below the first byte of 0x80 or more the string is ASCII; from it on, checked.
      const unsigned high_in = high & ((1u << n) - 1);
      // This is 32 when no high bit is set, so it may be used only behind the test that high_in is
      // not zero.
      const auto first_high = static_cast<unsigned>(std::countr_zero(high_in));
      if (p[n] != '"' || (high_in != 0 && check_utf8_ && !utf8::is_valid({p + first_high, n - first_high})))
          [[unlikely]]
        return read_string_into_slow(out);
      pos_ = start + n + 1;
      // The callback stores the whole register and returns n, which becomes the string's size; the
      // bytes after n are not part of it.
      out.resize_and_overwrite(out.capacity(), [&v, n](char* d, size_t) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        return size_t{n};
      });
      return {};
    }
    // With no stop in the first sixteen bytes the scan resumes after them. Their high bits are
    // remembered, because the UTF-8 decision below is about the whole string.
    from = start + 16;
    non_ascii = high != 0;
  }
#endif
  bool run_non_ascii = false;
  const size_t end = detail::plain_run_end(in_.data(), from, in_.size(), run_non_ascii);
  non_ascii |= run_non_ascii;
  if (end < in_.size() && in_[end] == '"' &&
      (!(check_utf8_ && non_ascii) || utf8::is_valid(in_.substr(start, end - start)))) [[likely]] {
    pos_ = end + 1;
    detail::assign_text(out, in_.data() + start, end - start);
    return {};
  }
  return read_string_into_slow(out);
}

Result<void> Reader::read_string_into_slow(std::string& out) {
  out.assign(TRY(scan_string<true>()));
  return {};
}

// Call this after the last value: only whitespace may remain.
Result<void> Reader::finish() {
  if (peek() != -1) return fail(peek_error(kTrailingCharacters));
  return {};
}

// The caller has already consumed the word's first letter. A wrong byte is taken before it is
// compared, so the error's column includes it.
Result<void> Reader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= in_.size()) return fail(error(kEofValue));
    char got = in_[pos_++];
    if (got != want) return fail(error("expected ident"));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Strings

namespace {

// The character a one-letter escape stands for, or 0 when `e` is none.
char simple_escape(char e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

}  // namespace

// Starts after the opening quote and ends after the closing one. With kDecode the view lies in the
// input when there was no escape and in scratch_ otherwise; without it the view is empty and the
// UTF-8 check is left out.
template <bool kDecode>
Result<std::string_view> Reader::scan_string() {
  const size_t n = in_.size();
  size_t start = pos_;
  bool escaped = false;
  if constexpr (kDecode) scratch_.clear();
  while (true) {
    bool non_ascii = false;  // the check below reads the whole string
    pos_ = detail::plain_run_end(in_.data(), pos_, n, non_ascii);
    if (pos_ >= n) return fail(error(kEofString));
    char b = in_[pos_];
    if (b == '"') {
      std::string_view result;
      if constexpr (kDecode) {
        if (escaped) {
          scratch_.append(in_.data() + start, pos_ - start);
          result = scratch_;
        } else {
          result = in_.substr(start, pos_ - start);
        }
      }
      ++pos_;
      // The closing quote is already taken, so an encoding error is placed after the string and
      // not at the bad byte.
      if (kDecode && check_utf8_ && !utf8::is_valid(result)) return fail(error("invalid unicode code point"));
      return result;
    }
    if (b != '\\') {
      ++pos_;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Saves the plain run before the escape. start is set again after the escape, so the next run
    // begins there and the backslash sequence itself is not copied.
    if constexpr (kDecode) scratch_.append(in_.data() + start, pos_ - start);
    escaped = true;
    ++pos_;
    if (pos_ >= n) return fail(error(kEofString));
    char e = in_[pos_++];
    if (char plain = simple_escape(e)) {
      if constexpr (kDecode) scratch_.push_back(plain);
    } else if (e == 'u') {
      auto hex4 = [&]() -> Result<uint32_t> {
        // Fewer than four bytes left counts as an unfinished string, even if those bytes are not
        // hex digits.
        if (n - pos_ < 4) {
          pos_ = n;
          return fail(error(kEofString));
        }
        uint32_t v = 0;
        bool ok = true;
        // The loop goes through all four bytes even after a bad one, so the error stands behind
        // the complete escape.
        for (int k = 0; k < 4; ++k) {
          int d = base::detail::hex_value(in_[pos_ + static_cast<size_t>(k)]);
          if (d < 0) ok = false;
          v = (v << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
        }
        pos_ += 4;
        if (!ok) return fail(error("invalid escape"));
        return v;
      };
      uint32_t cp = TRY(hex4());
      // Stepping over a string checks only the escape's form; decoding pairs surrogates.
      if constexpr (kDecode) {
        // A low half is valid only directly after a high half, where the code below consumes it,
        // so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= n) return fail(error(kEofString));
          if (in_[pos_] != '\\') {
            ++pos_;
            return fail(error("unexpected end of hex escape"));
          }
          ++pos_;
          if (pos_ >= n) return fail(error(kEofString));
          if (in_[pos_] != 'u') {
            ++pos_;
            return fail(error("unexpected end of hex escape"));
          }
          ++pos_;
          uint32_t lo = TRY(hex4());
          if (lo < 0xDC00 || lo > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        utf8::append(scratch_, static_cast<char32_t>(cp));
      }
    } else {
      return fail(error("invalid escape"));
    }
    start = pos_;
  }
}

Result<void> Reader::ignore_string_body() {
  TRY(scan_string<false>());
  return {};
}

Result<std::string> Reader::read_string() {
  std::string_view s = TRY(read_string_view());
  return std::string(s);
}

// ---------------------------------------------------------------------------
// Numbers

Result<Reader::NumberForm> Reader::scan_number() {
  const size_t n = in_.size();
  NumberForm form;
  // This indexes without a bounds check, so a caller must first have peeked a minus sign or a
  // digit.
  if (in_[pos_] == '-') {
    form.negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail(error(kEofValue));
  char c = in_[pos_++];
  if (c == '0') {
    // JSON allows no digit after a leading zero: 01 fails here, while 0 and 0.5 go on.
    if (pos_ < n && is_digit(in_[pos_])) return fail(peek_error(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    form.digits = static_cast<uint64_t>(c - '0');
    while (pos_ < n && is_digit(in_[pos_])) {
      uint64_t d = static_cast<uint64_t>(in_[pos_] - '0');
      // Tests for overflow before multiplying. After 1844674407370955161 a final 5 still fits,
      // giving the uint64 maximum; a final 6 does not, and the number becomes a float whose
      // remaining digits are only stepped over.
      if (!form.is_float && form.digits > (std::numeric_limits<uint64_t>::max() - d) / 10) form.is_float = true;
      if (!form.is_float) form.digits = form.digits * 10 + d;
      ++pos_;
    }
  } else {
    return fail(error(kInvalidNumber));
  }
  if (pos_ < n && in_[pos_] == '.') {
    ++pos_;
    const size_t first = pos_;
    // The fraction's digits join the integer's while they fit.
    bool exact = !form.is_float;
    while (pos_ < n && is_digit(in_[pos_])) {
      const auto d = static_cast<uint64_t>(in_[pos_] - '0');
      if (exact && form.digits > (std::numeric_limits<uint64_t>::max() - d) / 10) exact = false;
      if (exact) form.digits = form.digits * 10 + d;
      ++pos_;
    }
    // At least one digit must follow the point, so 1. fails, with a different text when the input
    // ends there.
    if (pos_ == first) return fail(peek_error(pos_ < n ? kInvalidNumber : kEofValue));
    form.is_float = true;
    if (exact) form.fraction_digits = static_cast<int>(pos_ - first);
  }
  if (pos_ < n && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    // The count of fraction digits alone no longer gives the scale once an exponent follows; -1
    // keeps parse_number from using its single division.
    form.fraction_digits = -1;
    ++pos_;
    if (pos_ < n && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail(error(kEofValue));
    char d = in_[pos_++];
    if (!is_digit(d)) return fail(error(kInvalidNumber));
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
    form.is_float = true;
  }
  return form;
}

Result<Reader::Number> Reader::parse_number() {
  const size_t start = pos_;
  const NumberForm form = TRY(scan_number());
  const uint64_t sig = form.digits;
  Number num{};
  if (!form.is_float) {
    if (!form.negative) {
      num.kind = Number::kUInt;
      num.u = sig;
      return num;
    }
    // An integer cannot hold the sign of -0, so it becomes the float -0.0. As a result
    // read_integer refuses -0 while read_f64 accepts it.
    if (sig == 0) {
      num.kind = Number::kFloat;
      num.f = -0.0;
      return num;
    }
    if (sig <= (uint64_t{1} << 63)) {
      num.kind = Number::kInt;
      // The magnitude 2^63 does not fit a positive int64, so the minimum is given directly instead
      // of by negation. Larger magnitudes fall through and become doubles.
      num.i = sig == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(sig);
      return num;
    }
  }
  // Digits that a double holds exactly, over a power of ten that it holds exactly: the
  // one division rounds correctly, as the full conversion below does.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // For 1.25 sig is 125 with two fraction digits, so the result is 125 / 100. Past 2^53 a double
  // cannot hold every integer, and 10^22 is the largest power of ten it holds exactly; beyond
  // either limit the text goes to lexeme_to_double.
  if (form.fraction_digits >= 0 && form.fraction_digits <= 22 && sig <= (uint64_t{1} << 53)) {
    const double f = static_cast<double>(sig) / kPowersOfTen[form.fraction_digits];
    num.kind = Number::kFloat;
    num.f = form.negative ? -f : f;
    return num;
  }
  auto f = lexeme_to_double(in_.substr(start, pos_ - start));
  if (!f) return fail(error("number out of range"));
  num.kind = Number::kFloat;
  num.f = *f;
  return num;
}

template <typename T>
Result<T> Reader::read_integer(std::string_view width) {
  int c = peek();
  if (c == -1) return fail(peek_error(kEofValue));
  if (c != '-' && !is_digit(c)) return fail(invalid_type(width));
  // Up to nine digits without sign, fraction or exponent: every width holds them. Any
  // other number (a leading zero before a digit included) takes the general reading.
  if (c != '-') {
    // The largest nine-digit number, 999999999, is below the int32 maximum of 2147483647, so the
    // casts below lose nothing.
    const size_t n = in_.size(), stop = std::min(n, pos_ + 9);
    size_t i = pos_;
    uint32_t v = 0;
    while (i < stop && is_digit(in_[i])) v = v * 10 + static_cast<uint32_t>(in_[i++] - '0');
    // A tenth digit, a point or an exponent letter means that the number goes on. The cursor has
    // not moved yet, so parse_number starts at the same byte. The test on c sends 01 there too,
    // where it is refused.
    if ((i == n || !(is_digit(in_[i]) || in_[i] == '.' || in_[i] == 'e' || in_[i] == 'E')) &&
        (c != '0' || i == pos_ + 1)) {
      pos_ = i;
      return static_cast<T>(v);
    }
  }
  Number num = TRY(parse_number());
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  switch (num.kind) {
    case Number::kUInt:
      // hi is not negative, so widening it to uint64 keeps its value; 3000000000 is refused for
      // i32 and accepted for u32.
      if (num.u > static_cast<uint64_t>(hi))
        return fail(error(fmt::format("invalid value: integer `{}`, expected {}", num.u, width)));
      return static_cast<T>(num.u);
    case Number::kInt:
      // parse_number makes a kInt only for values below zero, so an unsigned width has nothing to
      // accept here.
      if constexpr (std::is_signed_v<T>) {
        if (num.i >= static_cast<int64_t>(lo)) return static_cast<T>(num.i);
      }
      return fail(error(fmt::format("invalid value: integer `{}`, expected {}", num.i, width)));
    case Number::kFloat: break;
  }
  return fail(error(fmt::format("invalid type: floating point `{}`, expected {}", format_f64(num.f), width)));
}

Result<int32_t> Reader::read_i32() { return read_integer<int32_t>("i32"); }
Result<int64_t> Reader::read_i64() { return read_integer<int64_t>("i64"); }
Result<uint32_t> Reader::read_u32() { return read_integer<uint32_t>("u32"); }
Result<uint64_t> Reader::read_u64() { return read_integer<uint64_t>("u64"); }

Result<double> Reader::read_f64() {
  int c = peek();
  if (c == -1) return fail(peek_error(kEofValue));
  if (c != '-' && !is_digit(c)) return fail(invalid_type("f64"));
  Number num = TRY(parse_number());
  switch (num.kind) {
    // Integers above 2^53 may lose their lowest digits in this conversion.
    case Number::kUInt: return static_cast<double>(num.u);
    case Number::kInt: return static_cast<double>(num.i);
    case Number::kFloat: return num.f;
  }
  return num.f;
}

// ---------------------------------------------------------------------------
// Other scalars

Error Reader::invalid_type(std::string_view expected) {
  // Consumes a scalar but leaves a sequence or map standing at its bracket. A scalar that is
  // itself malformed returns its own error instead of the type error.
  int c = peek();
  std::string found;
  if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else if (c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || is_digit(c)) {
    // A scalar is read whole first, so the error stands after it.
    auto v = read_value_at(c);
    if (!v) return std::move(v).error();
    found = describe_value(*v);
  } else {
    return peek_error(kExpectedValue);
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<bool> Reader::read_bool() {
  int c = peek();
  if (c == -1) return fail(peek_error(kEofValue));
  if (c == 't') {
    advance();
    TRY(parse_ident("rue"));
    return true;
  }
  if (c == 'f') {
    advance();
    TRY(parse_ident("alse"));
    return false;
  }
  return fail(invalid_type(kExpectBool));
}

bool Reader::read_usual_uuid(Uuid& out) {
  // The usual form, 36 characters between quotes, is read where it stands: a text that
  // reads holds only hex digits and hyphens, so it is the whole string as read below.
  if (peek() == '"' && in_.size() - pos_ > 37 && in_[pos_ + 37] == '"') {
    std::array<uint8_t, 16> bytes;
    if (base::detail::read_hyphenated_uuid(in_.data() + pos_ + 1, bytes)) {
      // Steps over the 36 characters and both quotes. On a miss only whitespace has been passed,
      // so the slow reading can start at the same opening quote.
      pos_ += 38;
      out = Uuid(bytes);
      return true;
    }
  }
  return false;
}

Result<Uuid> Reader::read_uuid() {
  Uuid u;
  if (read_usual_uuid(u)) return u;
  return read_uuid_slow();
}

// out is assigned only after a successful read, so a failure leaves its old value in place.
Result<void> Reader::read_slow_into(int32_t& out) {
  out = TRY(read_i32());
  return {};
}

Result<void> Reader::read_slow_into(Uuid& out) {
  out = TRY(read_uuid_slow());
  return {};
}

Result<Uuid> Reader::read_uuid_slow() {
  std::string_view s = TRY(read_string_as(kExpectUuid));
  auto u = Uuid::parse(s);
  // The string has been consumed by now, so the position is the one after its closing quote.
  if (!u) return fail(error(fmt::format("UUID parsing failed: {}", u.error().message())));
  return *u;
}

bool Reader::read_usual_timestamp(Timestamp& out) {
  // The usual form is read where it stands, as the UUID's is: none of its bytes ends or
  // escapes a string, so a text that reads and is followed by the zone and the closing
  // quote is the whole string.
  if (peek() == '"') {
    const char* p = in_.data() + pos_ + 1;
    const size_t n = in_.size() - pos_ - 1;
    size_t len;
    const Timestamp t = base::detail::read_fixed_date_time_at(p, n, true, len);
    // A len of zero means that no date and time was read, and t must then be ignored. Requiring n
    // > len + 1 keeps both the zone letter and the closing quote inside the input.
    if (len != 0 && n > len + 1 && (p[len] == 'Z' || p[len] == 'z') && p[len + 1] == '"') {
      // The three extra bytes are the opening quote, the zone letter and the closing quote: a
      // 19-byte date and time moves the cursor by 22.
      pos_ += len + 3;
      out = t;
      return true;
    }
  }
  return false;
}

Result<Timestamp> Reader::read_timestamp() {
  Timestamp t;
  if (read_usual_timestamp(t)) return t;
  return read_timestamp_slow();
}

Result<void> Reader::read_slow_into(Timestamp& out) {
  out = TRY(read_timestamp_slow());
  return {};
}

Result<Timestamp> Reader::read_timestamp_slow() {
  std::string_view s = TRY(read_string_as(kExpectTimestamp));
  // A string written with escapes can still have the usual form once decoded, so that is tried
  // before the full parser, which also takes numeric offsets and converts them to UTC.
  if (auto usual = base::detail::read_usual_timestamp(s)) return *usual;
  auto t = parse_rfc3339(s);
  if (!t) return fail(error(t.error().message()));
  return *t;
}

Result<Date> Reader::read_date() {
  std::string_view s = TRY(read_string_as(kExpectDate));
  auto d = parse_date(s);
  if (!d) return fail(error(d.error().message()));
  return *d;
}

// Accepts either a plain string or an object with one member whose value is null, and returns the
// index of the matching name. If names holds duplicates, the first one wins.
Result<size_t> Reader::read_variant(std::span<const std::string_view> names) {
  auto match = [&](std::string_view s) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (detail::same_text(names[i], s)) return i;
    return fail(error(fmt::format("unknown variant `{}`, expected {}", s, one_of(names))));
  };
  int c = peek();
  if (c == '"') {
    // The usual form, a name exactly between quotes, is matched where it stands: a name
    // holds no quote, backslash or control byte and is valid UTF-8, so input bytes equal
    // to it are a string of that text.
    const char* p = in_.data() + pos_ + 1;
    const size_t avail = in_.size() - pos_ - 1;
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t n = names[i].size();
      // The length test comes first, so that p[n] and the bytes before it lie inside the input.
      // Requiring the quote at p[n] keeps a name from matching a longer string that merely begins
      // with it.
      if (n < avail && p[n] == '"' && detail::same_bytes(p, names[i].data(), n)) {
        pos_ += n + 2;
        return i;
      }
    }
    advance();
    std::string_view s = TRY(parse_string_body());
    return match(s);
  }
  if (c == '{') {
    TRY(enter());
    advance();
    int k = peek();
    if (k == -1) return fail(peek_error(kEofObject));
    if (k == '}') return fail(peek_error(kExpectedValue));
    if (k != '"') return fail(peek_error("key must be a string"));
    advance();
    std::string_view s = TRY(parse_string_body());
    // The name is matched before the colon is read, so an unknown name is reported ahead of a
    // malformed value, and the view s is finished with before more input is read.
    size_t index = TRY(match(s));
    int colon = peek();
    if (colon == -1) return fail(peek_error(kEofObject));
    if (colon != ':') return fail(peek_error("expected `:`"));
    advance();
    int v = peek();
    if (v == -1) return fail(peek_error(kEofValue));
    if (v != 'n') return fail(invalid_type(kExpectUnit));
    advance();
    TRY(parse_ident("ull"));
    int close = peek();
    // Both checks use error rather than peek_error, so the column stops before the peeked byte.
    if (close == -1) return fail(error(kEofObject));
    if (close != '}') return fail(error(kExpectedValue));
    advance();
    leave();
    return index;
  }
  if (c == -1) return fail(peek_error(kEofValue));
  return fail(peek_error(kExpectedValue));
}

// ---------------------------------------------------------------------------
// Skipping

// A skipped number is checked for its form only (1e999 passes).
Result<void> Reader::ignore_number() {
  TRY(scan_number());
  return {};
}

// Iterative: the open brackets live in a small string, never on the call stack, and
// the nesting budget is not touched.
Result<void> Reader::skip_value() {
  // Holds one opening bracket for each container still open, the innermost last.
  std::string stack;
  while (true) {
    int c = peek();
    if (c == -1) return fail(peek_error(kEofValue));
    bool opened = false;
    switch (c) {
      case 'n':
        advance();
        TRY(parse_ident("ull"));
        break;
      case 't':
        advance();
        TRY(parse_ident("rue"));
        break;
      case 'f':
        advance();
        TRY(parse_ident("alse"));
        break;
      case '"':
        advance();
        TRY(ignore_string_body());
        break;
      case '[':
      case '{':
        stack.push_back(static_cast<char>(c));
        advance();
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          TRY(ignore_number());
          break;
        }
        return fail(peek_error(kExpectedValue));
    }
    // With nothing open, the scalar just read was the whole value.
    if (stack.empty()) return {};
    // A comma may follow an element but not an opening bracket, so in [, it is not taken here and
    // then fails as a value.
    bool accept_comma = !opened;
    // Close as many containers as end here, then position at the next value.
    while (true) {
      char frame = stack.back();
      int k = peek();
      if (k == ',' && accept_comma) {
        advance();
        break;
      }
      if ((k == ']' && frame == '[') || (k == '}' && frame == '{')) {
        advance();
        stack.pop_back();
        if (stack.empty()) return {};
        // The container that just closed is itself an element of the one around it, so a comma may
        // now follow. Looping here closes runs such as ]}] without looking for a value in between.
        accept_comma = true;
        continue;
      }
      if (k == -1) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
      // An element has just ended, so only a comma or the matching bracket was possible; this also
      // catches a ] that meets an open {.
      if (accept_comma) return fail(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;  // the first element of a just-opened container
    }
    // Inside an object the key and colon are taken here, so the outer loop meets only values. It
    // also settles trailing commas: in {"a":1,} the } is refused as a key, while in [1,] the next
    // round refuses ] as a value.
    if (stack.back() == '{') {
      int k = peek();
      if (k == -1) return fail(peek_error(kEofObject));
      if (k != '"') return fail(peek_error("key must be a string"));
      advance();
      TRY(ignore_string_body());
      int colon = peek();
      if (colon == -1) return fail(peek_error(kEofObject));
      if (colon != ':') return fail(peek_error("expected `:`"));
      advance();
    }
  }
}

}  // namespace base::json
