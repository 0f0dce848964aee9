// How the reader's error texts name a value, a string and a set of choices.
#include "base/json_reader.h"

#include <fmt/format.h>

#include "base/json_writer.h"

namespace base::json {

// Escapes the quote, the backslash and control bytes so that the quoted text stays on one line.
// Bytes of 0x80 and up pass through unchanged, which keeps UTF-8 sequences whole.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kUInt: return fmt::format("integer `{}`", v.as_uint());
    case Value::Kind::kInt: return fmt::format("integer `{}`", v.as_int());
    // format_f64 keeps the fraction, so 5.0 is not shown as the integer 5.
    case Value::Kind::kFloat: return fmt::format("floating point `{}`", format_f64(v.as_float()));
    case Value::Kind::kString: return describe_string(v.as_string());
    case Value::Kind::kArray: return "sequence";
    case Value::Kind::kObject: return "map";
  }
  return "null";
}

// One name stands alone, two are joined by "or", and three give "one of" with a comma-separated
// list.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string record_expecting(std::string_view name) { return fmt::format("struct {}", name); }

// Only a count of 1 takes the singular; 0 reads "0 elements".
std::string record_length_text(std::string_view name, size_t fields) {
  return fmt::format("struct {} with {} {}", name, fields, fields == 1 ? "element" : "elements");
}

}  // namespace base::json
