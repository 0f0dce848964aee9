#include "key_derivation.h"

// SHA512_Transform, the bare compression function, is deprecated in OpenSSL 3 in
// favour of EVP, whose per-call overhead is what this file avoids.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace sqlite {
namespace {

constexpr size_t kBlock = SHA512_CBLOCK;          // 128
constexpr size_t kDigest = SHA512_DIGEST_LENGTH;  // 64

void store_be(const SHA512_CTX& ctx, unsigned char* out) {
  for (size_t i = 0; i < 8; ++i) {
    for (size_t j = 0; j < 8; ++j) out[i * 8 + j] = static_cast<unsigned char>(ctx.h[i] >> (56 - 8 * j));
  }
}

// Zeroes what it holds when it goes: key material of every kind below.
template <typename T>
struct Wiped {
  T value{};
  ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

}  // namespace

void pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                        std::span<unsigned char> out) {
  // The HMAC key block: the password, or its digest when longer than a block.
  Wiped<std::array<unsigned char, kBlock>> key;
  if (password.size() > kBlock) {
    SHA512(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.value.data());
  } else if (!password.empty()) {  // an empty view may have no data to copy from
    std::memcpy(key.value.data(), password.data(), password.size());
  }
  Wiped<SHA512_CTX> inner, outer;
  {
    Wiped<std::array<unsigned char, kBlock>> pad;
    for (size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x36;
    SHA512_Init(&inner.value);
    SHA512_Update(&inner.value, pad.value.data(), kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x5c;
    SHA512_Init(&outer.value);
    SHA512_Update(&outer.value, pad.value.data(), kBlock);
  }

  // Every later hash input is one digest after a keyed block: one block of the digest,
  // the padding bit and the length of 128 + 64 bytes in bits (1536 = 0x600).
  Wiped<std::array<unsigned char, kBlock>> block;
  block.value[kDigest] = 0x80;
  block.value[kBlock - 2] = 0x06;
  Wiped<std::array<unsigned char, kDigest>> u, t;
  Wiped<SHA512_CTX> ctx;
  for (uint32_t index = 1; !out.empty(); ++index) {
    // U1 = HMAC(salt || INT(index)), through the ordinary update path.
    const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                      static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    ctx.value = inner.value;
    SHA512_Update(&ctx.value, salt.data(), salt.size());
    SHA512_Update(&ctx.value, counter, sizeof counter);
    SHA512_Final(block.value.data(), &ctx.value);  // the digest part of the block
    ctx.value = outer.value;
    SHA512_Update(&ctx.value, block.value.data(), kDigest);
    SHA512_Final(u.value.data(), &ctx.value);
    t.value = u.value;
    for (int i = 1; i < iterations; ++i) {
      std::memcpy(block.value.data(), u.value.data(), kDigest);
      ctx.value = inner.value;
      SHA512_Transform(&ctx.value, block.value.data());
      store_be(ctx.value, block.value.data());
      ctx.value = outer.value;
      SHA512_Transform(&ctx.value, block.value.data());
      store_be(ctx.value, u.value.data());
      for (size_t k = 0; k < kDigest; ++k) t.value[k] ^= u.value[k];
    }
    const size_t n = std::min(out.size(), kDigest);
    std::memcpy(out.data(), t.value.data(), n);
    out = out.subspan(n);
  }
}

}  // namespace sqlite
