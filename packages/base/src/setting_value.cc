/*
 * Converts a five-way variant to and from JSON, with the JSON shape alone selecting the
 * alternative. Text is first parsed to a json::Value and then classified by from_json_value, where
 * the codec's read also ends, so both routes accept the same shapes. Going out, write drives a
 * Writer and to_json_text wraps it around a string, while to_json_value builds its tree
 * separately; a new kind has to be added to both.
 */
#include "base/setting_value.h"

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace base {

SettingValue SettingValue::boolean(bool b) {
  SettingValue s;
  // Alternatives are picked by index, so the numbers in these factories must follow the order in
  // which the variant declares them.
  s.v_.emplace<1>(b);
  return s;
}
SettingValue SettingValue::number(uint32_t n) {
  SettingValue s;
  s.v_.emplace<2>(n);
  return s;
}
SettingValue SettingValue::text(std::string t) {
  SettingValue s;
  s.v_.emplace<3>(std::move(t));
  return s;
}
SettingValue SettingValue::voices(Voices v) {
  SettingValue s;
  s.v_.emplace<4>(std::move(v));
  return s;
}

Result<SettingValue> SettingValue::from_json_value(const json::Value& v) {
  using K = json::Value::Kind;
  switch (v.kind()) {
    case K::kNull: return SettingValue();
    case K::kBool: return boolean(v.as_bool());
    case K::kUInt:
      // The bound is tested before the cast, which would wrap 4294967296 to 0; a larger number
      // falls through to the mismatch error instead.
      if (v.as_uint() <= 0xffffffffu) return number(static_cast<uint32_t>(v.as_uint()));
      break;
    case K::kString: return text(v.as_string());
    case K::kObject: {
      Voices out;
      for (const auto& [lang, inner] : v.as_object()) {
        if (!inner.is_object()) return fail(ErrorKind::Parse, "{}", kSettingValueMismatch);
        // Taken before the inner loop, so a language whose object is empty still gets an entry.
        auto& genders = out[lang];
        for (const auto& [gender, on] : inner.as_object()) {
          if (!on.is_bool()) return fail(ErrorKind::Parse, "{}", kSettingValueMismatch);
          genders[gender] = on.as_bool();
        }
      }
      return voices(std::move(out));
    }
    case K::kInt:
    case K::kFloat:
    case K::kArray: break;
  }
  return fail(ErrorKind::Parse, "{}", kSettingValueMismatch);
}

Result<SettingValue> SettingValue::from_json_text(std::string_view text) {
  // A parse failure returns here with the parser's own error, which keeps malformed text distinct
  // from valid JSON of the wrong shape.
  json::Value v = TRY(json::parse_value(text, json::Reader::Input::kText));
  return from_json_value(v);
}

void SettingValue::write(json::Writer& w) const {
  switch (kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(as_bool()); break;
    case Kind::Number: w.u64(as_number()); break;
    case Kind::Text: w.string(as_text()); break;
    case Kind::Voices:
      w.begin_object();
      for (const auto& [lang, genders] : as_voices()) {
        w.key(lang);
        w.begin_object();
        for (const auto& [gender, on] : genders) {
          w.key(gender);
          w.boolean(on);
        }
        w.end_object();
      }
      w.end_object();
      break;
  }
}

std::string SettingValue::to_json_text() const {
  std::string out;
  json::Writer w(out);
  write(w);
  return out;
}

json::Value SettingValue::to_json_value() const {
  switch (kind()) {
    case Kind::Null: return json::Value();
    case Kind::Bool: return json::Value(as_bool());
    case Kind::Number: return json::Value(static_cast<uint64_t>(as_number()));
    case Kind::Text: return json::Value(as_text());
    case Kind::Voices: {
      json::Value::Object o;
      for (const auto& [lang, genders] : as_voices()) {
        json::Value::Object inner;
        for (const auto& [gender, on] : genders) inner.emplace(gender, json::Value(on));
        o.emplace(lang, json::Value(std::move(inner)));
      }
      return json::Value(std::move(o));
    }
  }
  return json::Value();
}

namespace json {
Result<SettingValue> Codec<SettingValue>::read(Reader& r) {
  // The alternative is unknown until the value has been seen, so a whole tree is read before it is
  // classified.
  Value v = TRY(r.read_value());
  return SettingValue::from_json_value(v);
}
}  // namespace json

}  // namespace base
