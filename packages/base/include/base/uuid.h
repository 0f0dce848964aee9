// 128-bit UUIDs. Written as 36-character lower-case hyphenated text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace base {

class Uuid {
 public:
  constexpr Uuid() = default;  // the nil UUID
  explicit constexpr Uuid(std::array<uint8_t, 16> bytes) : bytes_(bytes) {}

  // A random (version 4, RFC 4122 variant) UUID from the OS random source.
  static Uuid random_v4();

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
