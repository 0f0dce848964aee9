/*
 * Feeds literal UTF-8 EDICT lines to the parser, the ranker and the text reader, and compares the
 * results with hand-written Japanese forms, ids and ranks, so no dictionary file is opened. The
 * conjugation tests go through parse_edict_line and then forms_of, which turns an entry's
 * inflections into a map that can be compared as a whole. The text test collects entries through a
 * sink and checks them against single-line parses that pass the matching occurrence number.
 */
#include "sources.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace dictgen {
namespace {

// Maps each form name to its written form and its reading. Two inflections with the same name
// collapse into one, the later winning, so the map alone cannot reveal a duplicate.
std::map<std::string, std::pair<std::string, std::string>> forms_of(const Entry& e) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& f : e.inflections) {
    EXPECT_EQ(f.pronunciations.size(), 1u) << f.form;
    // EXPECT above does not stop the function, so an empty pronunciation list still has to be
    // handled before indexing; a missing reading becomes an empty string.
    out[f.form] = {f.text, f.pronunciations.empty() ? "" : f.pronunciations[0].reading.value_or("")};
  }
  return out;
}

// The final く has to shift with the form: か in 書かず, き in 書きたい, け in 書けば, こ in 書こう, and い in 書いて
// and 書いた. The reading shifts the same way after か.
TEST(EdictLine, GodanVerbGetsEveryConjugatedFormWithItsReading) {
  const auto e = parse_edict_line("書く [かく] /(v5k,vt) to write/(P)/");
  ASSERT_TRUE(e);
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"過去形", {"書いた", "かいた"}},     {"意向形", {"書こう", "かこう"}},
      {"命令形", {"書け", "かけ"}},         {"可能形", {"書ける", "かける"}},
      {"受身形", {"書かれる", "かかれる"}}, {"使役形", {"書かせる", "かかせる"}},
      {"て形", {"書いて", "かいて"}},       {"仮定形", {"書けば", "かけば"}},
      {"たら形", {"書いたら", "かいたら"}}, {"連用形", {"書き", "かき"}},
      {"たい形", {"書きたい", "かきたい"}}, {"たかった形", {"書きたかった", "かきたかった"}},
      {"ず形", {"書かず", "かかず"}},       {"ぬ形", {"書かぬ", "かかぬ"}},
      {"ねば形", {"書かねば", "かかねば"}},
  };
  // Whole-map equality also fails on an extra or a missing form, not only on a wrong one.
  EXPECT_EQ(forms_of(*e), want);
  std::set<std::string> ids;
  for (const auto& f : e->inflections) ids.insert(f.id.to_string());
  // Ids are gathered from the raw list, so this also fails if a form name appears twice under
  // different ids, which forms_of would hide.
  EXPECT_EQ(ids.size(), want.size());
}

