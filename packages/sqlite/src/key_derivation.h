// PBKDF2-HMAC-SHA512 (RFC 8018), the derivation SQLCipher 4 keys its files with.
//
// OpenSSL's PKCS5_PBKDF2_HMAC gives the same bytes, but each of its iterations goes
// through the EVP layer (a context copy and a provider dispatch for each of the two
// hashes), which costs more than the hashing itself: a start derives two keys of
// 256,000 iterations on its critical path. This form precomputes the HMAC's inner and
// outer states once and runs each iteration as exactly two compressions.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "base/mutex.h"

namespace sqlite {

// Fills `out` (any length) with PBKDF2-HMAC-SHA512 of `password` over `salt`, with
// `iterations` ≥ 1. The intermediate values are zeroed before it returns.
void pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                        std::span<unsigned char> out);

// Where a derivation has got to, so that another thread can go on with it: the deriving
// thread leaves its state here every kHandoffIterations, a thread that takes the
// derivation over goes on from the last state left, and the deriving thread stops at
// its next check. The state is zeroed when this goes.
inline constexpr int kHandoffIterations = 1024;
class Pbkdf2Handoff {
 public:
  Pbkdf2Handoff() = default;
  Pbkdf2Handoff(const Pbkdf2Handoff&) = delete;
  Pbkdf2Handoff& operator=(const Pbkdf2Handoff&) = delete;
  ~Pbkdf2Handoff();

 private:
  friend bool pbkdf2_hmac_sha512(std::string_view, std::span<const unsigned char>, int, std::span<unsigned char>,
                                 Pbkdf2Handoff&);
  friend void take_over_pbkdf2_hmac_sha512(std::string_view, std::span<const unsigned char>, int,
                                           std::span<unsigned char>, Pbkdf2Handoff&);
  base::Mutex mu_;
  int done_ GUARDED_BY(mu_) = 0;  // iterations done; none before the first state is left
  std::array<unsigned char, 64> u_ GUARDED_BY(mu_){}, t_ GUARDED_BY(mu_){};
  bool taken_ GUARDED_BY(mu_) = false;
};

// pbkdf2_hmac_sha512 into `out` of at most one digest (64 bytes), leaving its progress
// in `handoff`: true with the bytes, or false (`out` unspecified) once another thread
// has taken the derivation over.
bool pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                        std::span<unsigned char> out, Pbkdf2Handoff& handoff);
// Takes over the derivation that leaves its progress in `handoff` (begun or not, with the
// same password, salt and iterations) and finishes it into `out`: the same bytes. Once
// per handoff.
void take_over_pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                                  std::span<unsigned char> out, Pbkdf2Handoff& handoff);

}  // namespace sqlite
