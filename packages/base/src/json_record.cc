/*
 * Fills a record described by a FieldInfo table from JSON, either straight from a Reader or from a
 * Value tree already parsed, and converts single Values to scalars. On the Reader path walk_record
 * opens the object and reads the leading keys that follow the table's order, then walk_record_from
 * takes the remaining keys, the closing brace and the absent fields. walk_record_value does the
 * same work over a tree, calling back with the field's index. Both paths also accept an array
 * whose elements stand in table order. Fields are tracked as bits of a uint64_t, bit i for
 * fields[i], so a table can have at most 64 entries.
 */
#include "base/json_record.h"

#include <bit>
#include <limits>

#include <fmt/format.h>

#include "base/time_parse.h"

namespace base::json {
namespace {

using detail::same_text;

constexpr size_t kNoField = static_cast<size_t>(-1);

size_t find_field(std::span<const FieldInfo> fields, std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (same_text(fields[i].key, key)) return i;
  return kNoField;
}

// Tree walks have no Reader to ask for a position, so the error carries a default ReadError.
std::unexpected<Error> parse_fail(std::string message) {
  return fail(Error(ErrorKind::Parse, std::move(message)).with_payload(ReadError{}));
}

template <typename T>
Result<T> value_integer(const Value& v, std::string_view width) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  switch (v.kind()) {
    // The bound is compared as uint64_t, before narrowing: 3000000000 read as i32 is over
    // 2147483647 and fails instead of wrapping.
    case Value::Kind::kUInt:
      if (v.as_uint() <= static_cast<uint64_t>(hi)) return static_cast<T>(v.as_uint());
      return parse_fail(fmt::format("invalid value: integer `{}`, expected {}", v.as_uint(), width));
    case Value::Kind::kInt:
      // An unsigned T has no branch here, so a kInt value is an error for it. For a signed T only
      // the lower bound is tested, which relies on kInt values not exceeding hi.
      if constexpr (std::is_signed_v<T>) {
        if (v.as_int() >= static_cast<int64_t>(lo)) return static_cast<T>(v.as_int());
      }
      return parse_fail(fmt::format("invalid value: integer `{}`, expected {}", v.as_int(), width));
    default: return fail(value_invalid_type(v, width));
  }
}

}  // namespace

namespace {
[[gnu::always_inline]] inline Result<void> read_field(Reader& r, std::string_view name, const FieldInfo& field,
                                                      void* record) {
  if (!field.read) [[unlikely]]
    return fail(ErrorKind::Parse, "field `{}` of struct {} is written, never read", field.key, name);
  return field.read(record, r);
}
inline void reset_field(const FieldInfo& field, void* record) {
  if (field.reset) field.reset(record);
}
}  // namespace

