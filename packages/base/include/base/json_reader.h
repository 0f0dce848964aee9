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

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "base/time.h"
#include "base/uuid.h"

namespace base::json {

inline constexpr int kDepthBudget = 128;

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
  int peek();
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
  Result<std::string_view> read_string_view();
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
  // "YYYY-MM-DD".
  Result<Date> read_date();
  // Any JSON value, kept as a tree (counts nesting).
  Result<Value> read_value();

  // Optional values: consumes a null and returns true; otherwise consumes nothing and
  // returns false. A misspelt null fails with "expected ident".
  Result<bool> read_null();
  // Skips one value of any type and depth (unknown keys).
  Result<void> skip_value();

  // An enumeration by its names, in the string form ("learning") or the one-key object
  // form ({"learning":null}). Returns the index of the name. Unknown names fail with
  // "unknown variant `{}`, expected {}"; any other JSON type with "expected value".
  Result<size_t> read_variant(std::span<const std::string_view> names);

  // ---- Lists:
  //   TRY(r.begin_list());
  //   while (TRY(r.next_element())) { ...read one element... }
  //   TRY(r.end_list());
  // begin_list fails with invalid_type(expected) when the value is no array.
  Result<void> begin_list(std::string_view expected = kExpectSequence);
  // True when another element follows (its separator consumed); false at ']'.
  Result<bool> next_element();
  // Consumes ']' (too many elements: "trailing characters" or "trailing comma").
  Result<void> end_list();

  // ---- Objects:
  //   TRY(r.begin_object(expected));
  //   std::string_view key;
  //   while (TRY(r.next_key(key))) { TRY(r.read_colon()); ...read or skip the value... }
  //   TRY(r.end_object());
  Result<void> begin_object(std::string_view expected);
  // Reads the next key; false at '}'. The key text is valid until the next call.
  Result<bool> next_key(std::string_view& key);
  Result<void> read_colon();
  Result<void> end_object();

  // Nesting budget, for readers that enter a container themselves: enter() must be
  // called with the reader at '[' or '{' (peeked), before consuming it.
  Result<void> enter();
  void leave() { ++depth_; }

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
  // has a fraction or an exponent or more digits than 64 bits hold.
  struct NumberForm {
    bool negative = false;
    bool is_float = false;
    uint64_t digits = 0;
  };
  Result<NumberForm> scan_number();  // at '-' or a digit; checks RFC 8259's form
  Result<Number> parse_number();     // at '-' or a digit
  Result<void> parse_ident(std::string_view rest);
  // A string (decoded) where `expected` names the value wanted in an invalid-type error.
  Result<std::string_view> read_string_as(std::string_view expected);
  // After the opening quote: the decoded text (kDecode), or only steps over the string.
  template <bool kDecode>
  Result<std::string_view> scan_string();
  Result<std::string_view> parse_string_body();  // after the opening quote
  Result<void> ignore_string_body();
  Result<void> ignore_number();
  // The shared steps of lists and objects.
  Result<void> begin_container(char open, std::string_view expected);
  Result<bool> next_member(char close, std::string_view eof, std::string_view expected_separator);
  Result<Value> read_value_at(int c);
  template <typename T>
  Result<T> read_integer(std::string_view width);

  std::string_view in_;
  size_t pos_ = 0;
  int depth_ = kDepthBudget;
  std::bitset<kDepthBudget + 1> first_;  // per level: no element read yet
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
