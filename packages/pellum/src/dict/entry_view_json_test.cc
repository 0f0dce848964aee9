/*
 * Pins the JSON text of the dictionary views, using views filled by hand so that the conversion
 * from stored entries plays no part. The first test compares a whole search page with one string,
 * which catches a changed key, order, null or escape at any level. The second covers cards,
 * dictionary info and the paging fields, partly by searching for a fragment of the output.
 */
#include "pellum/dict/entry_view_json.h"

#include <gtest/gtest.h>

namespace pellum::models {
namespace {

// Each of the entry's lists gets one item, and some optional members are left unset, so that
// values, nulls and empty lists appear side by side in the expected text.
TEST(EntryViewJson, EveryKeyIsWrittenInOrderWithNullsAndEmptyLists) {
  dict::EntryView e;
  e.id = "e1";
  e.lang = "eng";
  e.headword = "say \"hi\"\\\x1f";
  dict::SenseView s;
  s.id = "s1";
  s.entry_id = "e1";
  s.homograph = 1;
  s.pos = "verb";
  s.definition = "d";
  // A null label has to come out as "jpn":null; dropping the key would change the expected text.
  s.pos_translations["jpn"] = std::nullopt;
  dict::TranslationView t;
  t.glosses.push_back({.id = 0, .sense_id = "s1", .lang = "jpn", .text = "言う", .readings = {"いう"}});
  // The map takes a copy of t, so the gloss has to be pushed before this line.
  s.translations["jpn"] = t;
  s.examples.push_back(
      {.id = 0, .sense_id = "s1", .sentences = {{.id = 0, .example_id = 0, .lang = "eng", .text = "Say it."}}});
  e.senses.push_back(s);
  // ipa, reading, dialect and accent are left unset and are expected as null.
  dict::PronunciationView p;
  p.id = 0;
  p.entry_id = "e1";
  p.homograph = 1;
  p.sounds.push_back({.id = 0,
                      .pronunciation_id = 0,
                      .voice = "Joanna",
                      .key = "k.mp3",
                      .sequence = 0,
                      .gender = "female",
                      .mp3_url = "https://s/k.mp3"});
  e.pronunciations.push_back(p);
  // id and homograph are not assigned here; the expected text shows both as 0.
  dict::InflectionView i;
  i.entry_id = "e1";
  i.form = "past tense";
  i.text = "said";
  i.pos = "verb";
  i.form_translations["jpn"] = "過去形";
  // A hand-picked number. The conversion would give "past tense" the order 10, but no label table
  // is consulted in this test.
  i.form_sequence = 1000000;
  // The inner sound sets the same member as the one above, pronunciation_id, yet its expected key
  // is "inflection_pronunciation_id".
  i.pronunciations.push_back({.id = 0,
                              .inflection_id = 0,
                              .ipa = "sɛd",
                              .reading = std::nullopt,
                              .dialect = std::nullopt,
                              .accent = std::nullopt,
                              .sounds = {{.id = 0,
                                          .pronunciation_id = 0,
                                          .voice = "Joanna",
                                          .key = "s.mp3",
                                          .sequence = 0,
                                          .gender = "female",
                                          .mp3_url = "u"}}});
  // Inflections are added after senses and pronunciations but expected before them, since the key
  // order comes from the table and not from the order of filling.
  e.inflections.push_back(i);
  e.relations.push_back(
      {.sense_id = "s2", .homograph = 1, .pos = "verb", .kind = "synonym", .headword = "tell", .entry_id = "e2"});
  e.spellings.push_back({.homograph = 1,
                         .text = "sai",
                         .label = "archaic",
                         .label_translations = {{"jpn", std::nullopt}},
                         .inflection_texts = {}});

  dict::SearchPage page;
  // Copies e into the page, so the entry has to be complete by now.
  page.entries = {e};
  // The adjacent raw literals join into one string without line breaks, and the backslashes in
  // them are the ones expected in the JSON. The tail checks an unset next_page as null and no
  // suggestions as [].
  EXPECT_EQ(
      base::json::to_json(page),
      R"({"entries":[{"id":"e1","lang":"eng","headword":"say \"hi\"\\\u001f","frequency_rank":null,"card":null,)"
      R"("inflections":[{"id":0,"entry_id":"e1","form":"past tense","text":"said","homograph":0,"polarity":null,"tone":null,)"
      R"("pos":"verb","form_translations":{"jpn":"過去形"},"form_sequence":1000000,"pronunciations":[{"id":0,"inflection_id":0,)"
      R"("ipa":"sɛd","reading":null,"dialect":null,"accent":null,"sounds":[{"id":0,"inflection_pronunciation_id":0,)"
      R"("voice":"Joanna","key":"s.mp3","sequence":0,"gender":"female","mp3_url":"u"}]}]}],)"
      R"("senses":[{"id":"s1","entry_id":"e1","homograph":1,"pos":"verb","definition":"d","translations":{"jpn":{"qualifier":null,)"
      R"("glosses":[{"id":0,"sense_id":"s1","lang":"jpn","text":"言う","readings":["いう"]}]}},)"
      R"("examples":[{"id":0,"sense_id":"s1","sentences":[{"id":0,"example_id":0,"lang":"eng","text":"Say it."}]}],)"
      R"("pos_translations":{"jpn":null}}],)"
      R"("pronunciations":[{"id":0,"entry_id":"e1","homograph":1,"ipa":null,"reading":null,"dialect":null,"accent":null,)"
      R"("sounds":[{"id":0,"pronunciation_id":0,"voice":"Joanna","key":"k.mp3","sequence":0,"gender":"female","mp3_url":"https://s/k.mp3"}]}],)"
      R"("relations":[{"sense_id":"s2","homograph":1,"pos":"verb","kind":"synonym","headword":"tell","entry_id":"e2"}],)"
      R"("spellings":[{"homograph":1,"text":"sai","label":"archaic","label_translations":{"jpn":null},"inflection_texts":[]}]}],)"
      R"("next_page":null,"suggestions":[]})");