// Expects the '{' to be consumed and the first `expected` fields to be read already. Take fields
// a, b, c, d and keys a, c, d, b: the call starts with expected 1, c is looked up and moves
// expected to 3, d is taken directly, and b is found by search because expected has reached the
// end.
Result<void> walk_record_from(Reader& r, std::string_view name, std::span<const FieldInfo> fields, uint64_t required,
                              void* record, size_t expected) {
  // Marks the fields already read: expected 3 gives 0b111. 64 needs its own case because shifting
  // a 64-bit value by 64 is undefined.
  uint64_t seen = expected == 64 ? ~uint64_t{0} : (uint64_t{1} << expected) - 1;
  std::string_view key;
  while (true) {
    size_t i;
    // A field already seen must not be taken here, or its second occurrence would overwrite the
    // first instead of reaching the duplicate check below. This branch goes on to the value
    // without read_colon, so take_key has to cover the colon as well.
    if (expected < fields.size() && !(seen & (uint64_t{1} << expected)) &&
        r.take_key(fields[expected].key, fields[expected].form)) {
      i = expected;
    } else {
      if (!TRY(r.next_key_expecting(expected < fields.size() ? fields[expected].key : std::string_view(), key))) break;
      // Comparing the data pointers first spares the text comparison when the reader hands back
      // the very key it was given as a hint.
      i = expected < fields.size() &&
                  (key.data() == fields[expected].key.data() || same_text(fields[expected].key, key))
              ? expected
              : find_field(fields, key);
      // Unknown keys are skipped with their values, repeated ones too. `expected` stays put, so
      // the next key is still tried against the same field.
      if (i == kNoField) {
        TRY(r.read_colon());
        TRY(r.skip_value());
        continue;
      }
      if (seen & (uint64_t{1} << i)) {
        std::string message = fmt::format("duplicate field `{}`", key);
        r.peek();
        return fail(r.error(message));
      }
      TRY(r.read_colon());
    }
    // Continues after the field just found, so one key out of order costs one search and the keys
    // after it can match directly again.
    expected = i + 1;
    seen |= uint64_t{1} << i;
    TRY(read_field(r, name, fields[i], record));
  }
  TRY(r.end_object());
  // The lowest missing bit is the field declared first: required 0b110 with seen 0b001 leaves
  // 0b110, and fields[1] is named.
  if (const uint64_t missing = required & ~seen) [[unlikely]]
    return fail(r.error(fmt::format("missing field `{}`", fields[static_cast<size_t>(std::countr_zero(missing))].key)));
  // The fields whose key was absent take their fresh values (the record may hold others).
  const uint64_t all = fields.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << fields.size()) - 1;
  // `absent &= absent - 1` clears the lowest set bit, so the loop runs once per absent field.
  for (uint64_t absent = all & ~seen; absent != 0; absent &= absent - 1)
    reset_field(fields[static_cast<size_t>(std::countr_zero(absent))], record);
  return {};
}

Result<void> walk_record(Reader& r, std::string_view name, std::span<const FieldInfo> fields, uint64_t required,
                         void* record) {
  int c = r.peek();
  if (c == -1) return fail(r.peek_error("EOF while parsing a value"));
  if (c == '{') {
    TRY(r.enter());
    r.advance();
    // Writers tend to keep the declaration order: the fields in that order first, then,
    // from the first key out of it, any key, each time trying the next field first.
    size_t expected = 0;
    // No seen mask is needed while keys arrive in table order. The first key that differs, or the
    // closing brace, ends the loop and is left to walk_record_from.
    while (expected < fields.size() && r.take_key(fields[expected].key, fields[expected].form)) {
      TRY(read_field(r, name, fields[expected], record));
      ++expected;
    }
    return walk_record_from(r, name, fields, required, record, expected);
  }
  if (c == '[') {
    TRY(r.enter());
    r.advance();
    for (size_t i = 0; i < fields.size(); ++i) {
      // Once the array has ended, later fields ask again and get the same answer, because the ']'
      // is not consumed until end_list or the error path below.
      if (!TRY(r.next_element())) {
        if (fields[i].array_default) {
          reset_field(fields[i], record);
          continue;
        }
        // The array ended at ']': consume it, then report at the position after it.
        r.peek();
        r.advance();
        // `i` is the index of the first field with neither an element nor array_default: three
        // plain fields and the input [1] give "invalid length 1".
        return fail(r.error(fmt::format("invalid length {}, expected {}", i, record_length_text(name, fields.size()))));
      }
      TRY(read_field(r, name, fields[i], record));
    }
    TRY(r.end_list());
    return {};
  }
  return fail(r.invalid_type(record_expecting(name)));
}

