/*
 * Checks the PKCE helpers against the published example, against short inputs that reach the edges
 * of the encoding, and against repeated random tokens. The challenge test feeds the encoder's
 * result into pkce_challenge, so a wrong verifier makes both expectations fail.
 */
#include "pellum/auth/pkce.h"

#include <array>
#include <set>

#include <gtest/gtest.h>

namespace pellum::auth {
namespace {

bool url_safe(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// RFC 7636 appendix B: the octets, the verifier they encode, and its S256 challenge.
TEST(Pkce, Rfc7636AppendixB) {
  constexpr std::array<uint8_t, 32> octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = base64url_encode(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
  // These bits split into the values 62, 63, 63, 62, which plain base64 writes as "+//+". The
  // one-byte and two-byte prefixes would end in "==" and "=".
  const uint8_t bytes[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64url_encode(bytes), "-__-");
  EXPECT_EQ(base64url_encode(std::span<const uint8_t>(bytes, 1)), "-w");
  EXPECT_EQ(base64url_encode(std::span<const uint8_t>(bytes, 2)), "-_8");
  EXPECT_EQ(base64url_encode({}), "");
}

TEST(Pkce, TokensAre43UrlSafeCharactersAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto t = random_token();
    // Stops the test on a failed result, because the lines below dereference it.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 43u);
    EXPECT_TRUE(url_safe(*t)) << *t;
    const std::string c = pkce_challenge(*t);
    EXPECT_EQ(c.size(), 43u);
    EXPECT_TRUE(url_safe(c)) << c;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace pellum::auth
