#include "base/uuid.h"

#include <cstdlib>

#include <openssl/rand.h>

namespace base {

Uuid Uuid::random_v4() {
  std::array<uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) std::abort();
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return Uuid(b);
}

bool Uuid::is_nil() const {
  for (uint8_t x : bytes_)
    if (x != 0) return false;
  return true;
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0f]);
  }
  return out;
}

}  // namespace base

namespace base {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of each byte as a hex digit, or 0xFF.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = 0; c < 10; ++c) t[static_cast<size_t>('0' + c)] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t[static_cast<size_t>('a' + c)] = static_cast<uint8_t>(10 + c);
    t[static_cast<size_t>('A' + c)] = static_cast<uint8_t>(10 + c);
  }
  return t;
}();

// Parses the 32 hex digits of `text` (32 bytes, or 36 with hyphens at 8, 13, 18 and 23).
// The byte pairs are read from fixed offsets, every digit checked through one table.
bool parse_digits(std::string_view text, bool hyphenated, std::array<uint8_t, 16>& out) {
  if (text.size() != (hyphenated ? 36u : 32u)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (hyphenated && (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-')) return false;
  // Where byte i's two digits start.
  static constexpr uint8_t kPlain[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
  static constexpr uint8_t kHyphenated[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  const uint8_t* at = hyphenated ? kHyphenated : kPlain;
  uint8_t bad = 0;
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t hi = kHexValue[p[at[i]]];
    const uint8_t lo = kHexValue[p[at[i] + 1]];
    bad |= static_cast<uint8_t>(hi | lo);
    out[i] = static_cast<uint8_t>((hi << 4) | (lo & 0x0F));
  }
  return (bad & 0xF0) == 0;
}

// Explains why `input` is no UUID (called only after parsing failed). The length picks
// the form: 32 digits, 36 hyphenated, 38 in braces, 45 behind "urn:uuid:"; any other
// length fails at once.
std::string describe_failure(std::string_view input) {
  const size_t n = input.size();
  if (n != 32 && n != 36 && n != 38 && n != 45) return fmt::format("invalid length: found {}", n);
  std::string_view body = input;
  size_t offset = 0;
  if (n == 38 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, 36);
    offset = 1;
  } else if (n == 45 && input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
  }
  const bool simple = n == 32;  // no groups: a hyphen is a character like any other
  size_t hyphens = 0;
  size_t bounds[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      // Report the whole UTF-8 sequence as the character.
      size_t len = 1;
      while (i + len < body.size() && (static_cast<unsigned char>(body[i + len]) & 0xC0) == 0x80 &&
             len < 4) {
        ++len;
      }
      return fmt::format("invalid character: found `{}` at {}", body.substr(i, len), i + offset + 1);
    }
    if (c == '-' && !simple) {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_value(static_cast<char>(c)) < 0) {
      return fmt::format("invalid character: found `{}` at {}", static_cast<char>(c), i + offset + 1);
    }
  }
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  static constexpr size_t kLengths[5] = {8, 4, 4, 4, 12};
  size_t start = 0;
  for (size_t g = 0; g < 4; ++g) {
    if (bounds[g] - start != kLengths[g]) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kLengths[g],
                         bounds[g] - start);
    }
    start = bounds[g] + 1;
  }
  return fmt::format("invalid group length in group 4: expected 12, found {}", body.size() - start);
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  std::array<uint8_t, 16> b{};
  bool ok = false;
  switch (text.size()) {
    case 32:
      ok = parse_digits(text, false, b);
      break;
    case 36:
      ok = parse_digits(text, true, b);
      break;
    case 38:
      ok = text.front() == '{' && text.back() == '}' && parse_digits(text.substr(1, 36), true, b);
      break;
    case 45:
      ok = text.starts_with("urn:uuid:") && parse_digits(text.substr(9), true, b);
      break;
    default:
      break;
  }
  if (ok) return Uuid(b);
  return fail(Error(ErrorKind::Parse, describe_failure(text)));
}

}  // namespace base