// Unlike the Reader path, this never resets a field: one that is absent keeps what the record
// held, so the caller must pass a record with its defaults in place. Required fields come from
// FieldInfo::required rather than from a mask. The read_field parameter hides the helper of the
// same name above.
Result<void> walk_record_value(const Value& v, std::string_view name, std::span<const FieldInfo> fields, void* record,
                               FieldValueFn read_field) {
  if (v.is_object()) {
    uint64_t seen = 0;
    for (const auto& [key, member] : v.as_object()) {
      size_t i = find_field(fields, key);
      if (i == kNoField) continue;
      seen |= uint64_t{1} << i;
      TRY(read_field(record, member, i));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !(seen & (uint64_t{1} << i)))
        return parse_fail(fmt::format("missing field `{}`", fields[i].key));
    }
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    size_t next = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      // Elements are used up in table order; after the last one, only fields with array_default
      // may remain.
      if (next >= items.size()) {
        if (fields[i].array_default) continue;
        return parse_fail(fmt::format("invalid length {}, expected {}", i, record_length_text(name, fields.size())));
      }
      TRY(read_field(record, items[next++], i));
    }
    if (next < items.size())
      return parse_fail(fmt::format("invalid length {}, expected fewer elements in array", items.size()));
    return {};
  }
  return fail(value_invalid_type(v, record_expecting(name)));
}

Error value_invalid_type(const Value& v, std::string_view expected) {
  return Error(ErrorKind::Parse, fmt::format("invalid type: {}, expected {}", describe_value(v), expected))
      .with_payload(ReadError{});
}

Result<std::string> value_string(const Value& v) {
  if (!v.is_string()) return fail(value_invalid_type(v, kExpectString));
  return v.as_string();
}

Result<bool> value_bool(const Value& v) {
  if (!v.is_bool()) return fail(value_invalid_type(v, kExpectBool));
  return v.as_bool();
}

Result<int32_t> value_i32(const Value& v) { return value_integer<int32_t>(v, "i32"); }
Result<int64_t> value_i64(const Value& v) { return value_integer<int64_t>(v, "i64"); }
Result<uint32_t> value_u32(const Value& v) { return value_integer<uint32_t>(v, "u32"); }
Result<uint64_t> value_u64(const Value& v) { return value_integer<uint64_t>(v, "u64"); }

// Integers are accepted and converted, so those beyond 2^53 may round: 9007199254740993 becomes
// 9007199254740992.
Result<double> value_f64(const Value& v) {
  if (!v.is_number()) return fail(value_invalid_type(v, "f64"));
  return v.as_number();
}

Result<Uuid> value_uuid(const Value& v) {
  if (!v.is_string()) return fail(value_invalid_type(v, kExpectUuid));
  auto u = Uuid::parse(v.as_string());
  // The parser's message is wrapped in a new Parse error, while the timestamp and date readers
  // below pass on their parser's result unchanged.
  if (!u) return parse_fail(fmt::format("UUID parsing failed: {}", u.error().message()));
  return *u;
}

Result<Timestamp> value_timestamp(const Value& v) {
  if (!v.is_string()) return fail(value_invalid_type(v, kExpectTimestamp));
  return parse_rfc3339(v.as_string());
}

Result<Date> value_date(const Value& v) {
  if (!v.is_string()) return fail(value_invalid_type(v, kExpectDate));
  return parse_date(v.as_string());
}

// Returns the index in `names` of a variant written as "Name" or as {"Name": null}. The name is
// matched before the member's value is checked, so an unknown name is reported first.
Result<size_t> value_variant(const Value& v, std::span<const std::string_view> names) {
  auto match = [&](std::string_view s) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return i;
    return parse_fail(fmt::format("unknown variant `{}`, expected {}", s, one_of(names)));
  };
  if (v.is_string()) return match(v.as_string());
  if (v.is_object()) {
    const auto& members = v.as_object();
    if (members.size() != 1) return parse_fail("invalid value: map, expected map with a single key");
    const auto& [key, unit] = *members.begin();
    size_t i = TRY(match(key));
    if (!unit.is_null()) return fail(value_invalid_type(unit, kExpectUnit));
    return i;
  }
  return fail(value_invalid_type(v, "string or map"));
}

}  // namespace base::json