  // A sense with no translations has to give an empty object; null or [] would break a reader that
  // looks up languages in it.
  dict::SenseView empty;
  std::string out;
  base::json::Writer w(out);
  base::json::write(w, empty);
  EXPECT_NE(out.find(R"("translations":{})"), std::string::npos);
}

TEST(EntryViewJson, CardSummaryAndDictionaryInfo) {
  dict::EntryView e;
  e.frequency_rank = 3;
  // The second argument of from_unix is in nanoseconds: 250000000 becomes ".250" in the text
  // below.
  e.card = dict::CardSummary{.id = "c1",
                             .status = db::CardStatus::learning,
                             .inserted_at = *base::Timestamp::from_unix(1735689600, 250000000),
                             .notes = "n",
                             .original_url = std::nullopt,
                             .original_page_title = std::nullopt,
                             .original_sentence = std::nullopt};
  std::string out;
  base::json::Writer w(out);
  base::json::write(w, e);
  // The fragment begins at frequency_rank and runs to the card's closing brace, so it also proves
  // that the two are neighbours and that no card key follows original_sentence. The full output is
  // printed on failure.
  EXPECT_NE(
      out.find(R"("frequency_rank":3,"card":{"id":"c1","status":"learning","inserted_at":"2025-01-01T00:00:00.250Z",)"
               R"("notes":"n","original_url":null,"original_page_title":null,"original_sentence":null})"),
      std::string::npos)
      << out;

  // The two infos mirror each other: this one has just the alpha time, in whole seconds, and the
  // next has just the beta time, with a fraction.
  dict::DictionaryInfo a{.id = 1,
                         .key = "eng",
                         .lang_alpha = "eng",
                         .lang_beta = "eng",
                         .lang_alpha_synced_at = *base::Timestamp::from_unix(1735689600),
                         .lang_beta_synced_at = std::nullopt};
  dict::DictionaryInfo b{.id = 2,
                         .key = "eng-jpn",
                         .lang_alpha = "eng",
                         .lang_beta = "jpn",
                         .lang_alpha_synced_at = std::nullopt,
                         .lang_beta_synced_at = *base::Timestamp::from_unix(1735689600, 250000000)};
  EXPECT_EQ(
      base::json::to_json(a),
      R"({"id":1,"key":"eng","lang_alpha":"eng","lang_beta":"eng","lang_alpha_synced_at":"2025-01-01T00:00:00Z","lang_beta_synced_at":null})");
  std::vector<dict::DictionaryInfo> both{a, b};
  // Reuses the text of a, already checked above, so what is new here is the list's brackets and
  // comma and the text of b.
  EXPECT_EQ(
      base::json::to_json(both),
      "[" + base::json::to_json(a) +
          R"(,{"id":2,"key":"eng-jpn","lang_alpha":"eng","lang_beta":"jpn","lang_alpha_synced_at":null,"lang_beta_synced_at":"2025-01-01T00:00:00.250Z"}])");
  // The counterpart of the first test's page: no entries, but a page number and a suggestion.
  dict::SearchPage page;
  page.next_page = 2;
  page.suggestions = {"cat"};
  EXPECT_EQ(base::json::to_json(page), R"({"entries":[],"next_page":2,"suggestions":["cat"]})");
}

}  // namespace
}  // namespace pellum::models
