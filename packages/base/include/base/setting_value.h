// The value of one synchronised user setting: an untagged JSON value whose variant
// follows from its shape, tried in this order:
//   Null    null
//   Bool    true / false
//   Number  an integer 0..4294967295 without fraction or exponent (5.0, -1 refused)
//   Text    a string
//   Voices  an object whose every member is an object of booleans
//           (language code → voice gender → on/off); a repeated name keeps the last
// Anything else fails with "data did not match any variant of untagged enum
// SettingValue". Written as compact JSON; Voices members in ascending name order.
//
// Reading JSON text (the `value` column of user_settings) allows only whitespace after
// the value; malformed JSON fails with the JSON reader's error first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_value.h"

namespace base {

class SettingValue {
 public:
  using Voices = std::map<std::string, std::map<std::string, bool>>;
  enum class Kind { Null, Bool, Number, Text, Voices };

  SettingValue() = default;  // Null
  static SettingValue null() { return SettingValue(); }
  static SettingValue boolean(bool b);
  static SettingValue number(uint32_t n);
  static SettingValue text(std::string s);
  static SettingValue voices(Voices v);

  static Result<SettingValue> from_json_value(const json::Value& v);
  // read_setting_value_json: one JSON value, then only whitespace.
  static Result<SettingValue> from_json_text(std::string_view text);

  std::string to_json_text() const;
  json::Value to_json_value() const;
  void write(json::Writer& w) const;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool as_bool() const { return std::get<bool>(v_); }
  uint32_t as_number() const { return std::get<uint32_t>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  const Voices& as_voices() const { return std::get<Voices>(v_); }

  friend bool operator==(const SettingValue&, const SettingValue&) = default;

 private:
  using V = std::variant<std::monostate, bool, uint32_t, std::string, Voices>;
  V v_;
};

inline constexpr std::string_view kSettingValueMismatch =
    "data did not match any variant of untagged enum SettingValue";

namespace json {
// Lets records hold a SettingValue field.
template <>
struct Codec<SettingValue> {
  static Result<SettingValue> read(Reader& r);
  static Result<SettingValue> from_value(const Value& v) { return SettingValue::from_json_value(v); }
  static void write(Writer& w, const SettingValue& x) { x.write(w); }
};
}  // namespace json

}  // namespace base
