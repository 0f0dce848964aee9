#include "key_derivation.h"

#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sqlite {
namespace {

std::vector<unsigned char> bytes(size_t n, unsigned char seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + 31 * i);
  return v;
}

// OpenSSL's derivation is the reference: the files are keyed with what it gives.
TEST(KeyDerivation, GivesWhatOpenSslGivesForEveryShapeOfInput) {
  struct Case {
    size_t password, salt;
    int iterations;
    size_t out;
  };
  const Case cases[] = {
      {32, 16, 256000, 32},                  // a database key over a file's salt
      {0, 16, 3, 32},                        // an empty password
      {128, 16, 2, 32},                      // a password of exactly one block
      {129, 16, 2, 32},                      // one byte more: the password is hashed first
      {300, 16, 2, 64},     {32, 0, 2, 32},  // no salt
      {32, 124, 2, 32},                      // salt and counter fill the first block
      {32, 200, 2, 32},                      // they run over it
      {32, 16, 1, 32},                       // one iteration: U1 alone
      {32, 16, 1000, 64},                    // a whole digest
      {32, 16, 5, 150},                      // several blocks, the last one partial
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "password " << c.password << ", salt " << c.salt << ", iterations "
                                    << c.iterations << ", out " << c.out);
    const auto password = bytes(c.password, 7);
    const auto salt = bytes(c.salt, 3);
    std::vector<unsigned char> want(c.out), got(c.out);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                salt.data(), static_cast<int>(salt.size()), c.iterations, EVP_sha512(),
                                static_cast<int>(c.out), want.data()),
              1);
    pbkdf2_hmac_sha512(std::string_view(reinterpret_cast<const char*>(password.data()), password.size()), salt,
                       c.iterations, got);
    EXPECT_EQ(got, want);
  }
}

// A derivation that leaves its progress gives the reference bytes, and so does a thread
// that takes it over, wherever the derivation had got to; the deriving thread then
// stops without its bytes.
TEST(KeyDerivation, ATakeoverFinishesWhereTheDerivationGotTo) {
  using namespace std::chrono_literals;
  const std::string password = "the database key";
  const auto salt = bytes(16, 5);
  constexpr int kIterations = 256000;
  std::vector<unsigned char> want(32);
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), kIterations, EVP_sha512(), 32, want.data()),
            1);
  {
    Pbkdf2Handoff alone;
    std::vector<unsigned char> got(32);
    EXPECT_TRUE(pbkdf2_hmac_sha512(password, salt, kIterations, got, alone));
    EXPECT_EQ(got, want);
  }
  struct Case {
    const char* when;
    std::chrono::milliseconds after;  // the takeover, after the derivation began
  };
  for (const Case& c : {Case{"before it began", -1ms}, Case{"under way", 5ms}, Case{"after it ended", 2000ms}}) {
    SCOPED_TRACE(c.when);
    Pbkdf2Handoff handoff;
    std::vector<unsigned char> theirs(32), ours(32);
    if (c.after < 0ms) take_over_pbkdf2_hmac_sha512(password, salt, kIterations, ours, handoff);
    bool finished = false;
    std::thread deriving([&] { finished = pbkdf2_hmac_sha512(password, salt, kIterations, theirs, handoff); });
    if (c.after >= 0ms) {
      std::this_thread::sleep_for(c.after);
      take_over_pbkdf2_hmac_sha512(password, salt, kIterations, ours, handoff);
    }
    deriving.join();
    EXPECT_EQ(ours, want);
    if (c.after < 0ms) {
      EXPECT_FALSE(finished);
    }
    if (finished) {
      EXPECT_EQ(theirs, want);
    }
  }
}

}  // namespace
}  // namespace sqlite
