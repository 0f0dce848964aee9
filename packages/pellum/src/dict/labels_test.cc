/*
 * Checks the label lookups for listed labels, for near misses and for whole tables. The first
 * tests compare chosen rows with literal values in both languages; others feed wrong case, stray
 * spaces, partial keys and unknown language codes and expect a miss. The last test walks both
 * inflection tables and compares each row with what the lookup functions answer.
 */
#include "pellum/dict/labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace pellum::dict {
namespace {

using Map = std::map<std::string, std::string>;

TEST(PosLabel, GivesBothLanguagesOfAListedLabel) {
  // The expected PosLabel is filled by position: language, label as asked, English label, Japanese
  // label.
  struct Case {
    const char* lang;
    const char* pos;
    PosLabel want;
  };
  const Case cases[] = {
      {.lang = "eng", .pos = "noun", .want = {"eng", "noun", "noun", "名詞"}},
      {.lang = "jpn", .pos = "名詞", .want = {"jpn", "名詞", "noun", "名詞"}},
      {.lang = "jpn", .pos = "名詞・する動詞", .want = {"jpn", "名詞・する動詞", "noun / suru verb", "名詞・する動詞"}},
      // The two tables are separate lists, not inverses of each other.
      {.lang = "eng", .pos = "adjective", .want = {"eng", "adjective", "adjective", "形容詞"}},
      {.lang = "jpn", .pos = "形容詞", .want = {"jpn", "形容詞", "i-adjective", "形容詞"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + "/" + c.pos);
    EXPECT_EQ(pos_label(c.lang, c.pos), c.want);
  }
}

// Nothing is trimmed, case-folded or matched by prefix, and a label is searched only in the table
// of its own language: 名詞 under "eng" is a miss, and so is 名詞・, though longer keys begin with it.
TEST(PosLabel, KeysAreExactAndOnlyEngAndJpnSelectATable) {
  // The first element names std::pair because the type of the list is deduced from it; the bare
  // braces after it could not supply one.
  for (const auto& [lang, pos] : {std::pair{"eng", "Noun"},
                                  {"eng", " noun"},
                                  {"eng", "noun "},
                                  {"eng", "名詞"},
                                  {"jpn", "noun"},
                                  {"jpn", "名詞・"},
                                  {"en", "noun"},
                                  {"engl", "noun"},
                                  {"ENG", "noun"},
                                  {"", "noun"},
                                  {"eng", ""},
                                  {"jpn", ""}}) {
    SCOPED_TRACE(std::string(lang) + "/" + pos);
    EXPECT_EQ(pos_label(lang, pos), std::nullopt);
  }
}

TEST(InflectionLabels, ListedFormsGiveTheirOrderAndOtherLanguageLabel) {
  // The translations hold the full expected map, so an extra entry fails the comparison just as a
  // wrong label does.
  struct Case {
    const char* lang;
    const char* form;
    std::uint32_t order;
    Map translations;
  };
  const Case cases[] = {
      {.lang = "eng", .form = "superlative", .order = 70, .translations = {{"jpn", "最上級"}}},
      {.lang = "eng", .form = "plural", .order = 50, .translations = {{"jpn", "複数形"}}},
      {.lang = "jpn", .form = "ねば形", .order = 180, .translations = {{"eng", "negative conditional (-neba)"}}},
      {.lang = "jpn", .form = "たら形", .order = 100, .translations = {{"eng", "conditional (-tara)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + "/" + c.form);
    EXPECT_EQ(inflection_order(c.lang, c.form), c.order);
    EXPECT_EQ(inflection_label_translations(c.lang, c.form), c.translations);
  }
}

// A form that exists only in the other language's table counts as unlisted: 現在形 is a Japanese key
// and misses under "eng". The bare て misses too, since the key is て形.
TEST(InflectionLabels, UnlistedFormsSortLastAndHaveNoTranslation) {
  // Pins the constant itself, since the loop below compares against it by name and would accept
  // any value.
  EXPECT_EQ(kUnlistedFormOrder, 1000000u);
  for (const auto& [lang, form] : {std::pair{"eng", "現在形"},
                                   {"eng", "gerund"},
                                   {"eng", "Plural"},
                                   {"jpn", "past tense"},
                                   {"jpn", "て"},
                                   {"fra", "past tense"},
                                   {"en", "past tense"},
                                   {"", "plural"},
                                   {"eng", ""}}) {
    SCOPED_TRACE(std::string(lang) + "/" + form);
    EXPECT_EQ(inflection_order(lang, form), kUnlistedFormOrder);
    EXPECT_TRUE(inflection_label_translations(lang, form).empty());
  }
  EXPECT_EQ(conjugation_table("english"), nullptr);
  EXPECT_EQ(conjugation_table("fra"), nullptr);
  EXPECT_EQ(conjugation_table(""), nullptr);
}

// Every listed form, whatever its text, answers the lookups from its table row, has
// its own order number and sorts before any unlisted form.
TEST(InflectionLabels, TablesAreConsistentWithTheLookups) {
  // The sizes are written out, so adding or removing a table row means changing the number here as
  // well.
  for (const auto& [lang, other, size] : {std::tuple{"eng", "jpn", 7u}, {"jpn", "eng", 18u}}) {
    SCOPED_TRACE(lang);
    const auto* table = conjugation_table(lang);
    // Stops the test at once on null, because the lines below dereference the pointer.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size(), size);
    std::set<std::uint32_t> orders;
    for (const auto& [form, row] : *table) {
      SCOPED_TRACE(form);
      EXPECT_LT(row.order, kUnlistedFormOrder);
      EXPECT_FALSE(row.label.empty());
      // insert reports false in second when the number is already in the set, which exposes two
      // forms sharing one order.
      EXPECT_TRUE(orders.insert(row.order).second) << "order " << row.order << " repeats";
      EXPECT_EQ(inflection_order(lang, form), row.order);
      // The parentheses around the map keep the comma inside its braces from splitting the macro's
      // arguments.
      EXPECT_EQ(inflection_label_translations(lang, form), (Map{{other, row.label}}));
    }
  }
  // The loop compares the tables with the lookups that read them, so a wrong value would agree
  // with itself; these two rows are checked against literals.
  EXPECT_EQ(conjugation_table("eng")->at("past tense").order, 10u);
  EXPECT_EQ(conjugation_table("jpn")->at("て形").label, "-te form");
}

}  // namespace
}  // namespace pellum::dict
