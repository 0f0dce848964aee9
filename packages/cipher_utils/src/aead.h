// Keyed forms of the payload cipher, for the cipher's own tests and benchmarks: the
// public operations always use the payload key and empty additional data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "cipher_utils/payload_cipher.h"

namespace cipher_utils {

using KeyBytes = std::array<uint8_t, kPayloadKeyLen>;

struct DecryptorAccess {
  // A decryptor that uses `key` and `aad` instead of building the payload key.
  static ArtifactDecryptor with_key(const KeyBytes& key, std::span<const uint8_t> aad = {});
  static ArtifactDecryptor::State* state(ArtifactDecryptor& d);
  static std::unique_ptr<ArtifactDecryptor::State> take(ArtifactDecryptor& d);
};

namespace detail {

// body = nonce | ciphertext | tag.
base::Result<std::vector<uint8_t>> open_with_key(const KeyBytes& key, std::span<const uint8_t> aad,
                                                 std::span<const uint8_t> body);
// Returns nonce | ciphertext | tag.
base::Result<std::vector<uint8_t>> seal_with_key(const KeyBytes& key, std::span<const uint8_t> aad,
                                                 std::span<const uint8_t, kNonceLen> nonce,
                                                 std::span<const uint8_t> plaintext);

// The key building steps over explicit constants (44-byte scrambled text, 14-byte mask).
base::Result<PayloadKey> key_from_scrambled(std::span<const uint8_t> text, std::span<const uint8_t> mask);

}  // namespace detail
}  // namespace cipher_utils
