// The strict JSON pull reader behind every record reader.
//
// One pass over the input, no intermediate tree. The reader accepts RFC 8259 JSON only
// and reports the first fault as an Error (ErrorKind::Parse) whose message ends in
// " at line L column C": lines count from 1 and are separated by line feeds; the column
// counts the bytes of that line up to and including the byte where the fault was found
// (the length of the last line for a fault at the end of the input).
//
// Two input kinds: Input::kBytes (an HTTP body: every string read is checked to be
// UTF-8, "invalid unicode code point") and Input::kText (text already known to be
// UTF-8: no check).
//
// Nesting: every array or object a reader enters (records, lists, values, the object
// form of an enumeration) takes one level of a budget of 128; entering beyond it fails
// with "recursion limit exceeded". skip_value() walks unknown values of any depth
// without recursion and without touching the budget.
//
// Typical record reading (see base/json_record.h for the table-driven walker):
//   base::json::Reader r(body);
//   auto card = TRY(read_card(r));
//   TRY(r.finish());                  // only whitespace may follow
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "base/json_value.h"
#include "base/time.h"
#include "base/utf8.h"
#include "base/uuid.h"

namespace base::json {

// The payload of every error the readers report (Error::find), so a caller can
// tell a document that cannot be read from the other failures in a chain.
struct ReadError {};

inline constexpr int kDepthBudget = 128;

namespace detail {
#if defined(__SSE2__)
// The bytes of a 16-byte block that end a run of plain string bytes (a quote, a
// backslash or a control character): bit i for byte i.
inline unsigned stop_bits(__m128i v) {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  const __m128i quote_or_backslash =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote_or_backslash, control)));
}
#endif

// The first byte at or after `pos` that ends a run of plain string bytes (a quote, a
// backslash or a control character), or `n`: eight bytes at a time, each test a
// borrow trick on the whole word whose lowest hit is exact. `non_ascii` tells whether
// the run holds a byte of 0x80 or more.
[[gnu::always_inline]] inline size_t plain_run_end(const char* p, size_t pos, size_t n, bool& non_ascii) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t high = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the input has them.
  {
    unsigned seen_high = 0;
    while (n - pos >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
      const unsigned hits = stop_bits(v);
      const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (hits) {
        non_ascii = (seen_high | (high_bits & ((hits & (~hits + 1)) - 1))) != 0;
        return pos + static_cast<size_t>(std::countr_zero(hits));
      }
      seen_high |= high_bits;
      pos += 16;
    }
    if (seen_high) high = kHigh;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    while (n - pos >= 8) {
      uint64_t w;
      std::memcpy(&w, p + pos, 8);
      const uint64_t quote = w ^ (kOnes * '"');
      const uint64_t backslash = w ^ (kOnes * '\\');
      const uint64_t hits =
          (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w)) & kHigh;
      if (hits) {
        // The bytes below the first hit belong to the run.
        non_ascii = ((high | (w & ((hits & (~hits + 1)) - 1))) & kHigh) != 0;
        return pos + static_cast<size_t>(std::countr_zero(hits) >> 3);
      }
      high |= w;
      pos += 8;
    }
  }
  bool any = (high & kHigh) != 0;
  while (pos < n) {
    const auto b = static_cast<unsigned char>(p[pos]);
    if (b == '"' || b == '\\' || b < 0x20) break;
    any |= b >= 0x80;
    ++pos;
  }
  non_ascii = any;
  return pos;
}

// Equal runs of n bytes, compared a word at a time (the last word may overlap the one
// before); inline, for the short keys of records.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  auto load8 = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto load4 = [](const char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Equal texts; inline, for the short keys of records.
inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// `out` becomes the n bytes at `p`, in the storage it has when they fit; a string that
// must grow takes the block assign() would give it. Short texts are copied inline.
inline void assign_text(std::string& out, const char* p, size_t n) {
  if (n > out.capacity()) out.clear();  // nothing of the old text is carried over
  out.resize_and_overwrite(n, [p, n](char* d, size_t) {
    if (n > 16) {
      std::memcpy(d, p, n);
    } else if (n >= 8) {  // two words, overlapping for fewer than 16 bytes
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n != 0) {  // 1 to 3 bytes: the first, the middle and the last
      d[0] = p[0];
      d[n / 2] = p[n / 2];
      d[n - 1] = p[n - 1];
    }
    return n;
  });
}

