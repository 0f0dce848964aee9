// The PKCE pair of the browser login (RFC 7636, method S256) and its random tokens.
//
// A token is 32 bytes of the operating system's secure random source in URL-safe
// Base64 without padding: always 43 characters of A-Z a-z 0-9 '-' '_'. The challenge
// of a verifier is the SHA-256 of the verifier's ASCII text, encoded the same way.
// Tokens are secrets: nothing here logs them or puts them into an error text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pellum::auth {

// URL-safe Base64 (RFC 4648 section 5) without '=' padding.
std::string base64url_encode(std::span<const uint8_t> bytes);

// A fresh 43-character token. Fails (storing and returning nothing) only when the
// random source does.
base::Result<std::string> random_token();

// The S256 challenge of `verifier`: 43 characters.
std::string pkce_challenge(std::string_view verifier);

}  // namespace pellum::auth
