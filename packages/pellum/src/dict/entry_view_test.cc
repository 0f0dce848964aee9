/*
 * Checks the conversion from stored entries to views through its public functions,
 * device_entry_copy_to_ui and sound_url. Each test builds a small DeviceEntry, converts it and
 * looks at one concern: numbering within lists, labels and their order, which languages stay in
 * the label maps, and the links from children to parents. The expected labels and orders are those
 * of the real look-up tables, so an edit to those tables can fail tests here.
 */
#include "pellum/dict/entry_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pellum::dict {
namespace {

constexpr const char* kEntryId = "0b0e3c4e-3f5a-4d7b-9c1e-2a6f8d9e1b21";
constexpr const char* kSenseId = "7d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Voice and gender are fixed, so the key is what tells one sound from another in the checks.
DeviceSound sound(const char* key) { return DeviceSound{.voice = "Kei", .key = key, .gender = "male"}; }

// Two pronunciations with two sounds each are the smallest case that can show a counter running
// on: without the restart, the sounds of the second would be numbered 2 and 3 instead of 0 and 1.
TEST(EntryView, PositionsRestartInEveryList) {
  DeviceEntry e{.id = kEntryId, .lang = "eng", .headword = "read"};
  e.pronunciations = {
      DevicePronunciation{.homograph = 1, .ipa = "riːd", .sounds = {sound("a/1"), sound("a/2")}},
      DevicePronunciation{.homograph = 2, .sounds = {sound("b/1"), sound("b/2")}},
  };
  const EntryView v = device_entry_copy_to_ui(e);
  // ASSERT rather than EXPECT, because the loop indexes the list without a bounds check.
  ASSERT_EQ(v.pronunciations.size(), 2u);
  for (std::int32_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const auto& p = v.pronunciations[j];
    EXPECT_EQ(p.id, j);
    EXPECT_EQ(p.entry_id, kEntryId);
    ASSERT_EQ(p.sounds.size(), 2u);
    for (std::int32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(p.sounds[k].id, k);
      EXPECT_EQ(p.sounds[k].sequence, k);
      EXPECT_EQ(p.sounds[k].pronunciation_id, j);
    }
  }
  // The last sound of the last list shows that keys stay with their own pronunciation, which the
  // index checks alone could not tell.
  EXPECT_EQ(v.pronunciations[1].sounds[1].key, "b/2");
  EXPECT_EQ(v.pronunciations[1].sounds[1].mp3_url, sound_url("b/2"));
  // The storage base is a build setting, so the URL is checked by its start and end and not as a
  // whole text.
  EXPECT_THAT(sound_url("b/2"), ::testing::StartsWith("https://"));
  EXPECT_THAT(sound_url("b/2"), ::testing::EndsWith("/b/2"));
  // A doubled slash would mean that the base's trailing slash was kept before the joining one.
  EXPECT_EQ(sound_url("b/2").find("//b/2"), std::string::npos);
  // The second pronunciation was stored without ipa, and the gap must stay empty rather than be
  // filled from the first.
  EXPECT_EQ(v.pronunciations[1].ipa, std::nullopt);
  EXPECT_EQ(v.card, std::nullopt);
}

TEST(EntryView, InflectionLabelsAndOrder) {
  DeviceEntry en{.id = kEntryId, .lang = "eng", .headword = "go"};
  // "past tense" is in the eng label table and "gerund" is not, so one entry covers both branches
  // of the look-up.
  en.inflections = {
      DeviceInflection{.form = "past tense",
                       .text = "went",
                       .pos = "verb",
                       .pronunciations = {{.reading = "went", .sounds = {sound("w")}}}},
      DeviceInflection{.form = "gerund", .text = "going", .polarity = "positive", .pos = "verb"},
  };
  const EntryView v = device_entry_copy_to_ui(en);
  ASSERT_EQ(v.inflections.size(), 2u);
  EXPECT_EQ(v.inflections[0].form_translations, (LabelTranslations{{"jpn", "過去形"}}));
  EXPECT_EQ(v.inflections[0].form_sequence, 10u);
  // No label gives no key at all here, unlike the part-of-speech maps, which keep the key with a
  // null. The order falls back to 1000000.
  EXPECT_TRUE(v.inflections[1].form_translations.empty());
  EXPECT_EQ(v.inflections[1].form_sequence, 1000000u);
  EXPECT_EQ(v.inflections[1].id, 1);
  EXPECT_EQ(v.inflections[1].polarity, "positive");
  EXPECT_EQ(v.inflections[1].tone, std::nullopt);
  const auto& p = v.inflections[0].pronunciations.at(0);
  EXPECT_EQ(p.inflection_id, 0);
  EXPECT_EQ(p.sounds.at(0).pronunciation_id, 0);  // inflection_pronunciation_id

  // The other direction: a jpn form is looked up in its own language, and its label goes under
  // eng.
  DeviceEntry ja{.id = kEntryId, .lang = "jpn", .headword = "食べる"};
  ja.inflections = {DeviceInflection{.form = "て形", .text = "食べて", .pos = "動詞"}};
  const EntryView jv = device_entry_copy_to_ui(ja);
  EXPECT_EQ(jv.inflections[0].form_translations, (LabelTranslations{{"eng", "-te form"}}));
  EXPECT_EQ(jv.inflections[0].form_sequence, 80u);
}

// Each case converts an entry with a single sense and compares the whole map, so a key too many
// fails just like a wrong label.
TEST(EntryView, PartOfSpeechLabelsDropTheOwnLanguage) {
  struct Case {
    const char* lang;
    const char* pos;
    LabelTranslations want;
  };
  // The look-up depends on the language and the text together: "noun" has a label in an eng entry
  // but not in a jpn one, where "名詞" does. For fra neither key is the entry's own, so both are
  // there, with null values.
  const Case cases[] = {
      {.lang = "eng", .pos = "noun", .want = {{"jpn", "名詞"}}},
      {.lang = "eng", .pos = "gerund", .want = {{"jpn", std::nullopt}}},
      {.lang = "jpn", .pos = "名詞", .want = {{"eng", "noun"}}},
      {.lang = "jpn", .pos = "noun", .want = {{"eng", std::nullopt}}},
      {.lang = "fra", .pos = "noun", .want = {{"eng", std::nullopt}, {"jpn", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.pos);
    DeviceEntry e{.id = kEntryId, .lang = c.lang, .headword = "x"};
    e.senses = {DeviceSense{.id = kSenseId, .pos = c.pos, .definition = "d"}};
    // Reading from the temporary view is fine here, as it lives until the end of the full
    // expression.
    EXPECT_EQ(device_entry_copy_to_ui(e).senses.at(0).pos_translations, c.want);
  }
}

// Spelling labels are stored with the entry instead of looked up, so the cases vary what is stored
// as well as the language.
TEST(EntryView, SpellingLabelTranslations) {
  struct Case {
    const char* lang;
    DeviceLabelTranslations stored;
    LabelTranslations want;
  };
  // The second case stores nothing and still expects the eng key with a null. The third stores
  // both texts and expects the entry's own to be dropped. The fourth, in neither language, expects
  // both keys with the gap as null.
  const Case cases[] = {
      {.lang = "jpn", .stored = {.eng = "kanji form"}, .want = {{"eng", "kanji form"}}},
      {.lang = "jpn", .stored = {}, .want = {{"eng", std::nullopt}}},
      {.lang = "eng", .stored = {.eng = "British", .jpn = "英国"}, .want = {{"jpn", "英国"}}},
      {.lang = "fra", .stored = {.jpn = "x"}, .want = {{"eng", std::nullopt}, {"jpn", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    DeviceEntry e{.id = kEntryId, .lang = c.lang, .headword = "x"};
    e.spellings = {DeviceSpelling{
        .homograph = 2, .text = "y", .label = "l", .label_translations = c.stored, .inflection_texts = {"ys"}}};
    // Declared as a value to copy the spelling out; a reference would dangle, since the converted
    // entry is a temporary that ends with this statement.
    const auto s = device_entry_copy_to_ui(e).spellings.at(0);
    EXPECT_EQ(s.label_translations, c.want);
    EXPECT_EQ(s.inflection_texts, std::vector<std::string>{"ys"});
    EXPECT_EQ(s.homograph, 2);
  }
}

TEST(EntryView, TranslationsExamplesAndRelations) {
  DeviceEntry e{.id = kEntryId, .lang = "eng", .headword = "cat", .frequency_rank = 812};
  // The sense has homograph 1 and the relation below 3, so the two values cannot be mistaken for
  // each other.
  DeviceSense sense{.id = kSenseId, .pos = "noun", .definition = "a small feline", .homograph = 1};
  // Two glosses, one with a reading and one without, plus a qualifier; the fra translation after
  // it has neither reading nor qualifier.
  sense.translations["jpn"] =
      DeviceTranslation{.glosses = {{"猫", {"ねこ"}}, {"ネコ", {}}}, .qualifier = DeviceQualifier{"animal"}};
  sense.translations["fra"] = DeviceTranslation{.glosses = {{"chat", {}}}};
  // The examples have two sentences and one, so the index of an example and that of a sentence
  // differ in the checks below.
  sense.examples = {DeviceExample{{{"eng", "A cat."}, {"jpn", "猫。"}}}, DeviceExample{{{"eng", "Cats."}}}};
  e.senses = {sense};
  e.relations = {DeviceRelation{.sense_id = kSenseId,
                                .homograph = 3,
                                .pos = "noun",
                                .kind = "synonym",
                                .headword = "kitty",
                                .entry_id = kEntryId}};

  const EntryView v = device_entry_copy_to_ui(e);
  EXPECT_EQ(v.frequency_rank, 812);
  const SenseView& s = v.senses.at(0);
  EXPECT_EQ(s.id, kSenseId);
  EXPECT_EQ(s.entry_id, kEntryId);
  const TranslationView& jpn = s.translations.at("jpn");
  // The stored qualifier is just the text "animal"; sense_id and lang are added from the sense and
  // the map key around it.
  EXPECT_EQ(jpn.qualifier, (QualifierView{.sense_id = kSenseId, .lang = "jpn", .text = "animal"}));
  EXPECT_EQ(jpn.glosses,
            (std::vector<GlossView>{{.id = 0, .sense_id = kSenseId, .lang = "jpn", .text = "猫", .readings = {"ねこ"}},
                                    {.id = 1, .sense_id = kSenseId, .lang = "jpn", .text = "ネコ", .readings = {}}}));
  const TranslationView& fra = s.translations.at("fra");
  EXPECT_EQ(fra.qualifier, std::nullopt);
  EXPECT_EQ(fra.glosses.at(0).id, 0);  // numbered per language
  ASSERT_EQ(s.examples.size(), 2u);
  // Also shows that examples keep their stored order, the second one getting index 1.
  EXPECT_EQ(s.examples[1].id, 1);
  EXPECT_EQ(s.examples[1].sense_id, kSenseId);
  // Sentence 1 of example 0 and then sentence 0 of example 1: with id and example_id swapped, both
  // comparisons would fail.
  EXPECT_EQ(s.examples[0].sentences.at(1),
            (ExampleSentenceView{.id = 1, .example_id = 0, .lang = "jpn", .text = "猫。"}));
  EXPECT_EQ(s.examples[1].sentences.at(0),
            (ExampleSentenceView{.id = 0, .example_id = 1, .lang = "eng", .text = "Cats."}));
  // Compares the view as a whole, so a relation field that is not carried over shows up here.
  EXPECT_EQ(v.relations.at(0), (RelationView{.sense_id = kSenseId,
                                             .homograph = 3,
                                             .pos = "noun",
                                             .kind = "synonym",
                                             .headword = "kitty",
                                             .entry_id = kEntryId}));
}

}  // namespace
}  // namespace pellum::dict
