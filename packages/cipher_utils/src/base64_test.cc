/*
 * Checks the Base64 codec in both directions against known pairs, over growing inputs, and against
 * malformed texts. The last test also pins three exact error messages, so changing their wording
 * or offsets breaks it.
 */
#include "cipher_utils/base64.h"

#include <gtest/gtest.h>

namespace cipher_utils {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (auto [plain, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(bytes_of(plain)), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
}

// The input grows by one byte per round, covering lengths 1 to 300 and so every remainder modulo
// 3. Because 7 is odd, i * 7 + 3 takes all 256 byte values within the first 256 rounds.
TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 300; ++i) {
    data.push_back(static_cast<uint8_t>(i * 7 + 3));
    auto decoded = base64_decode(base64_encode(data));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(*decoded, data);
  }
}

TEST(Base64, RejectsEveryNonCanonicalText) {
  const std::string_view cases[] = {
      "Zg=",       // length not a multiple of 4
      "Zg",        // padding left out
      "Zh==",      // unused low bits set
      "Zm9=",      // unused low bits set
      "Zg==Zg==",  // padding before the end
      "Z===",      // too much padding
      "====",      //
      "Zm 9",      // white space
      "Zm9v\n\n\n\n",
      "Zm-v",  // URL-safe alphabet
      "Zm_v",         "=Zm9", "Zm9\xc3",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    auto decoded = base64_decode(text);
    EXPECT_FALSE(decoded.has_value());
  }
  // Offset 1 is the "h", the last symbol before the padding. In "Zg=" the length is checked before
  // any symbol, so only the length is reported.
  EXPECT_EQ(base64_decode("Zh==").error().message(), "invalid last base64 symbol at offset 1");
  EXPECT_EQ(base64_decode("Zm-v").error().message(), "invalid base64 byte 0x2d at offset 2");
  EXPECT_EQ(base64_decode("Zg=").error().message(), "invalid base64 length 3");
}

}  // namespace
}  // namespace cipher_utils
