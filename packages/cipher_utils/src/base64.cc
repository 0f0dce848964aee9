/*
 * Converts between bytes and Base64 text through one alphabet and a reverse table built from it at
 * compile time. Encoding takes three bytes at a time and pads the remainder. Decoding shifts six
 * bits per symbol into an accumulator, emits a byte whenever eight are available, and wipes its
 * partial output on every failure.
 */
#include "cipher_utils/base64.h"

#include <array>

#include <openssl/crypto.h>

namespace cipher_utils {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kTable = make_table();

base::Error invalid_byte(uint8_t byte, size_t offset) {
  return base::Error::make(base::ErrorKind::Parse, "invalid base64 byte {:#04x} at offset {}", byte, offset);
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // The exact output length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits are widened with zeros to two symbols: "f" is 0x66, giving 25 and 32, so "Zg==".
    uint32_t v = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

base::Result<void> base64_decode_into(std::string_view text, std::vector<uint8_t>& out) {
  // The buffer may hold secret bytes from earlier use, and clear() alone would leave them in
  // memory.
  if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
  out.clear();
  if (text.size() % 4 != 0) {
    return base::fail(base::ErrorKind::Parse, "invalid base64 length {}", text.size());
  }
  size_t padding = 0;
  // The length is a nonzero multiple of 4 here, so text[size - 2] exists. A third "=" stays among
  // the symbols and is rejected in the loop.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t symbols = text.size() - padding;
  out.reserve(text.size() / 4 * 3);
  auto clear = [&out] {
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    out.clear();
  };
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const int8_t v = kTable[c];
    if (v < 0) {
      clear();
      if (c == '=') return base::fail(base::ErrorKind::Parse, "invalid base64 padding at offset {}", i);
      return std::unexpected(invalid_byte(c, i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // For "Zg==", 25 and 32 make acc = 1632 with 12 bits: 1632 >> 4 = 102 is "f", and the low 4
    // bits remain as 0. For "Zh==" they remain as 1, which the check after the loop rejects.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // With canonical padding the leftover bits (2 or 4) must be zero.
  if (padding > 0 && acc != 0) {
    clear();
    return base::fail(base::ErrorKind::Parse, "invalid last base64 symbol at offset {}", symbols - 1);
  }
  acc = 0;
  return {};
}

base::Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::vector<uint8_t> out;
  TRY(base64_decode_into(text, out));
  return out;
}

}  // namespace cipher_utils
