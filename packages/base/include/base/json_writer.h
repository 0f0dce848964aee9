// The compact JSON writer: no whitespace anywhere, keys in the order they are written.
//
// Exact forms:
//   strings    '"' and '\' escaped with a backslash; U+0008, U+0009, U+000A, U+000C,
//              U+000D as \b \t \n \f \r; other characters below U+0020 as \u00xx
//              (lower-case hex); everything else (the solidus, U+007F, non-ASCII) as
//              its UTF-8 bytes. Bytes that are not UTF-8 are written as U+FFFD.
//              Written as ASCII (Charset::kAscii), every character beyond ASCII is a
//              \u escape of its UTF-16 units instead (lower-case hex, a surrogate pair
//              above U+FFFF, \ufffd for bytes that are not UTF-8).
//   integers   decimal digits, '-' before a negative value
//   floats     the shortest text that reads back to the same value (64-bit or 32-bit),
//              a whole value keeping ".0" (5.0), exponent notation for very large and
//              very small magnitudes (1e16, 1.5e-7); NaN and infinities as null
//   timestamps "YYYY-MM-DDThh:mm:ss[.fff|.ffffff|.fffffffff]Z" in UTC, the fraction only
//              when not zero, with the fewest of 3, 6 or 9 digits that hold it
//   dates      "YYYY-MM-DD"; UUIDs lower-case hyphenated (36 characters)
//   Values     objects with their members in ascending byte order of the keys
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "base/time.h"
#include "base/uuid.h"

namespace base::json {

// Shortest round-trip texts of finite values (-0.0 keeps its sign). Non-finite values
// give "null".
std::string format_f64(double v);
std::string format_f32(float v);

// How string literals hold the characters beyond ASCII: as their UTF-8 bytes, or as
// \u escapes, so that the whole text is ASCII.
enum class Charset { kUtf8, kAscii };

// Appends `s` as a JSON string literal.
void append_string(std::string& out, std::string_view s, Charset charset = Charset::kUtf8);

class Writer {
 public:
  // Appends to `out`, which the caller owns.
  explicit Writer(std::string& out, Charset charset = Charset::kUtf8) : out_(out), charset_(charset) {}

  Writer& null();
  Writer& boolean(bool b);
  Writer& i64(int64_t v);
  Writer& u64(uint64_t v);
  Writer& f64(double v);
  Writer& f32(float v);
  Writer& string(std::string_view s);
  Writer& uuid(const Uuid& u);
  Writer& timestamp(Timestamp t);
  Writer& date(Date d);
  Writer& value(const Value& v);

  // Containers; commas between members and elements are written automatically.
  Writer& begin_object();
  Writer& key(std::string_view k);
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();

  // For a long list: `done` of its `total` items took the bytes written since the
  // output's size was `since`. Makes room for the rest at that average and an eighth
  // more, so that a long answer is not copied at each doubling of its buffer (a longer
  // rest grows the buffer as usual), and asks for huge pages behind a room of megabytes.
  void reserve_rest(size_t since, size_t done, size_t total);

  std::string& out() { return out_; }
  Charset charset() const { return charset_; }

 private:
  void separate();
  std::string& out_;
  Charset charset_;
  bool need_comma_ = false;
};

// Writes one value (convenience for tests and small payloads).
std::string to_json(const Value& v);

}  // namespace base::json
