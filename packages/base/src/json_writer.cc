#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/memory.h"
#include "base/utf8.h"

namespace base::json {
namespace {

// Room for a number's text: the longest is 24 bytes ("-0.0000" and 17 digits, or "-d."
// and 16 digits and "e-324").
constexpr size_t kNumberTextMax = 32;

// Lays out shortest digits the way Ryu's pretty printer does: `digits` holds the
// significant digits (no leading or trailing zeros beyond what the shortest form has),
// `exp10` the decimal exponent of the first digit. `max_fixed` is 16 for doubles and
// 13 for floats; `min_fixed` is -5 and -6.
char* layout(char* p, bool negative, std::string_view digits, int exp10, int max_fixed, int min_fixed) {
  auto put = [&p](std::string_view t) {
    std::memcpy(p, t.data(), t.size());
    p += t.size();
  };
  auto zeros = [&p](int n) {
    std::memset(p, '0', static_cast<size_t>(n));
    p += n;
  };
  if (negative) *p++ = '-';
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= max_fixed) {
    put(digits);
    zeros(k);
    put(".0");
    return p;
  }
  if (kk > 0 && kk <= max_fixed) {
    put(digits.substr(0, static_cast<size_t>(kk)));
    *p++ = '.';
    put(digits.substr(static_cast<size_t>(kk)));
    return p;
  }
  if (kk > min_fixed && kk <= 0) {
    put("0.");
    zeros(-kk);
    put(digits);
    return p;
  }
  *p++ = digits[0];
  if (length > 1) {
    *p++ = '.';
    put(digits.substr(1));
  }
  *p++ = 'e';
  return std::to_chars(p, p + 8, kk - 1).ptr;
}

// Writes the shortest round-trip text of `v` at `p`, which has room for kNumberTextMax
// bytes; returns the end.
template <typename F>
char* write_shortest(char* p, F v, int max_fixed, int min_fixed) {
  auto put = [&p](std::string_view t) {
    std::memcpy(p, t.data(), t.size());
    return p + t.size();
  };
  if (!std::isfinite(v)) return put("null");
  const bool negative = std::signbit(v);
  if (v == 0) return put(negative ? "-0.0" : "0.0");
  // Scientific form of the shortest round-trip digits: "d.ddde±XX".
  char sci[kNumberTextMax];
  const char* end = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr;
  char digits[kNumberTextMax];
  size_t length = 0;
  const char* c = sci;
  for (; *c != 'e'; ++c)
    if (*c != '.') digits[length++] = *c;
  while (length > 1 && digits[length - 1] == '0') --length;
  int exp10 = 0;
  const bool exp_negative = c[1] == '-';
  std::from_chars(c + 2, end, exp10);
  return layout(p, negative, std::string_view(digits, length), exp_negative ? -exp10 : exp10, max_fixed, min_fixed);
}

char* write_f64(char* p, double v) { return write_shortest(p, v, 16, -5); }
char* write_f32(char* p, float v) { return write_shortest(p, v, 13, -6); }

constexpr char kHex[] = "0123456789abcdef";

// 1 for the bytes a string literal holds as they are: ASCII from the space on, but '"'
// and '\\'.
constexpr auto kCopiedAsIs = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The first byte at or after `i` that cannot be copied as it is: a control character,
// '"', '\\', or a byte from 0x80, whose UTF-8 sequence is to be checked.
size_t next_special(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  if (n - i >= 16) {
    const __m128i max_control = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // The bytes of the block at `at` to stop at, as bits; the top bit of each byte marks
    // the bytes from 0x80.
    auto stops = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control);  // v <= 0x1F
      const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_or_si128(control, special))));
    };
    for (; n - i >= 16; i += 16) {
      if (const unsigned mask = stops(i)) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (i == n) return n;
    // The last block overlaps the one before; the bytes before `i` are already passed.
    const unsigned mask = stops(n - 16) >> (16 - (n - i));
    return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  while (i < n && kCopiedAsIs[p[i]]) ++i;
  return i;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); break;
    case '\\': out.append("\\\\", 2); break;
    case '\b': out.append("\\b", 2); break;
    case '\t': out.append("\\t", 2); break;
    case '\n': out.append("\\n", 2); break;
    case '\f': out.append("\\f", 2); break;
    case '\r': out.append("\\r", 2); break;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, sizeof u);
    }
  }
}

}  // namespace

std::string format_f64(double v) {
  char buf[kNumberTextMax];
  return std::string(buf, write_f64(buf, v));
}
std::string format_f32(float v) {
  char buf[kNumberTextMax];
  return std::string(buf, write_f32(buf, v));
}

