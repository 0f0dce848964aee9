// Checking minisign signatures: the public key of the release process and the
// signature file that comes with a package.
//
// A key is the base64 line of a minisign public key: "Ed", an 8-byte key id and the
// 32-byte Ed25519 key. A signature file has four lines: an untrusted comment, the
// base64 signature ("Ed" legacy: of the bytes themselves; "ED": of their BLAKE2b-512
// hash; then the key id and 64 signature bytes), the trusted comment and the base64
// global signature over the signature bytes and the trusted comment. Both signatures
// must verify.
//
// A package of any size is checked without holding it whole: its bytes go through
// Blake2b512 as they arrive, and the prehashed ("ED") form checks the digest. The
// legacy form signs the bytes themselves and needs them all at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelva_lib::modes::gui::updater {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};

  // The key line, with surrounding white space ignored. Errors name what is wrong
  // with the text but never quote it.
  static base::Result<MinisignKey> parse(std::string_view text);
};

// The key id as minisign prints it (16 upper-case hex digits, last byte first).
std::string key_id_text(const std::array<uint8_t, 8>& id);

// A signature file taken apart; nothing of it is checked yet.
struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature is of the bytes' BLAKE2b-512 digest
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global{};

  static base::Result<MinisignSignature> parse(std::string_view signature_file);
};

// BLAKE2b-512 over bytes given piece by piece.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(Blake2b512&&) noexcept;
  Blake2b512& operator=(Blake2b512&&) noexcept;
  void update(std::span<const uint8_t> bytes);
  base::Result<std::array<uint8_t, 64>> finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The signed trusted comment, once the signature is by `key` and the global signature
// over the signature and the comment verifies. Says nothing yet about any bytes.
base::Result<std::string> verify_trusted_comment(const MinisignSignature& sig, const MinisignKey& key);

// Checks the signature of the bytes whose BLAKE2b-512 digest is `digest` (prehashed
// form only) and returns the trusted comment.
base::Result<std::string> verify_minisign_digest(const std::array<uint8_t, 64>& digest, const MinisignSignature& sig,
                                                 const MinisignKey& key);

// Checks `signature_file` (the text of a .minisig file) for `bytes` with `key` and
// returns the trusted comment, which the signature covers.
// Errors: a malformed signature file, a signature by another key ("signed by key {}, not
// by {}"), or "signature does not verify" / "trusted comment signature does not verify".
base::Result<std::string> verify_minisign(std::span<const uint8_t> bytes, std::string_view signature_file,
                                          const MinisignKey& key);
base::Result<std::string> verify_minisign(std::span<const uint8_t> bytes, const MinisignSignature& sig,
                                          const MinisignKey& key);

}  // namespace kelva_lib::modes::gui::updater
