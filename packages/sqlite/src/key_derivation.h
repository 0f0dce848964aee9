// PBKDF2-HMAC-SHA512 (RFC 8018), the derivation SQLCipher 4 keys its files with.
//
// OpenSSL's PKCS5_PBKDF2_HMAC gives the same bytes, but each of its iterations goes
// through the EVP layer (a context copy and a provider dispatch for each of the two
// hashes), which costs more than the hashing itself: a start derives two keys of
// 256,000 iterations on its critical path. This form precomputes the HMAC's inner and
// outer states once and runs each iteration as exactly two compressions.
#pragma once

#include <span>
#include <string_view>

namespace sqlite {

// Fills `out` (any length) with PBKDF2-HMAC-SHA512 of `password` over `salt`, with
// `iterations` ≥ 1. The intermediate values are zeroed before it returns.
void pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt, int iterations,
                        std::span<unsigned char> out);

}  // namespace sqlite
