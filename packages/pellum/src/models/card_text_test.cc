/*
 * Checks the length limits and the white space trimming of card text. The first test cuts origin
 * fields without trimming them. The second runs normalize_card_sentence over a table of inputs,
 * where blank ones become nullopt.
 */
#include "pellum/models/card_text.h"

#include <gtest/gtest.h>

namespace pellum::models {
namespace {

// n counts copies of the unit, not bytes: 600 copies of a three-byte character make 1800 bytes.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CardTextTest, OriginLimitsCountCharacters) {
  const auto origin =
      truncate_card_origin({.url = repeat("a", 2049), .page_title = repeat("か", 600), .sentence = repeat("é", 1000)});
  EXPECT_EQ(*origin.url, repeat("a", 2048));
  EXPECT_EQ(*origin.page_title, repeat("か", 500));  // 1500 bytes, 500 characters
  EXPECT_EQ(*origin.sentence, repeat("é", 1000));    // at the limit: kept whole

  // Exactly 2048 characters is within the limit, so nothing is cut.
  EXPECT_EQ(truncate_card_origin({.url = repeat("a", 2048), .page_title = std::nullopt, .sentence = std::string()}).url,
            repeat("a", 2048));
  const auto kept =
      truncate_card_origin({.url = std::nullopt, .page_title = std::nullopt, .sentence = std::string("  ")});
  EXPECT_FALSE(kept.url.has_value());
  EXPECT_EQ(kept.sentence, "  ");  // not trimmed here
  // A cut never splits a multi-byte character.
  EXPECT_EQ(truncate_chars(std::string("ab😀c"), 3), "ab😀");
}

TEST(CardTextTest, NormalizeSentence) {
  // An absent out means that nothing was left to keep. The last case has 1004 characters on input,
  // 1001 once trimmed and 1000 after the cut.
  struct Case {
    const char* name;
    std::optional<std::string> in, out;
  } cases[] = {
      {.name = "absent", .in = std::nullopt, .out = std::nullopt},
      {.name = "outer spaces removed, inner kept", .in = "  a  quick\tfox \n", .out = "a  quick\tfox"},
      {.name = "Unicode white space", .in = "\u3000\u00a0word\u2003", .out = "word"},
      {.name = "spaces only", .in = " \t\u3000 ", .out = std::nullopt},
      {.name = "empty", .in = "", .out = std::nullopt},
      {.name = "1001 characters left after trimming", .in = "  " + repeat("x", 1001) + " ", .out = repeat("x", 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_card_sentence(c.in), c.out);
  }
}

}  // namespace
}  // namespace pellum::models
