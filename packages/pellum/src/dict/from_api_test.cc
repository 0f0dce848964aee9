#include "pellum/dict/from_api.h"

#include <gtest/gtest.h>

namespace pellum::dict {
namespace {

namespace rec = vantrel::records;

base::Uuid uuid(uint8_t last) {
  return base::Uuid({0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, last});
}

TEST(FromApi, ConvertsEveryCarriedFieldAndDropsTheRest) {
  rec::ModifiedDictionaryEntry e;
  e.id = uuid(1);
  e.lang = rec::Lang::eng;
  e.headword = "run";
  e.frequency_rank = 12;
  e.deleted_at = base::Timestamp();

  rec::DictionarySound snd{rec::Alphabet::phonetic, rec::Gender::female, uuid(9),
                           "sounds/a.mp3",          "https://x/a.mp3",   "Joanna"};
  rec::DictionaryInflection infl;
  infl.form = "past tense";
  infl.form_sequence = 4;
  infl.form_translations.jpn = "過去形";
  infl.homograph = 1;
  infl.id = uuid(2);
  infl.polarity = rec::Polarity::negative;
  infl.tone = rec::Tone::polite;
  infl.pos = "verb";
  infl.text = "ran";
  infl.pronunciations.push_back({3, "AmE", uuid(3), "ræn", std::nullopt, {snd}});
  rec::DictionaryInflection plain = infl;
  plain.polarity.reset();
  plain.tone.reset();
  e.inflections = {infl, plain};

  rec::DictionarySense sense;
  sense.definition = "move fast";
  sense.homograph = -1;
  sense.id = uuid(4);
  sense.pos = "verb";
  sense.pos_translations.jpn = "動詞";
  sense.translations["jpn"] = {{{uuid(5), {"はしる"}, "走る"}},
                               rec::DictionaryTranslationsValueQualifier{uuid(6), "口語"}};
  sense.translations["eng"] = {{{uuid(7), {}, "sprint"}}, std::nullopt};
  sense.examples.push_back({uuid(8), {{uuid(10), rec::Lang::eng, "I run."}, {uuid(11), rec::Lang::jpn, "走る。"}}});
  e.senses = {sense};
  e.pronunciations.push_back({std::nullopt, std::nullopt, 1, uuid(12), "rʌn", std::nullopt, {snd, snd}});
  e.relations.push_back({uuid(13), "sprint", 2, "synonym", "noun", uuid(14)});
  rec::DictionarySpelling sp;
  sp.homograph = 1;
  sp.inflection_texts = {"runned"};
  sp.label = "archaic";
  sp.label_translations.jpn = "古語";
  sp.text = "runne";
  e.spellings.push_back(sp);

  DeviceEntry d = device_entry_from_api(e);
  DeviceSound dsnd{"Joanna", "sounds/a.mp3", "female"};
  DeviceEntry want{
      "deadbeef-0000-4000-8000-000000000001",
      "eng",
      "run",
      12,
      {DeviceInflection{"past tense",
                        "ran",
                        1,
                        "negative",
                        "polite",
                        "verb",
                        {DeviceInflectionPronunciation{"ræn", std::nullopt, "AmE", 3, {dsnd}}}},
       DeviceInflection{"past tense",
                        "ran",
                        1,
                        std::nullopt,
                        std::nullopt,
                        "verb",
                        {DeviceInflectionPronunciation{"ræn", std::nullopt, "AmE", 3, {dsnd}}}}},
      {DeviceSense{"deadbeef-0000-4000-8000-000000000004",
                   "verb",
                   "move fast",
                   -1,
                   {{"eng", DeviceTranslation{{DeviceGloss{"sprint", {}}}, std::nullopt}},
                    {"jpn", DeviceTranslation{{DeviceGloss{"走る", {"はしる"}}}, DeviceQualifier{"口語"}}}},
                   {DeviceExample{{{"eng", "I run."}, {"jpn", "走る。"}}}}}},
      {DevicePronunciation{1, "rʌn", std::nullopt, std::nullopt, std::nullopt, {dsnd, dsnd}}},
      {DeviceRelation{"deadbeef-0000-4000-8000-00000000000e", 2, "noun", "synonym", "sprint",
                      "deadbeef-0000-4000-8000-00000000000d"}},
      {DeviceSpelling{1, "runne", "archaic", {std::nullopt, "古語"}, {"runned"}}}};
  EXPECT_EQ(d, want);
}

TEST(FromApi, EmptyListsAndNoRankStayEmpty) {
  rec::DictionaryEntry e;
  e.id = uuid(1);
  e.lang = rec::Lang::jpn;
  DeviceEntry d = device_entry_from_api(e);
  EXPECT_EQ(d.lang, "jpn");
  EXPECT_FALSE(d.frequency_rank);
  EXPECT_TRUE(d.inflections.empty() && d.senses.empty() && d.pronunciations.empty() && d.relations.empty() &&
              d.spellings.empty());
}

}  // namespace
}  // namespace pellum::dict
