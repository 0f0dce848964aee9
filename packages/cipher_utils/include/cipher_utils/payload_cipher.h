// The payload cipher: AEAD_CHACHA20_POLY1305 (RFC 8439) with empty additional data and
// one 32-byte payload key. It protects the dictionary artifact, each entry of the
// dictionary feed and each uploaded batch of usage events.
//
// A sealed payload is the 12-byte nonce, the ciphertext (as long as the plaintext) and
// the 16-byte tag, with no header: n + 28 bytes for n bytes of plaintext.
//
// The key is never stored whole. It is built on every use from two build settings, a
// 44-byte scrambled Base64 text and a 14-byte mask (development values when the build
// sets none), and every buffer that held it is cleansed before it is released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace cipher_utils {

inline constexpr size_t kPayloadKeyLen = 32;
inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kMinPayloadLen = kNonceLen + kTagLen;  // 28: an empty plaintext

// The 32 key bytes; cleansed when destroyed. Move-only.
class PayloadKey {
 public:
  explicit PayloadKey(const std::array<uint8_t, kPayloadKeyLen>& bytes) : bytes_(bytes) {}
  PayloadKey(PayloadKey&& other) noexcept;
  PayloadKey& operator=(PayloadKey&& other) noexcept;
  PayloadKey(const PayloadKey&) = delete;
  PayloadKey& operator=(const PayloadKey&) = delete;
  ~PayloadKey();
  const std::array<uint8_t, kPayloadKeyLen>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, kPayloadKeyLen> bytes_;
};

// Builds the payload key from the build settings, anew on every call.
// Errors: the decoder's message when the unscrambled text is not strict Base64;
// "encryption key is {} bytes, not 32" when it decodes to another length.
base::Result<PayloadKey> payload_key();

// "encryption key is {} bytes, not 32".
base::Error key_length_error(size_t length);

// Whole-buffer open. Errors: a key error; "encrypted payload is truncated" (fewer than
// 28 bytes); "Error" when the tag does not match (no plaintext is returned).
base::Result<std::vector<uint8_t>> decrypt_payload(std::span<const uint8_t> body);

// Whole-buffer seal under a fresh random nonce. Errors: a key error; "Error".
base::Result<std::vector<uint8_t>> encrypt_payload(std::span<const uint8_t> plaintext);

// Receives deciphered bytes of a streamed payload; its error ends the chunk call unchanged.
using PlaintextSink = std::function<base::Result<void>(std::span<const uint8_t>)>;

// The state of one streaming open of the artifact body. It holds back the last 16
// bytes received (they may be the tag) and deciphers everything before them, so chunks
// of any size, split anywhere (inside the nonce or the tag too), give the same plaintext
// and the same verdict. Plaintext reaches the sink before the tag is checked: it is
// unauthenticated until finish_artifact_tag succeeds. Key material is wiped when the
// decryptor is finished or destroyed.
class ArtifactDecryptor {
 public:
  ArtifactDecryptor();
  ArtifactDecryptor(ArtifactDecryptor&&) noexcept;
  ArtifactDecryptor& operator=(ArtifactDecryptor&&) noexcept;
  ~ArtifactDecryptor();

  bool started() const;
  // Ciphertext bytes deciphered so far.
  uint64_t ciphertext_len() const;

  struct State;

 private:
  friend struct DecryptorAccess;
  std::unique_ptr<State> state_;
};

// Feeds the next bytes of the body, in stream order. Returns success, the sink's error,
// or a key error (the key is built once, when the first 28 bytes have arrived).
base::Result<void> decrypt_artifact_chunk(ArtifactDecryptor& decryptor, std::span<const uint8_t> chunk,
                                          const PlaintextSink& sink);

// Ends the stream: "encrypted payload is truncated" when fewer than 28 bytes came,
// "encrypted payload failed authentication" when the tag does not match.
base::Result<void> finish_artifact_tag(ArtifactDecryptor&& decryptor);

}  // namespace cipher_utils
