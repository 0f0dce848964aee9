// Checking minisign signatures: the public key of the release process and the
// signature file that comes with a package.
//
// A key is the base64 line of a minisign public key: "Ed", an 8-byte key id and the
// 32-byte Ed25519 key. A signature file has four lines: an untrusted comment, the
// base64 signature ("Ed" legacy: of the bytes themselves; "ED": of their BLAKE2b-512
// hash; then the key id and 64 signature bytes), the trusted comment and the base64
// global signature over the signature bytes and the trusted comment. Both signatures
// must verify.
#pragma once

#include <array>
#include <cstdint>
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

// Checks `signature_file` (the text of a .minisig file) for `bytes` with `key`.
// Errors: a malformed signature file, a signature by another key ("signed by key {}, not
// by {}"), or "signature does not verify" / "trusted comment signature does not verify".
base::Result<void> verify_minisign(std::span<const uint8_t> bytes, std::string_view signature_file,
                                   const MinisignKey& key);

}  // namespace kelva_lib::modes::gui::updater
