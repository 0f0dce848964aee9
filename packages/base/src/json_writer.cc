#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"

namespace base::json {
namespace {

// Lays out shortest digits the way Ryu's pretty printer does: `digits` holds the
// significant digits (no leading or trailing zeros beyond what the shortest form has),
// `exp10` the decimal exponent of the first digit. `max_fixed` is 16 for doubles and
// 13 for floats; `min_fixed` is -5 and -6.
std::string layout(bool negative, std::string_view digits, int exp10, int max_fixed, int min_fixed) {
  std::string out;
  if (negative) out.push_back('-');
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= max_fixed) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_fixed) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > min_fixed && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

template <typename F>
std::string format_shortest(F v, int max_fixed, int min_fixed) {
  if (!std::isfinite(v)) return "null";
  bool negative = std::signbit(v);
  if (v == 0) return negative ? "-0.0" : "0.0";
  char buf[64];
  // Scientific form of the shortest round-trip digits: "d.ddde±XX".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  return layout(negative, digits, exp10, max_fixed, min_fixed);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string format_f64(double v) { return format_shortest(v, 16, -5); }
std::string format_f32(float v) { return format_shortest(v, 13, -6); }

void append_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes copied as they are
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      utf8::Step step = utf8::decode_one(s.substr(i));
      if (step.valid) {
        i += step.length;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      i += step.length;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void Writer::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

namespace {

template <typename T>
void append_decimal(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

Writer& Writer::i64(int64_t v) {
  separate();
  append_decimal(out_, v);
  return *this;
}

Writer& Writer::u64(uint64_t v) {
  separate();
  append_decimal(out_, v);
  return *this;
}

Writer& Writer::f64(double v) {
  separate();
  out_ += format_f64(v);
  return *this;
}

Writer& Writer::f32(float v) {
  separate();
  out_ += format_f32(v);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  separate();
  append_string(out_, s);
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
  separate();
  out_.push_back('"');
  out_ += format_api_timestamp(t);
  out_.push_back('"');
  return *this;
}

Writer& Writer::date(Date d) {
  separate();
  out_.push_back('"');
  out_ += format_date(d);
  out_.push_back('"');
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
  separate();
  append_string(out_, k);
  out_.push_back(':');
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

std::string to_json(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

}  // namespace base::json
