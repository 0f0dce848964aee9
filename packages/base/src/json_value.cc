// The free-form value tree: reading a value into it, and its accessors.
#include "base/json_reader.h"

#include <string>
#include <utility>

#include "json_reader_texts.h"

namespace base::json {

using detail::is_digit;
using detail::kEofValue;
using detail::kExpectedValue;

Result<Value> Reader::read_value() {
  int c = peek();
  if (c == -1) return fail(peek_error(kEofValue));
  return read_value_at(c);
}

// `c` is the byte just peeked and not yet consumed. The literal, string and container cases
// advance past it; parse_number gets it unconsumed because a sign or digit belongs to the number.
Result<Value> Reader::read_value_at(int c) {
  switch (c) {
    case 'n':
      advance();
      TRY(parse_ident("ull"));
      return Value();
    case 't':
      advance();
      TRY(parse_ident("rue"));
      return Value(true);
    case 'f':
      advance();
      TRY(parse_ident("alse"));
      return Value(false);
    case '"': {
      advance();
      std::string_view s = TRY(parse_string_body());
      return Value(std::string(s));
    }
    case '[': {
      TRY(enter());
      advance();
      Value::Array items;
      while (TRY(next_element())) items.push_back(TRY(read_value()));
      TRY(end_list());
      return Value(std::move(items));
    }
    case '{': {
      TRY(enter());
      advance();
      Value::Object members;
      std::string_view key;
      while (TRY(next_key(key))) {
        // The key is copied before the reader moves on, since `key` is only a view.
        std::string k(key);
        TRY(read_colon());
        // A repeated key keeps its last value: {"a":1,"a":2} gives 2. walk_record instead rejects
        // a repeated field.
        members.insert_or_assign(std::move(k), TRY(read_value()));
      }
      TRY(end_object());
      return Value(std::move(members));
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number num = TRY(parse_number());
        // Integers keep their own kinds, so 64-bit values stay exact instead of passing through
        // double.
        if (num.kind == Number::kUInt) return Value(num.u);
        if (num.kind == Number::kInt) return Value(num.i);
        return Value(num.f);
      }
      return fail(peek_error(kExpectedValue));
  }
}

Result<Value> parse_value(std::string_view text, Reader::Input kind) {
  Reader r(text, kind);
  Value v = TRY(r.read_value());
  TRY(r.finish());
  return v;
}

Value::Value(double d) {
  // NaN fails d == d, and an infinity fails the second test because inf - inf is NaN. Either
  // leaves v_ unassigned.
  if (d == d && d - d == 0) v_ = d;
}

// A value that is not a number gives 0, so callers that must tell the two apart check is_number
// first, as value_f64 does.
double Value::as_number() const {
  switch (kind()) {
    case Kind::kUInt: return static_cast<double>(as_uint());
    case Kind::kInt: return static_cast<double>(as_int());
    case Kind::kFloat: return as_float();
    default: return 0;
  }
}

// Null means not an object or no such key; a member holding JSON null still gives a pointer. The
// pointer refers into this tree.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  auto it = as_object().find(key);
  return it == as_object().end() ? nullptr : &it->second;
}

}  // namespace base::json
