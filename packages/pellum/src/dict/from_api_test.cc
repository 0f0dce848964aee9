/*
 * Checks the record-to-Device conversion from the outside, through device_entry_from_api alone.
 * The first test fills a record with nested data, including fields that have no Device
 * counterpart, and compares the result with a complete hand-written value. The second passes a
 * nearly blank record and expects nothing to be invented. Ids are built by one helper, so an
 * expected id string can be worked out from a single small number.
 */
#include "pellum/dict/from_api.h"

#include <gtest/gtest.h>

namespace pellum::dict {
namespace {

namespace rec = vantrel::records;

// Only the last byte varies, and it shows up as the last two hex digits of the string form:
// uuid(1) ends in 01 and uuid(14) ends in 0e.
base::Uuid uuid(uint8_t last) {
  return base::Uuid({0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, last});
}

TEST(FromApi, ConvertsEveryCarriedFieldAndDropsTheRest) {
  // The modified variant of the entry is accepted where the converter takes a DictionaryEntry, and
  // its deleted_at has no place in the expected value.
  rec::ModifiedDictionaryEntry e;
  e.id = uuid(1);
  e.lang = rec::Lang::eng;
  e.headword = "run";
  e.frequency_rank = 12;
  e.deleted_at = base::Timestamp();

  // One sound serves several lists below. Its alphabet, id and mp3_url are set so that the
  // comparison covers a source holding more than the three fields that are kept.
  rec::DictionarySound snd{.alphabet = rec::Alphabet::phonetic,
                           .gender = rec::Gender::female,
                           .id = uuid(9),
                           .key = "sounds/a.mp3",
                           .mp3_url = "https://x/a.mp3",
                           .voice = "Joanna"};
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
  infl.pronunciations.push_back(
      {.accent = 3, .dialect = "AmE", .id = uuid(3), .ipa = "ræn", .reading = std::nullopt, .sounds = {snd}});
  // Copied once the pronunciation is in place, so the two inflections differ only in polarity and
  // tone. With those cleared, the pair covers both the set and the unset path of display.
  rec::DictionaryInflection plain = infl;
  plain.polarity.reset();
  plain.tone.reset();
  e.inflections = {infl, plain};

  rec::DictionarySense sense;
  sense.definition = "move fast";
  // A negative homograph must come through unchanged, with no clamping.
  sense.homograph = -1;
  sense.id = uuid(4);
  sense.pos = "verb";
  sense.pos_translations.jpn = "動詞";
  // The Japanese translation has a reading and a qualifier, while the English one below has
  // neither, so both the filled and the empty case are covered.
  sense.translations["jpn"] = {{{.id = uuid(5), .readings = {"はしる"}, .text = "走る"}},
                               rec::DictionaryTranslationsValueQualifier{uuid(6), "口語"}};
  sense.translations["eng"] = {{{.id = uuid(7), .readings = {}, .text = "sprint"}}, std::nullopt};
  // The ids of the example and its sentences are dropped, and the two sentences must keep this
  // order.
  sense.examples.push_back({uuid(8),
                            {{.id = uuid(10), .lang = rec::Lang::eng, .text = "I run."},
                             {.id = uuid(11), .lang = rec::Lang::jpn, .text = "走る。"}}});
  e.senses = {sense};
  // The optional fields are unset here, and the same sound is listed twice to show that duplicates
  // are kept.
  e.pronunciations.push_back({.accent = std::nullopt,
                              .dialect = std::nullopt,
                              .homograph = 1,
                              .id = uuid(12),
                              .ipa = "rʌn",
                              .reading = std::nullopt,
                              .sounds = {snd, snd}});
  // Two different ids make a swap of entry and sense visible: 13 must end in 0d and 14 in 0e.
  e.relations.push_back({.entry_id = uuid(13),
                         .headword = "sprint",
                         .homograph = 2,
                         .kind = "synonym",
                         .pos = "noun",
                         .sense_id = uuid(14)});
  rec::DictionarySpelling sp;
  sp.homograph = 1;
  sp.inflection_texts = {"runned"};
  sp.label = "archaic";
  // Only the Japanese label is set, so the expected pair has an unset first member and the text
  // second.
  sp.label_translations.jpn = "古語";
  sp.text = "runne";
  e.spellings.push_back(sp);

  DeviceEntry d = device_entry_from_api(e);
  DeviceSound dsnd{.voice = "Joanna", .key = "sounds/a.mp3", .gender = "female"};
  // Written out in full rather than derived from the record, so a mistake in a converter cannot
  // repeat itself in the expectation.
  DeviceEntry want{
      .id = "deadbeef-0000-4000-8000-000000000001",
      .lang = "eng",
      .headword = "run",
      .frequency_rank = 12,
      .inflections =
          {DeviceInflection{
               .form = "past tense",
               .text = "ran",
               .homograph = 1,
               .polarity = "negative",
               .tone = "polite",
               .pos = "verb",
               .pronunciations = {DeviceInflectionPronunciation{
                   .ipa = "ræn", .reading = std::nullopt, .dialect = "AmE", .accent = 3, .sounds = {dsnd}}}},
           DeviceInflection{
               .form = "past tense",
               .text = "ran",
               .homograph = 1,
               .polarity = std::nullopt,
               .tone = std::nullopt,
               .pos = "verb",
               .pronunciations = {DeviceInflectionPronunciation{
                   .ipa = "ræn", .reading = std::nullopt, .dialect = "AmE", .accent = 3, .sounds = {dsnd}}}}},
      .senses = {DeviceSense{
          .id = "deadbeef-0000-4000-8000-000000000004",
          .pos = "verb",
          .definition = "move fast",
          .homograph = -1,
          .translations = {{"eng", DeviceTranslation{{DeviceGloss{"sprint", {}}}, std::nullopt}},
                           {"jpn", DeviceTranslation{{DeviceGloss{"走る", {"はしる"}}}, DeviceQualifier{"口語"}}}},
          .examples = {DeviceExample{{{"eng", "I run."}, {"jpn", "走る。"}}}}}},
      .pronunciations = {DevicePronunciation{.homograph = 1,
                                             .ipa = "rʌn",
                                             .reading = std::nullopt,
                                             .dialect = std::nullopt,
                                             .accent = std::nullopt,
                                             .sounds = {dsnd, dsnd}}},
      .relations = {DeviceRelation{.sense_id = "deadbeef-0000-4000-8000-00000000000e",
                                   .homograph = 2,
                                   .pos = "noun",
                                   .kind = "synonym",
                                   .headword = "sprint",
                                   .entry_id = "deadbeef-0000-4000-8000-00000000000d"}},
      .spellings = {DeviceSpelling{.homograph = 1,
                                   .text = "runne",
                                   .label = "archaic",
                                   .label_translations = {std::nullopt, "古語"},
                                   .inflection_texts = {"runned"}}}};
  // Compares the whole tree at once, so a difference in a nested list also fails here.
  EXPECT_EQ(d, want);
}

// Only the id and language are set; the rank must stay unset and each list must come out empty.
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
