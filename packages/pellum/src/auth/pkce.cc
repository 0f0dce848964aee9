/*
 * Makes random tokens and S256 challenges for PKCE: random_token and pkce_challenge each obtain 32
 * raw bytes, from the random source or from SHA-256, and pass them through base64url_encode, which
 * gives 43 unpadded characters.
 */
#include "pellum/auth/pkce.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace pellum::auth {

std::string base64url_encode(std::span<const uint8_t> bytes) {
  // EVP_EncodeBlock writes a NUL after the text, hence the + 1: 32 bytes need 44 + 1. The later
  // resize drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

base::Result<std::string> random_token() {
  std::array<uint8_t, 32> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    OPENSSL_cleanse(raw.data(), raw.size());
    return base::fail(base::ErrorKind::Crypto, "the secure random source failed");
  }
  std::string token = base64url_encode(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  return token;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url_encode(digest);
}

}  // namespace pellum::auth
