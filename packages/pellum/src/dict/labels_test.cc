#include "pellum/dict/labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pellum::dict {
namespace {

using Map = std::map<std::string, std::string>;

struct PosRow {
  const char* key;
  const char* label;
};
struct FormRow {
  const char* key;
  std::uint32_t order;
  const char* label;
};

TEST(PosLabel, EnglishTableInFull) {
  const PosRow rows[] = {
      {"abbreviation", "略語"},
      {"adjective", "形容詞"},
      {"adverb", "副詞"},
      {"adverbial phrase", "副詞句"},
      {"affix", "接辞"},
      {"article", "冠詞"},
      {"auxiliary verb", "助動詞"},
      {"auxiliary", "補助"},
      {"character", "文字"},
      {"clause", "節"},
      {"combining form", "連結形"},
      {"conjunction", "接続詞"},
      {"contraction", "短縮形"},
      {"copula", "コピュラ"},
      {"counter", "助数詞"},
      {"determiner", "限定詞"},
      {"exclamation", "感嘆詞"},
      {"idiom", "熟語"},
      {"infinitive marker", "不定詞マーカー"},
      {"interjection", "感動詞"},
      {"modal verb", "モーダル動詞"},
      {"noun", "名詞"},
      {"number", "数詞"},
      {"numeral", "数字"},
      {"ordinal number", "序数"},
      {"particle", "助詞"},
      {"phrasal verb", "句動詞"},
      {"phrase", "句"},
      {"prefix", "接頭辞"},
      {"preposition", "前置詞"},
      {"prepositional phrase", "前置詞句"},
      {"pronoun", "代名詞"},
      {"proper noun", "固有名詞"},
      {"proverb", "諺"},
      {"punctuation", "句読点"},
      {"suffix", "接尾辞"},
      {"syllable", "音節"},
      {"symbol", "記号"},
      {"verb", "動詞"},
  };
  EXPECT_EQ(std::size(rows), 39u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(pos_label("eng", r.key), (PosLabel{"eng", r.key, r.key, r.label}));
  }
}

TEST(PosLabel, JapaneseTableInFull) {
  const PosRow rows[] = {
      {"名詞", "noun"},
      {"動詞", "verb"},
      {"形容詞", "i-adjective"},
      {"形容動詞", "na-adjective"},
      {"副詞", "adverb"},
      {"連体詞", "pre-noun adjectival"},
      {"接続詞", "conjunction"},
      {"感動詞", "interjection"},
      {"助動詞", "auxiliary verb"},
      {"助詞", "particle"},
      {"接続助詞", "conjunctive particle"},
      {"終助詞", "sentence-ending particle"},
      {"副助詞", "adverbial particle"},
      {"接尾辞", "suffix"},
      {"接頭辞", "prefix"},
      {"代名詞", "pronoun"},
      {"固有名詞", "proper noun"},
      {"数詞", "numeral"},
      {"助数詞", "counter"},
      {"疑問詞", "interrogative"},
      {"補助動詞", "subsidiary verb"},
      {"擬音語", "onomatopoeia"},
      {"擬態語", "mimetic word"},
      {"擬音語・擬態語", "onomatopoeia / mimetic word"},
      {"表現", "expression"},
      {"挨拶", "greeting"},
      {"諺", "proverb"},
      {"慣用句", "idiom"},
      {"連語", "collocation"},
      {"成句", "set phrase"},
      {"四字熟語", "four-character idiom"},
      {"部首", "radical"},
      {"記号", "symbol"},
      {"名詞・形容動詞", "noun / na-adjective"},
      {"名詞・する動詞", "noun / suru verb"},
      {"名詞・副詞", "noun / adverb"},
      {"名詞・形容動詞・する動詞", "noun / na-adjective / suru verb"},
      {"副詞・形容動詞", "adverb / na-adjective"},
      {"副詞・する動詞", "adverb / suru verb"},
  };
  EXPECT_EQ(std::size(rows), 39u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(pos_label("jpn", r.key), (PosLabel{"jpn", r.key, r.label, r.key}));
  }
}

TEST(PosLabel, KeysAreExactAndTablesIndependent) {
  EXPECT_EQ(pos_label("eng", "noun"), (PosLabel{"eng", "noun", "noun", "名詞"}));
  EXPECT_EQ(pos_label("jpn", "名詞"), (PosLabel{"jpn", "名詞", "noun", "名詞"}));
  EXPECT_EQ(pos_label("eng", "adjective")->japanese, "形容詞");
  EXPECT_EQ(pos_label("jpn", "形容詞")->english, "i-adjective");
  EXPECT_EQ(pos_label("jpn", "名詞・する動詞"),
            (PosLabel{"jpn", "名詞・する動詞", "noun / suru verb", "名詞・する動詞"}));
  for (const auto& [lang, pos] : {std::pair{"eng", "Noun"}, {"eng", " noun"}, {"eng", "名詞"},
                                  {"jpn", "noun"}, {"en", "noun"}, {"engl", "noun"},
                                  {"", "noun"}, {"eng", ""}}) {
    SCOPED_TRACE(std::string(lang) + "/" + pos);
    EXPECT_EQ(pos_label(lang, pos), std::nullopt);
  }
}

TEST(InflectionLabels, EnglishTableInFull) {
  const FormRow rows[] = {
      {"past tense", 10, "過去形"},
      {"past participle", 20, "過去分詞"},
      {"present participle", 30, "現在分詞"},
      {"third-person present", 40, "三人称単数現在形"},
      {"plural", 50, "複数形"},
      {"comparative", 60, "比較級"},
      {"superlative", 70, "最上級"},
  };
  ASSERT_NE(conjugation_table("eng"), nullptr);
  EXPECT_EQ(conjugation_table("eng")->size(), std::size(rows));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(inflection_order("eng", r.key), r.order);
    EXPECT_EQ(inflection_label_translations("eng", r.key), (Map{{"jpn", r.label}}));
  }
}

