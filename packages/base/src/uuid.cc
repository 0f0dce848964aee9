#include "base/uuid.h"

#include "text_forms.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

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

using detail::hex_value;

// N (4 or 8) hex digits, ASCII in either case, as N/2 bytes in `out`, all digits
// checked at once: false when any byte is no hex digit.
template <size_t N>
[[gnu::always_inline]] inline bool hex_digits(const unsigned char* p, uint8_t* out) {
  using Word = std::conditional_t<N == 8, uint64_t, uint32_t>;
  Word w;
  std::memcpy(&w, p, N);
  if constexpr (std::endian::native != std::endian::little) w = std::byteswap(w);
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101ULL);
  constexpr Word kHigh = static_cast<Word>(0x8080808080808080ULL);
  if (w & kHigh) return false;
  // For bytes below 0x80 no sum below carries into the next byte: the high bit of
  // x + (0x80 - lo) is set when x >= lo, that of x + (0x7F - hi) when x > hi.
  auto in_range = [](Word x, Word lo, Word hi) -> Word {
    return static_cast<Word>((x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7F - hi)) & kHigh);
  };
  const Word digit = in_range(w, '0', '9');
  const Word letter = in_range(static_cast<Word>(w | kOnes * 0x20), 'a', 'f');
  if (static_cast<Word>(digit | letter) != kHigh) return false;
  // Digit values: the low nibble, plus 9 for letters.
  const Word nib = static_cast<Word>((w & kOnes * 0x0F) + (letter >> 7) * 9);
  // Byte 2k holds the high nibble of output byte k, byte 2k+1 its low nibble.
  constexpr Word kLow = static_cast<Word>(0x000F000F000F000FULL);
  const Word pairs = static_cast<Word>(((nib & kLow) << 4) | ((nib >> 8) & kLow));
  for (size_t k = 0; k < N / 2; ++k) out[k] = static_cast<uint8_t>(pairs >> (16 * k));
  return true;
}

// Parses the 32 hex digits of `text` (32 bytes, or 36 with hyphens at 8, 13, 18 and 23).
bool parse_digits(std::string_view text, bool hyphenated, std::array<uint8_t, 16>& out) {
  if (text.size() != (hyphenated ? 36u : 32u)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  uint8_t* o = out.data();
#if defined(__SSE2__)
  if (hyphenated) return detail::parse_hyphenated(p, o);
#endif
  if (!hyphenated)
    return hex_digits<8>(p, o) && hex_digits<8>(p + 8, o + 4) && hex_digits<8>(p + 16, o + 8) &&
           hex_digits<8>(p + 24, o + 12);
  // The groups 8-4-4-4-12.
  return p[8] == '-' && p[13] == '-' && p[18] == '-' && p[23] == '-' && hex_digits<8>(p, o) &&
         hex_digits<4>(p + 9, o + 4) && hex_digits<4>(p + 14, o + 6) && hex_digits<4>(p + 19, o + 8) &&
         hex_digits<8>(p + 24, o + 10) && hex_digits<4>(p + 32, o + 14);
}

}  // namespace

#if !defined(__SSE2__)
bool detail::read_hyphenated_uuid(const char* text, std::array<uint8_t, 16>& out) {
  return parse_digits(std::string_view(text, 36), true, out);
}
#endif

namespace {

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
      while (i + len < body.size() && (static_cast<unsigned char>(body[i + len]) & 0xC0) == 0x80 && len < 4) {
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
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kLengths[g], bounds[g] - start);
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
    case 32: ok = parse_digits(text, false, b); break;
    case 36: ok = parse_digits(text, true, b); break;
    case 38: ok = text.front() == '{' && text.back() == '}' && parse_digits(text.substr(1, 36), true, b); break;
    case 45: ok = text.starts_with("urn:uuid:") && parse_digits(text.substr(9), true, b); break;
    default: break;
  }
  if (ok) return Uuid(b);
  return fail(Error(ErrorKind::Parse, describe_failure(text)));
}

}  // namespace base