TEST(EdictLine, EachMarkedVerbClassConjugates) {
  struct Case {
    const char* line;
    const char* te;
    const char* volitional;
    const char* negative;  // ず形
  };
  // Several rows pin exceptions to the regular pattern: 問う gives 問うて, not 問って; 行く gives 行って, not
  // 行いて; 信ずる has じ in 信じて but ぜ in 信ぜず. くる in kana must change its stem (きて, こよう), while 来る keeps
  // 来 throughout.
  const Case cases[] = {
      {.line = "食べる [たべる] /(v1,vt) to eat/", .te = "食べて", .volitional = "食べよう", .negative = "食べず"},
      {.line = "買う [かう] /(v5u,vt) to buy/", .te = "買って", .volitional = "買おう", .negative = "買わず"},
      {.line = "問う [とう] /(v5u-s,vt) to ask/", .te = "問うて", .volitional = "問おう", .negative = "問わず"},
      {.line = "行く [いく] /(v5k-s,vi) to go/", .te = "行って", .volitional = "行こう", .negative = "行かず"},
      {.line = "泳ぐ [およぐ] /(v5g,vi) to swim/", .te = "泳いで", .volitional = "泳ごう", .negative = "泳がず"},
      {.line = "話す [はなす] /(v5s,vt) to speak/", .te = "話して", .volitional = "話そう", .negative = "話さず"},
      {.line = "待つ [まつ] /(v5t,vt) to wait/", .te = "待って", .volitional = "待とう", .negative = "待たず"},
      {.line = "死ぬ [しぬ] /(v5n,vi) to die/", .te = "死んで", .volitional = "死のう", .negative = "死なず"},
      {.line = "遊ぶ [あそぶ] /(v5b,vi) to play/", .te = "遊んで", .volitional = "遊ぼう", .negative = "遊ばず"},
      {.line = "読む [よむ] /(v5m,vt) to read/", .te = "読んで", .volitional = "読もう", .negative = "読まず"},
      {.line = "帰る [かえる] /(v5r,vi) to return/", .te = "帰って", .volitional = "帰ろう", .negative = "帰らず"},
      {.line = "勉強する [べんきょうする] /(vs-i) to study/",
       .te = "勉強して",
       .volitional = "勉強しよう",
       .negative = "勉強せず"},
      {.line = "信ずる [しんずる] /(vz,vt) to believe/",
       .te = "信じて",
       .volitional = "信じよう",
       .negative = "信ぜず"},
      {.line = "来る [くる] /(vk,vi) to come/", .te = "来て", .volitional = "来よう", .negative = "来ず"},
      {.line = "くる /(vk,vi) to come/", .te = "きて", .volitional = "こよう", .negative = "こず"},
      {.line = "する /(vs-i) to do/", .te = "して", .volitional = "しよう", .negative = "せず"},
      // The class may follow other codes, in a later sense too.
      {.line = "上がる [あがる] /(n) (1) rise/(v5r,vi) (2) to go up/",
       .te = "上がって",
       .volitional = "上がろう",
       .negative = "上がらず"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto e = parse_edict_line(c.line);
    ASSERT_TRUE(e);
    const auto forms = forms_of(*e);
    // A failed ASSERT leaves the whole test, so later cases do not run; the trace names the line
    // that failed.
    ASSERT_EQ(forms.size(), 15u);
    EXPECT_EQ(forms.at("て形").first, c.te);
    EXPECT_EQ(forms.at("意向形").first, c.volitional);
    EXPECT_EQ(forms.at("ず形").first, c.negative);
  }
  // Readings follow the reading, not the headword: 来る is こよう, きて.
  const auto kuru = forms_of(*parse_edict_line("来る [くる] /(vk,vi) to come/"));
  EXPECT_EQ(kuru.at("意向形").second, "こよう");
  EXPECT_EQ(kuru.at("て形").second, "きて");
  EXPECT_EQ(kuru.at("命令形"), (std::pair<std::string, std::string>{"来い", "こい"}));
}

// Such a line must still yield an entry, only with an empty inflection list. The class code alone
// is not enough: the headword must end as the class requires and have a stem before that ending.
TEST(EdictLine, WordsThatAreNoConjugatedVerbGetNoForms) {
  for (const char* line : {
           "猫 [ねこ] /(n) cat/(P)/",
           "勉強 [べんきょう] /(n,vs) study/(P)/",  // a noun taking する: no verb headword
           "有る [ある] /(v4r,vi) (arch) to be/",   // archaic class
           "書く [かく] /(v5r,vt) mislabelled/",    // does not end as its class does
           "る /(v1) only the ending/",
       }) {
    SCOPED_TRACE(line);
    const auto e = parse_edict_line(line);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->inflections.empty());
  }
}

TEST(EdictText, KeepsRepeatedHeadsAsEntriesOfTheirOwn) {
  // Five lines but three entries: the header and the blank line are neither passed to the sink nor
  // counted.
  const std::string text =
      "　？？？ /EDICT header/\n"
      "あら /(int) oh/(P)/\n"
      "あら /(n) saw-edged perch/\n"
      "あら /(n) flaw/\n"
      "\n";
  std::vector<Entry> entries;
  auto n = read_edict_text(text, [&](const Entry& e) -> base::Result<void> {
    entries.push_back(e);
    return {};
  });
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 3u);
  ASSERT_EQ(entries.size(), 3u);
  std::set<std::string> ids;
  for (const auto& e : entries) {
    EXPECT_EQ(e.headword, "あら");
    ids.insert(e.id.to_string());
  }
  EXPECT_EQ(ids.size(), 3u);
  // The first keeps the id it always had; the ids do not depend on the other lines.
  EXPECT_EQ(entries[0].id, parse_edict_line("あら /(int) oh/(P)/")->id);
  // The second あら has one earlier line with the same head, hence occurrence 1; the first matches
  // the default of 0.
  EXPECT_EQ(entries[1].id, parse_edict_line("あら /(n) saw-edged perch/", 1)->id);
  EXPECT_EQ(entries[1].senses.at(0).definition, "saw-edged perch");
}

TEST(EdictText, RanksOnlyCommonWordsShortestThenMostGlossesFirst) {
  const std::vector<std::string_view> lines = {
      "　？？？ /EDICT header (P)/",
      "日本語 [にほんご] /(n) Japanese language/(P)/",
      "珍品 [ちんぴん] /(n) rarity/curio/",
      "猫 [ねこ] /(n) cat/(P)/",
      "日本 [にほん] /(n) Japan/(P)/",
      "犬 [いぬ] /(n) (1) dog/(n) (2) snoop/(P)/",
      "(P)を含む [ぴーをふくむ] /(exp) not marked, only named/",
  };
  // 犬 and 猫 both have one character, so the gloss count decides: two for 犬 (rank 1), one for 猫
  // (rank 2). 日本 with two characters follows, then 日本語 with three. The header gets no rank despite
  // its (P), nor does the last line, where (P) is part of the headword.
  const std::vector<std::optional<int32_t>> want = {std::nullopt, 4, std::nullopt, 2, 3, 1, std::nullopt};
  EXPECT_EQ(edict_ranks(lines), want);
}

}  // namespace
}  // namespace dictgen
