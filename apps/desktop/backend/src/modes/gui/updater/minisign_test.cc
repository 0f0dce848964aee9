/*
 * Runs the verifier on signatures made by two SigningKey objects and the key parser on fixed
 * texts. signer_ is the key that is expected, other_ a foreign one, and both sign the same
 * package. One test accepts both signature forms, the next alters one part at a time and expects
 * the error that belongs to it, and the last feeds malformed keys to the parser.
 */
#include "modes/gui/updater/minisign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modes/gui/updater/updater_test_support.h"

namespace kelva_lib::modes::gui::updater {
namespace {

using ::testing::HasSubstr;

// The span points into `s`, which must outlive it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Replaces line `n` (0-based) of a signature file.
std::string with_line(const std::string& sig, size_t n, const std::string& line) {
  auto lines = test_support::split_lines(sig);
  // at() throws when the line does not exist, so a wrong index fails the test instead of leaving
  // the signature unaltered.
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Minisign : public ::testing::Test {
 protected:
  // Must stay ahead of the two keys: members are initialised in this order, and both keys take
  // their path from it. It is also destroyed after them.
  test_support::TempDir dir_;
  testing::SigningKey signer_{dir_.path() / "a"};
  testing::SigningKey other_{dir_.path() / "b"};
  // 100,011 bytes, so the hash runs over many of BLAKE2b's 128-byte blocks and ends in a partial
  // one.
  const std::string package_ = std::string(100000, 'k') + "the package";
};

TEST_F(Minisign, BothSignatureFormsOfTheToolVerify) {
  const auto key = MinisignKey::parse(signer_.public_key());
  ASSERT_TRUE(key) << key.error().message();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = signer_.sign(package_, legacy);
    // Makes sure that the signer produced the form asked for: "Ed" begins with "RW" in base64,
    // "ED" with "RU".
    EXPECT_THAT(test_support::split_lines(sig).at(1), ::testing::StartsWith(legacy ? "RW" : "RU"));
    const auto ok = verify_minisign(bytes_of(package_), sig, *key);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, "kelva test");  // the signed trusted comment
    // Trailing white space around the key line is no matter.
    const auto spaced = MinisignKey::parse(" " + signer_.public_key() + "\n").value();
    EXPECT_TRUE(verify_minisign(bytes_of(package_), sig, spaced));
  }
}

TEST_F(Minisign, AnythingAlteredOrSignedByAnotherKeyFails) {
  const auto key = MinisignKey::parse(signer_.public_key()).value();
  // The same length with only the last byte changed, from 'e' to 'X', so nothing but the signature
  // can tell the two apart.
  const std::string tampered = package_.substr(0, package_.size() - 1) + "X";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = signer_.sign(package_, legacy);
    const auto lines = test_support::split_lines(sig);
    const std::string other_sig = other_.sign(package_, legacy);
    struct Case {
      const char* name;
      std::string bytes;
      std::string signature;
      const char* error;
    };
    // The expected error follows the order of the checks: the file's shape, base64, key id,
    // trusted comment, then the package. The altered comment keeps its prefix, so it gets past
    // parse and fails at the global signature. The foreign global signature is well-formed and
    // fails there too.
    const Case cases[] = {
        {.name = "tampered package", .bytes = tampered, .signature = sig, .error = "signature does not verify"},
        {.name = "shortened package",
         .bytes = package_.substr(1),
         .signature = sig,
         .error = "signature does not verify"},
        {.name = "another key's signature", .bytes = package_, .signature = other_sig, .error = "signed by key "},
        {.name = "altered trusted comment",
         .bytes = package_,
         .signature = with_line(sig, 2, "trusted comment: something else"),
         .error = "trusted comment signature does not verify"},
        {.name = "global signature of another",
         .bytes = package_,
         .signature = with_line(sig, 3, test_support::split_lines(other_sig).at(3)),
         .error = "trusted comment signature does not verify"},
        {.name = "not base64",
         .bytes = package_,
         .signature = with_line(sig, 1, "not*base64"),
         .error = "the signature is not base64 of 74 bytes"},
        {.name = "no trusted comment",
         .bytes = package_,
         .signature = lines[0] + "\n" + lines[1] + "\n",
         .error = "not a minisign signature file"},
        {.name = "empty", .bytes = package_, .signature = "", .error = "not a minisign signature file"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = verify_minisign(bytes_of(c.bytes), c.signature, key);
      // Stops here on a wrongly accepted signature, because the next line needs an error to look
      // at.
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().message(), HasSubstr(c.error));
    }
  }
  // Another key's signature names both key ids.
  auto r = verify_minisign(bytes_of(package_), other_.sign(package_), key);
  ASSERT_FALSE(r);
  // The pattern must match the whole message, so nothing may follow the second id.
  EXPECT_THAT(r.error().message(), ::testing::MatchesRegex("signed by key [0-9A-F]{16}, not by [0-9A-F]{16}"));
}

TEST(MinisignKeyText, MalformedKeysAreRefusedWithoutBeingQuoted) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The rows follow the order of the checks in parse: blank text, decoded size, algorithm letters.
  const Case cases[] = {
      {"", "no public key is configured"},
      {"  \n", "no public key is configured"},
      {"RWQsecretish", "the public key is not base64 of 42 bytes"},
      // 42 bytes, but "Xy" in place of the algorithm "Ed".
      {"WHkAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "the public key is not an Ed25519 minisign key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto k = MinisignKey::parse(c.text);
    ASSERT_FALSE(k);
    // Compares the whole message, so an error that quoted the key text would fail here.
    EXPECT_EQ(k.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui::updater