namespace {

// Appends the \u escape of one UTF-16 unit.
void append_unit_escape(std::string& out, char32_t unit) {
  const char e[] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(e, sizeof e);
}

// Appends ',' when `comma`, then `s` as a string literal, then `suffix` unless it is 0.
void append_quoted(std::string& out, std::string_view s, bool comma, char suffix, Charset charset) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = next_special(p, 0, n);
  if (i == n) {
    // The usual case, every key among them: nothing to escape or check.
    const size_t size = out.size();
    out.resize_and_overwrite(size + n + 4, [&](char* data, size_t) {
      char* q = data + size;
      if (comma) *q++ = ',';
      *q++ = '"';
      if (n != 0) std::memcpy(q, s.data(), n);
      q += n;
      *q++ = '"';
      if (suffix != 0) *q++ = suffix;
      return static_cast<size_t>(q - data);
    });
    return;
  }
  out.reserve(out.size() + n + 4);
  if (comma) out.push_back(',');
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes copied as they are
  for (; i < n; i = next_special(p, i, n)) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const utf8::Step step = utf8::decode_one(s.substr(i));
      if (charset == Charset::kAscii) {
        out.append(s.data() + run, i - run);
        // An ill-formed subpart decodes as U+FFFD.
        if (step.scalar > 0xFFFF) {
          const char32_t v = step.scalar - 0x10000;
          append_unit_escape(out, 0xD800 + (v >> 10));
          append_unit_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
          append_unit_escape(out, step.scalar);
        }
        run = i + step.length;
      } else if (!step.valid) {
        out.append(s.data() + run, i - run);
        out.append("\xEF\xBF\xBD", 3);
        run = i + step.length;
      }
      i += step.length;
      continue;
    }
    out.append(s.data() + run, i - run);
    append_escape(out, c);
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
  if (suffix != 0) out.push_back(suffix);
}

}  // namespace

void append_string(std::string& out, std::string_view s, Charset charset) { append_quoted(out, s, false, 0, charset); }

void Writer::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

namespace {

// Appends the separator the position needs and a value of at most `N` bytes, which
// `fill` writes at the pointer it gets and whose end it returns, in one step.
template <size_t N, typename Fill>
void append_item(std::string& out, bool& need_comma, Fill fill) {
  const bool comma = need_comma;
  need_comma = true;
  const size_t size = out.size();
  out.resize_and_overwrite(size + N + 1, [&](char* data, size_t) {
    char* p = data + size;
    if (comma) *p++ = ',';
    return static_cast<size_t>(fill(p) - data);
  });
}

char* put(char* p, std::string_view t) {
  std::memcpy(p, t.data(), t.size());
  return p + t.size();
}

}  // namespace

Writer& Writer::null() {
  append_item<4>(out_, need_comma_, [](char* p) { return put(p, "null"); });
  return *this;
}

Writer& Writer::boolean(bool b) {
  append_item<5>(out_, need_comma_, [b](char* p) { return put(p, b ? "true" : "false"); });
  return *this;
}

Writer& Writer::i64(int64_t v) {
  append_item<20>(out_, need_comma_, [v](char* p) { return std::to_chars(p, p + 20, v).ptr; });
  return *this;
}

Writer& Writer::u64(uint64_t v) {
  append_item<20>(out_, need_comma_, [v](char* p) { return std::to_chars(p, p + 20, v).ptr; });
  return *this;
}

Writer& Writer::f64(double v) {
  append_item<kNumberTextMax>(out_, need_comma_, [v](char* p) { return write_f64(p, v); });
  return *this;
}

Writer& Writer::f32(float v) {
  append_item<kNumberTextMax>(out_, need_comma_, [v](char* p) { return write_f32(p, v); });
  return *this;
}

Writer& Writer::string(std::string_view s) {
  append_quoted(out_, s, need_comma_, 0, charset_);
  need_comma_ = true;
  return *this;
}

Writer& Writer::uuid(const Uuid& u) {
  separate();
  out_.push_back('"');
  out_ += u.to_string();
  out_.push_back('"');
  return *this;
}

Writer& Writer::timestamp(Timestamp t) {
  append_item<kTimestampTextMax + 2>(out_, need_comma_, [t](char* p) {
    *p++ = '"';
    p = write_api_timestamp(p, t);
    *p++ = '"';
    return p;
  });
  return *this;
}

Writer& Writer::date(Date d) {
  append_item<kDateTextLength + 2>(out_, need_comma_, [d](char* p) {
    *p++ = '"';
    p = write_date(p, d);
    *p++ = '"';
    return p;
  });
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return null();
    case Value::Kind::kBool: return boolean(v.as_bool());
    case Value::Kind::kUInt: return u64(v.as_uint());
    case Value::Kind::kInt: return i64(v.as_int());
    case Value::Kind::kFloat: return f64(v.as_float());
    case Value::Kind::kString: return string(v.as_string());
    case Value::Kind::kArray:
      begin_array();
      for (const Value& item : v.as_array()) value(item);
      return end_array();
    case Value::Kind::kObject:
      begin_object();
      for (const auto& [k, item] : v.as_object()) {
        key(k);
        value(item);
      }
      return end_object();
  }
  return *this;
}

Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  append_quoted(out_, k, need_comma_, ':', charset_);
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

void Writer::reserve_rest(size_t since, size_t done, size_t total) {
  if (done == 0 || done >= total) return;
  // Large first items followed by small ones must not ask for more than a few hundred
  // megabytes on their word; room beyond that grows as it is used.
  constexpr size_t kMostAhead = size_t{256} << 20;
  const size_t average = (out_.size() - since) / done;
  const size_t rest = std::min(kMostAhead / (total - done), average + average / 8) * (total - done);
  const size_t want = out_.size() + rest + 2;
  if (want <= out_.capacity()) return;
  out_.reserve(want);
  prefer_huge_pages(out_.data() + out_.size(), out_.capacity() - out_.size());
}

std::string to_json(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

}  // namespace base::json