// A record key as compact input holds it, `"key":`, preloaded for Reader::take_key: its
// first eight bytes (`head`, the bytes of a shorter form kept by `head_mask`) and its
// last eight (`tail`), as little-endian words.
struct KeyForm {
  uint64_t head = 0;
  uint64_t head_mask = 0;
  uint64_t tail = 0;
};
constexpr KeyForm key_form(std::string_view key) {
  const size_t n = key.size() + 3;
  auto at = [&](size_t i) -> uint64_t {
    const char c = i == 0 || i == n - 2 ? '"' : i == n - 1 ? ':' : key[i - 1];
    return static_cast<unsigned char>(c);
  };
  KeyForm f;
  for (size_t i = 0; i < 8 && i < n; ++i) {
    f.head |= at(i) << (8 * i);
    f.head_mask |= uint64_t{0xFF} << (8 * i);
  }
  if (n >= 8)
    for (size_t i = 0; i < 8; ++i) f.tail |= at(n - 8 + i) << (8 * i);
  return f;
}
}  // namespace detail

// Expected-type texts of the field types, for invalid-type errors.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectUuid = "a formatted UUID string";
inline constexpr std::string_view kExpectTimestamp = "an RFC 3339 formatted date and time string";
inline constexpr std::string_view kExpectDate = "a formatted date string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectUnit = "unit";

class Reader {
 public:
  enum class Input { kBytes, kText };
  explicit Reader(std::string_view input, Input kind = Input::kBytes);

  std::string_view input() const { return in_; }
  size_t offset() const { return pos_; }
  bool checks_utf8() const { return check_utf8_; }