TEST(InflectionLabels, JapaneseTableInFull) {
  const FormRow rows[] = {
      {"現在形", 10, "present"},
      {"過去形", 20, "past"},
      {"意向形", 30, "volitional"},
      {"命令形", 40, "imperative"},
      {"可能形", 50, "potential"},
      {"受身形", 60, "passive"},
      {"使役形", 70, "causative"},
      {"て形", 80, "-te form"},
      {"仮定形", 90, "conditional"},
      {"たら形", 100, "conditional (-tara)"},
      {"連体形", 110, "attributive"},
      {"副詞形", 120, "adverbial"},
      {"連用形", 130, "stem"},
      {"たい形", 140, "desire (-tai)"},
      {"たかった形", 150, "desire, past (-takatta)"},
      {"ず形", 160, "negative (-zu)"},
      {"ぬ形", 170, "negative (-nu)"},
      {"ねば形", 180, "negative conditional (-neba)"},
  };
  ASSERT_NE(conjugation_table("jpn"), nullptr);
  EXPECT_EQ(conjugation_table("jpn")->size(), std::size(rows));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(inflection_order("jpn", r.key), r.order);
    EXPECT_EQ(inflection_label_translations("jpn", r.key), (Map{{"eng", r.label}}));
  }
}

TEST(InflectionLabels, UnlistedFormsAndLanguages) {
  EXPECT_EQ(inflection_order("eng", "superlative"), 70u);
  EXPECT_EQ(inflection_order("jpn", "ねば形"), 180u);
  EXPECT_EQ(inflection_order("eng", "現在形"), kUnlistedFormOrder);
  EXPECT_EQ(inflection_order("fra", "past tense"), 1000000u);
  EXPECT_EQ(inflection_order("en", "past tense"), 1000000u);
  EXPECT_EQ(conjugation_table("english"), nullptr);
  EXPECT_EQ(inflection_label_translations("eng", "plural"), (Map{{"jpn", "複数形"}}));
  EXPECT_EQ(inflection_label_translations("jpn", "たら形"), (Map{{"eng", "conditional (-tara)"}}));
  EXPECT_TRUE(inflection_label_translations("eng", "gerund").empty());
  EXPECT_TRUE(inflection_label_translations("jpn", "past tense").empty());
}

}  // namespace
}  // namespace pellum::dict
