// Standard Base64 (RFC 4648 section 4: "A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" padding).
//
// The decoder is strict, unlike OpenSSL's: the length must be a multiple of 4, padding
// is canonical ("=" only as the last one or two characters), the unused low bits of the
// final symbol must be zero, and no white space or other byte is accepted. So every
// byte string has exactly one accepted text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cipher_utils {

std::string base64_encode(std::span<const uint8_t> bytes);

// Decodes into `out` (cleared first). On failure `out` holds no decoded bytes.
base::Result<void> base64_decode_into(std::string_view text, std::vector<uint8_t>& out);
base::Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace cipher_utils
