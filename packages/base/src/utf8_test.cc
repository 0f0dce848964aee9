#include "base/utf8.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace base {
namespace {

TEST(Utf8, ValidatesAndReplacesMaximalIllFormedSubparts) {
  struct Case {
    std::string_view text;
    size_t valid_up_to;
    std::string_view lossy;
  };
  const Case cases[] = {
      {.text = "", .valid_up_to = 0, .lossy = ""},
      {.text = "plain", .valid_up_to = 5, .lossy = "plain"},
      {.text = "\xC3\xA9t\xC3\xA9", .valid_up_to = 5, .lossy = "\xC3\xA9t\xC3\xA9"},  // été
      {.text = "\xF0\x9F\x98\x80", .valid_up_to = 4, .lossy = "\xF0\x9F\x98\x80"},    // U+1F600
      {.text = "a\xE2\x82"
               "b",
       .valid_up_to = 1,
       .lossy = "a\xEF\xBF\xBD"
                "b"},                                                               // truncated sequence: one U+FFFD
      {.text = "\xFF\xFE", .valid_up_to = 0, .lossy = "\xEF\xBF\xBD\xEF\xBF\xBD"},  // impossible bytes: one each
      {.text = "\xC0\xAF", .valid_up_to = 0, .lossy = "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
      {.text = "\xE0\x80\xAF",
       .valid_up_to = 0,
       .lossy = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong 3-byte form
      {.text = "\xED\xA0\x80", .valid_up_to = 0, .lossy = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate U+D800
      {.text = "\xF4\x90\x80\x80",
       .valid_up_to = 0,
       .lossy = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // above U+10FFFF
      {.text = "ok\xF0\x9F\x98", .valid_up_to = 2, .lossy = "ok\xEF\xBF\xBD"},  // cut at the end
      {.text = "\x80x", .valid_up_to = 0, .lossy = "\xEF\xBF\xBDx"},            // lone continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(utf8::valid_up_to(c.text), c.valid_up_to);
    EXPECT_EQ(utf8::is_valid(c.text), c.valid_up_to == c.text.size());
    EXPECT_EQ(utf8::to_valid_lossy(c.text), c.lossy);
    EXPECT_EQ(utf8::encode(utf8::decode_lossy(c.text)), c.lossy);
    EXPECT_TRUE(utf8::is_valid(utf8::to_valid_lossy(c.text)));
  }
}

// Validation takes the common forms on a short path: over every lead and second byte,
// with third bytes at and beyond the continuation range, and cut short, it agrees with
// stepping by decode_one.
TEST(Utf8, ValidationAgreesWithDecodingStepByStep) {
  auto stepped = [](std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
      const utf8::Step st = utf8::decode_one(s.substr(pos));
      if (!st.valid) break;
      pos += st.length;
    }
    return pos;
  };
  for (int b0 = 0x80; b0 < 0x100; ++b0) {
    for (int b1 = 0; b1 < 0x100; ++b1) {
      for (int b2 : {0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
        const std::string full = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), 'x'};
        for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{4}}) {
          const std::string_view s(full.data(), n);
          ASSERT_EQ(utf8::valid_up_to(s), stepped(s)) << testing::PrintToString(std::string(s));
        }
      }
    }
  }
}

TEST(Utf8, IteratesAndCutsByScalar) {
  const std::string_view text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80z";  // a é あ 😀 z
  std::u32string seen;
  for (char32_t c : utf8::scalars(text)) seen.push_back(c);
  EXPECT_EQ(seen, U"a\u00E9\u3042\U0001F600z");
  EXPECT_EQ(utf8::count_scalars(text), 5u);
  EXPECT_EQ(utf8::count_scalars("\xFF\xFE"), 2u);

  struct Cut {
    size_t n;
    std::string_view prefix;
  };
  const Cut cuts[] = {{0, ""},
                      {1, "a"},
                      {2, "a\xC3\xA9"},
                      {3, "a\xC3\xA9\xE3\x81\x82"},
                      {4, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"},
                      {5, text},
                      {99, text}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(utf8::truncate_scalars(text, c.n), c.prefix);
  }
}

TEST(Unicode, LowerCasesFully) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"Hello WORLD", "hello world"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                                // ÉTÉ → été
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ → i + combining dot (grows)
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ → οδος, final ς
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                          // fullwidth Ａ → ａ
      {"\xE3\x81\x8B\xE3\x83\x8A", "\xE3\x81\x8B\xE3\x83\x8A"},                  // kana have no case
      {"A\xFF", "a\xEF\xBF\xBD"},                                                // ill-formed input replaced
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(unicode::to_lower(c.in), c.out);
  }
}

}  // namespace
}  // namespace base