  // Skips whitespace (space, tab, line feed, carriage return) and returns the next
  // byte without consuming it, or -1 at the end of the input.
  [[gnu::always_inline]] int peek() {
    if (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c > ' ') return c;
    }
    return peek_slow();
  }
  // Consumes the byte that peek() returned.
  void advance() { ++pos_; }

  // An error at the reader's position: error() counts the bytes consumed so far,
  // peek_error() also the next byte (the one peek() returned).
  Error error(std::string_view message) const;
  Error peek_error(std::string_view message) const;
  // "invalid type: {found}, expected {expected}" for the value that starts here.
  // Scalars are consumed first (a syntax error in them wins and is returned instead);
  // the position is then just after them. Arrays and objects are not entered. A byte
  // that starts no value gives "expected value".
  Error invalid_type(std::string_view expected);

  // ---- Scalars. Each skips whitespace first; a value of another JSON type (null
  // included) fails with invalid_type() and the type's expected text.
  Result<std::string> read_string();
  // The string's text without a copy when it has no escapes. Valid until the next
  // call on this reader.
  Result<std::string_view> read_string_view() { return read_string_as(kExpectString); }
  // The string read_string() gives, into `out`: its storage reused where the text fits,
  // and a short plain string stored as it is scanned.
  Result<void> read_string_into(std::string& out);
  Result<bool> read_bool();
  // Integers: no fraction or exponent ("invalid type: floating point `3.0`, expected
  // i32"); outside the width "invalid value: integer `{}`, expected i32".
  Result<int32_t> read_i32();
  Result<int64_t> read_i64();
  Result<uint32_t> read_u32();
  Result<uint64_t> read_u64();
  // Any number; integers are converted. Too large: "number out of range".
  Result<double> read_f64();
  // UUID text in any of the forms of Uuid::parse ("UUID parsing failed: {}").
  Result<Uuid> read_uuid();
  // RFC 3339 text, held in UTC (the date parser's message on failure).
  Result<Timestamp> read_timestamp();
  // read_uuid(), read_i32() and read_timestamp() into `out`; on failure `out` is
  // unchanged.
  Result<void> read_uuid_into(Uuid& out) {
    if (read_usual_uuid(out)) [[likely]]
      return {};
    return read_slow_into(out);
  }
  // read_i32() into `out`, a one-digit number read here.
  Result<void> read_i32_into(int32_t& out) {
    if (in_.size() - pos_ >= 2) {
      const unsigned digit = static_cast<unsigned char>(in_[pos_]) - unsigned{'0'};
      const char next = in_[pos_ + 1];
      if (digit <= 9 && !(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') [[likely]] {
        out = static_cast<int32_t>(digit);
        ++pos_;
        return {};
      }
    }
    return read_slow_into(out);
  }
  Result<void> read_timestamp_into(Timestamp& out) {
    if (read_usual_timestamp(out)) [[likely]]
      return {};
    return read_slow_into(out);
  }
  // "YYYY-MM-DD".
  Result<Date> read_date();
  // Any JSON value, kept as a tree (counts nesting).
  Result<Value> read_value();

  // Optional values: consumes a null and returns true; otherwise consumes nothing and
  // returns false. A misspelt null fails with "expected ident".
  [[gnu::always_inline]] Result<bool> read_null() {
    if (peek() != 'n') return false;
    if (in_.size() - pos_ >= 4 && detail::same_bytes(in_.data() + pos_, "null", 4)) [[likely]] {
      pos_ += 4;
      return true;
    }
    advance();
    TRY(parse_ident("ull"));
    return true;
  }
  // Skips one value of any type and depth (unknown keys).
  Result<void> skip_value();

  // An enumeration by its names (no quote, backslash or control byte in them), in the
  // string form ("learning") or the one-key object form ({"learning":null}). Returns the
  // index of the name. Unknown names fail with
  // "unknown variant `{}`, expected {}"; any other JSON type with "expected value".
  Result<size_t> read_variant(std::span<const std::string_view> names);

  // ---- Lists:
  //   TRY(r.begin_list());
  //   while (TRY(r.next_element())) { ...read one element... }
  //   TRY(r.end_list());
  // begin_list fails with invalid_type(expected) when the value is no array.
  [[gnu::always_inline]] Result<void> begin_list(std::string_view expected = kExpectSequence) {
    return begin_container('[', expected);
  }
  // True when another element follows (its separator consumed); false at ']'.
  [[gnu::always_inline]] Result<bool> next_element() {
    return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
  }
  // Consumes ']' (too many elements: "trailing characters" or "trailing comma").
  [[gnu::always_inline]] Result<void> end_list() { return close_container(']'); }

  // ---- Objects:
  //   TRY(r.begin_object(expected));
  //   std::string_view key;
  //   while (TRY(r.next_key(key))) { TRY(r.read_colon()); ...read or skip the value... }
  //   TRY(r.end_object());
  [[gnu::always_inline]] Result<void> begin_object(std::string_view expected) { return begin_container('{', expected); }
  // Reads the next key; false at '}'. The key text is valid until the next call.
  Result<bool> next_key(std::string_view& key) {
    if (!TRY(next_member('}', "EOF while parsing an object", "expected `,` or `}`"))) return false;
    if (peek() != '"') return std::unexpected(key_error());
    advance();
    key = TRY(parse_string_body());
    return true;
  }
  // next_key() where the key `want` is likely (it holds no quote, backslash or control
  // byte): a key that is exactly `want` in the input is stepped over with one comparison
  // and returned as `want` itself (the same data pointer); any other key is read as
  // next_key() reads it.
  Result<bool> next_key_expecting(std::string_view want, std::string_view& key) {
    if (!TRY(next_member('}', "EOF while parsing an object", "expected `,` or `}`"))) return false;
    if (peek() != '"') return std::unexpected(key_error());
    advance();
    const size_t n = want.size();
    if (n != 0 && in_.size() - pos_ > n && in_[pos_ + n] == '"' &&
        detail::same_bytes(in_.data() + pos_, want.data(), n)) {
      pos_ += n + 1;
      key = want;
      return true;
    }
    key = TRY(parse_string_body());
    return true;
  }
  // A record's next key where the input holds exactly `"want":` (behind the separating
  // comma unless it is the object's first key), `form` being key_form(want): steps over
  // key and colon and returns true. Otherwise consumes nothing and returns false, and
  // next_key_expecting() reads whatever stands there. Nothing it steps over could fail
  // the general steps.
  [[gnu::always_inline]] bool take_key(std::string_view want, const detail::KeyForm& form) {
    const size_t at = pos_ + (first_ ? 0 : 1);
    const size_t n = want.size() + 3;
    if (in_.size() < at + n || (!first_ && in_[pos_] != ',')) return false;
    const char* p = in_.data() + at;
    if constexpr (std::endian::native == std::endian::little) {
      auto load8 = [](const char* q) {
        uint64_t w;
        std::memcpy(&w, q, 8);
        return w;
      };
      if (in_.size() - at < 8) return false;  // near the end: the general steps
      if ((load8(p) & form.head_mask) != form.head) return false;
      if (n > 8) {
        if (load8(p + n - 8) != form.tail) return false;
        if (n > 16 && !detail::same_bytes(p + 8, want.data() + 7, n - 16)) return false;
      }
    } else {
      if (p[0] != '"' || p[n - 2] != '"' || p[n - 1] != ':' || !detail::same_bytes(p + 1, want.data(), n - 3))
        return false;
    }
    pos_ = at + n;
    first_ = false;
    return true;
  }
  Result<void> read_colon() {
    const int c = peek();
    if (c != ':') [[unlikely]]
      return std::unexpected(colon_error(c));
    advance();
    return {};
  }
  [[gnu::always_inline]] Result<void> end_object() { return close_container('}'); }

  // Nesting budget, for readers that enter a container themselves: enter() must be
  // called with the reader at '[' or '{' (peeked), before consuming it.
  [[gnu::always_inline]] Result<void> enter() {
    if (--depth_ == 0) [[unlikely]] {
      ++depth_;
      return std::unexpected(depth_error());
    }
    first_ = true;
    return {};
  }
  // The container left was a member of the one around it, which has had its first.
  void leave() {
    ++depth_;
    first_ = false;
  }

  // A place to come back to, for a reader that tries one reading and on failure starts
  // over from the same byte: the position and the nesting level.
  struct Mark {
    size_t pos;
    int depth;
    bool first;
  };
  Mark mark() const { return {.pos = pos_, .depth = depth_, .first = first_}; }
  void rewind(const Mark& m) {
    pos_ = m.pos;
    depth_ = m.depth;
    first_ = m.first;
  }

  // After the top-level value only whitespace may follow ("trailing characters").
  Result<void> finish();

  // Flushes the string scratch buffer (internal, but harmless to call).
  std::string& scratch() { return scratch_; }

 private:
  struct Number {
    enum Kind { kUInt, kInt, kFloat } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };
  // The form of one number: its sign, the value of its integer digits, and whether it
  // has a fraction or an exponent or more digits than 64 bits hold. A number with a
  // fraction and no exponent whose digits fit 64 bits has them all in `digits` and the
  // count after the point in `fraction_digits` (else -1).
  struct NumberForm {
    bool negative = false;
    bool is_float = false;
    int fraction_digits = -1;
    uint64_t digits = 0;
  };
  Result<NumberForm> scan_number();  // at '-' or a digit; checks RFC 8259's form
  Result<Number> parse_number();     // at '-' or a digit
  Result<void> parse_ident(std::string_view rest);
  // The scalars' general readings, out of line behind their usual forms.
  [[gnu::noinline]] Result<Uuid> read_uuid_slow();
  [[gnu::noinline]] Result<Timestamp> read_timestamp_slow();
  // The usual forms read where they stand: true with `out` set and the value consumed,
  // false with nothing consumed (the general reading then decides).
  bool read_usual_uuid(Uuid& out);
  bool read_usual_timestamp(Timestamp& out);
  [[gnu::noinline]] Result<void> read_slow_into(Uuid& out);
  [[gnu::noinline]] Result<void> read_slow_into(Timestamp& out);
  [[gnu::noinline]] Result<void> read_slow_into(int32_t& out);
  int peek_slow();  // peek() at whitespace, a control byte or the end
  // A string (decoded) where `expected` names the value wanted in an invalid-type error.
  Result<std::string_view> read_string_as(std::string_view expected) {
    const int c = peek();
    if (c != '"') [[unlikely]]
      return std::unexpected(string_start_error(c, expected));
    advance();
    return parse_string_body();
  }
  // After the opening quote: the decoded text (kDecode), or only steps over the string.
  template <bool kDecode>
  Result<std::string_view> scan_string();
  // After the opening quote. A string without escapes or control bytes is read here
  // (its non-ASCII bytes, when the input is checked, validated where they stand); the
  // rest, and any string that fails, by scan_string.
  Result<std::string_view> parse_string_body() {
    const size_t start = pos_;
    bool non_ascii = false;
    const size_t end = detail::plain_run_end(in_.data(), pos_, in_.size(), non_ascii);
    if (end < in_.size() && in_[end] == '"' &&
        (!(check_utf8_ && non_ascii) || utf8::is_valid(in_.substr(start, end - start)))) [[likely]] {
      pos_ = end + 1;
      return in_.substr(start, end - start);
    }
    return parse_string_slow(start);
  }
  Result<std::string_view> parse_string_slow(size_t start);
  // read_string_into() at the first byte of a string with escapes or a fault.
  [[gnu::noinline]] Result<void> read_string_into_slow(std::string& out);
  Result<void> ignore_string_body();
  Result<void> ignore_number();
  // The shared steps of lists and objects.
  [[gnu::always_inline]] Result<void> begin_container(char open, std::string_view expected) {
    const int c = peek();
    if (c != open) [[unlikely]]
      return std::unexpected(string_start_error(c, expected));
    TRY(enter());
    advance();
    return {};
  }
  [[gnu::always_inline]] Result<bool> next_member(char close, std::string_view eof,
                                                  std::string_view expected_separator) {
    int c = peek();
    if (c == close) return false;
    if (c == ',' && !first_) {
      advance();
      c = peek();
      if (c == close || c == -1) [[unlikely]]
        return std::unexpected(member_error(c, true, eof, expected_separator));
    } else if (c != -1 && first_) {
      first_ = false;
    } else [[unlikely]] {
      return std::unexpected(member_error(c, false, eof, expected_separator));
    }
    return true;
  }
  // The closing bracket of a list (']') or object ('}').
  [[gnu::always_inline]] Result<void> close_container(char bracket) {
    const int c = peek();
    if (c != bracket) [[unlikely]]
      return std::unexpected(close_error(c, bracket));
    advance();
    leave();
    return {};
  }
  // The errors of the steps above, built out of line.
  Error depth_error() const;
  Error member_error(int c, bool after_comma, std::string_view eof, std::string_view expected_separator) const;
  Error close_error(int c, char bracket);
  Error key_error() const;
  Error colon_error(int c) const;
  // At a byte that starts no string (or a container other than the one wanted): the
  // EOF error at the end, else invalid_type(expected).
  Error string_start_error(int c, std::string_view expected);
  Result<Value> read_value_at(int c);
  template <typename T>
  Result<T> read_integer(std::string_view width);

  std::string_view in_;
  size_t pos_ = 0;
  int depth_ = kDepthBudget;
  // The innermost open container has no element read yet. One flag serves every level:
  // a container is entered as a member of the one around it, after that one's first.
  bool first_ = false;
  bool check_utf8_ = true;
  std::string scratch_;
};

// "string \"...\"" and the other descriptions of a found value used in invalid-type
// and invalid-value texts.
std::string describe_string(std::string_view s);
std::string describe_value(const Value& v);
// The names of an enumeration as the unknown-variant text lists them:
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// "struct {name}" and "struct {name} with {n} elements" ("element" for one).
std::string record_expecting(std::string_view name);
std::string record_length_text(std::string_view name, size_t fields);

// Parses a whole text as one JSON value; only whitespace may follow.
Result<Value> parse_value(std::string_view text, Reader::Input kind = Reader::Input::kBytes);

}  // namespace base::json
