// 128-bit UUIDs. Written as 36-character lower-case hyphenated text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Uuid {
 public:
  constexpr Uuid() = default;  // the nil UUID
  explicit constexpr Uuid(std::array<uint8_t, 16> bytes) : bytes_(bytes) {}

  // A random (version 4, RFC 4122 variant) UUID from the OS random source.
  static Uuid random_v4();

  // Reads the four text forms: 32 hex digits; the hyphenated 8-4-4-4-12 form (36);
  // that form in braces (38); that form after "urn:uuid:" (45). Hex digits of either
  // case. A failure (ErrorKind::Parse) describes the first fault:
  //   "invalid character: found `{}` at {}"            (1-based byte position)
  //   "invalid group count: expected 5, found {}"
  //   "invalid group length in group {}: expected {}, found {}"
  //   "invalid length: found {}"
  // JSON readers put "UUID parsing failed: " before it.
  static Result<Uuid> parse(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string to_string() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace base
