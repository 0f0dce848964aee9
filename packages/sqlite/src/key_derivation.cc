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

using Digest = std::array<unsigned char, kDigest>;

// The HMAC's inner and outer states after its keyed blocks.
struct Hmac {
  Wiped<SHA512_CTX> inner, outer;
  explicit Hmac(std::string_view password) {
    // The HMAC key block: the password, or its digest when longer than a block.
    Wiped<std::array<unsigned char, kBlock>> key;
    if (password.size() > kBlock) {
      SHA512(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.value.data());
    } else if (!password.empty()) {  // an empty view may have no data to copy from
      std::memcpy(key.value.data(), password.data(), password.size());
    }
    Wiped<std::array<unsigned char, kBlock>> pad;
    for (size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x36;
    SHA512_Init(&inner.value);
    SHA512_Update(&inner.value, pad.value.data(), kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x5c;
    SHA512_Init(&outer.value);
    SHA512_Update(&outer.value, pad.value.data(), kBlock);
  }
};

// U1 = HMAC(salt || INT(index)) of output block `index`, through the ordinary update path.
void first_u(const Hmac& hmac, std::span<const unsigned char> salt, uint32_t index, Digest& u) {
  const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  Wiped<SHA512_CTX> ctx;
  Wiped<Digest> inner_digest;
  ctx.value = hmac.inner.value;
  SHA512_Update(&ctx.value, salt.data(), salt.size());
  SHA512_Update(&ctx.value, counter, sizeof counter);
  SHA512_Final(inner_digest.value.data(), &ctx.value);
  ctx.value = hmac.outer.value;
  SHA512_Update(&ctx.value, inner_digest.value.data(), kDigest);
  SHA512_Final(u.data(), &ctx.value);
}

// `count` further iterations: each U from the one before, XORed into T. Always inlined:
// as a call, a derivation took about 8 % longer.
[[gnu::always_inline]] inline void iterate(const Hmac& hmac, Digest& u, Digest& t, int count) {
  // Every later hash input is one digest after a keyed block: one block of the digest,
  // the padding bit and the length of 128 + 64 bytes in bits (1536 = 0x600).
  Wiped<std::array<unsigned char, kBlock>> block;
  block.value[kDigest] = 0x80;
  block.value[kBlock - 2] = 0x06;
  Wiped<SHA512_CTX> ctx;
  for (int i = 0; i < count; ++i) {
    std::memcpy(block.value.data(), u.data(), kDigest);
    ctx.value = hmac.inner.value;
    SHA512_Transform(&ctx.value, block.value.data());
    store_be(ctx.value, block.value.data());
    ctx.value = hmac.outer.value;
    SHA512_Transform(&ctx.value, block.value.data());
    store_be(ctx.value, u.data());
    for (size_t k = 0; k < kDigest; ++k) t[k] ^= u[k];
  }
}

}  // namespace

void pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                        std::span<unsigned char> out) {
  const Hmac hmac(password);
  Wiped<Digest> u, t;
  for (uint32_t index = 1; !out.empty(); ++index) {
    first_u(hmac, salt, index, u.value);
    t.value = u.value;
    iterate(hmac, u.value, t.value, iterations - 1);
    const size_t n = std::min(out.size(), kDigest);
    std::memcpy(out.data(), t.value.data(), n);
    out = out.subspan(n);
  }
}

Pbkdf2Handoff::~Pbkdf2Handoff() {
  base::MutexLock lock(mu_);
  OPENSSL_cleanse(u_.data(), u_.size());
  OPENSSL_cleanse(t_.data(), t_.size());
}

bool pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                        std::span<unsigned char> out, Pbkdf2Handoff& handoff) {
  const Hmac hmac(password);
  Wiped<Digest> u, t;
  first_u(hmac, salt, 1, u.value);
  t.value = u.value;
  for (int done = 1;;) {
    const int n = std::min(kHandoffIterations, iterations - done);
    iterate(hmac, u.value, t.value, n);
    done += n;
    base::MutexLock lock(handoff.mu_);
    if (handoff.taken_) return false;
    handoff.done_ = done;
    handoff.u_ = u.value;
    handoff.t_ = t.value;
    if (done == iterations) break;
  }
  std::memcpy(out.data(), t.value.data(), std::min(out.size(), kDigest));
  return true;
}

void take_over_pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                                  std::span<unsigned char> out, Pbkdf2Handoff& handoff) {
  const Hmac hmac(password);
  Wiped<Digest> u, t;
  int done = 0;
  {
    base::MutexLock lock(handoff.mu_);
    handoff.taken_ = true;
    done = handoff.done_;
    u.value = handoff.u_;
    t.value = handoff.t_;
  }
  if (done == 0) {
    first_u(hmac, salt, 1, u.value);
    t.value = u.value;
    done = 1;
  }
  iterate(hmac, u.value, t.value, iterations - done);
  std::memcpy(out.data(), t.value.data(), std::min(out.size(), kDigest));
}

}  // namespace sqlite
