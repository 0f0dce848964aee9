/*
 * Pins down the JSON text form of a dictionary entry and its compressed blob form, with the rules
 * for reading both. Hand-built entries are written with `write_device_entry`, compared with
 * literal text, and read back to an equal value. A table of malformed and unusual inputs fixes
 * what the reader accepts and the wording of its errors. Later tests follow an entry from the API
 * format into storage, check how reader errors come through a blob, and decode several blobs over
 * one reused entry and buffer.
 */
#include "pellum/dict/device_entry.h"

#include <gtest/gtest.h>

#include "pellum/dict/entry_blob.h"
#include "pellum/dict/entry_view.h"
#include "pellum/dict/from_api.h"
#include "vantrel/records/dictionary_entry.h"

namespace pellum::dict {
namespace {

std::string message_of(const base::Error& e) {
  const std::string& m = e.message();
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

// The exact output for an entry with only id, lang and headword set. The unset rank is written as
// null and empty lists as [], so no key is dropped. Other tests append text to it to check what
// may follow a complete value.
const char kEmpty[] =
    R"({"id":"0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b","lang":"eng","headword":"cat","frequency_rank":null,)"
    R"("inflections":[],"senses":[],"pronunciations":[],"relations":[],"spellings":[]})";

// Builds an entry with at least one element in each top-level list and a mix of set and unset
// optionals, so a field lost in writing, reading or compressing shows up as an inequality. Tests
// compare it with literal JSON, so a change here needs the same change in the expected text.
DeviceEntry full_entry() {
  DeviceEntry e;
  e.id = "0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b";
  e.lang = "jpn";
  e.headword = "猫\"\\\x1f";
  e.frequency_rank = -7;
  e.inflections.push_back(
      DeviceInflection{.form = "ます形",
                       .text = "猫ます",
                       .homograph = 1,
                       .polarity = std::nullopt,
                       .tone = "polite",
                       .pos = "名詞",
                       .pronunciations = {DeviceInflectionPronunciation{
                           .ipa = std::nullopt,
                           .reading = "ねこます",
                           .dialect = std::nullopt,
                           .accent = 0,
                           .sounds = {DeviceSound{.voice = "Mizuki", .key = "k.mp3", .gender = "female"}}}}});
  DeviceSense s;
  s.id = "11111111-2222-4333-8444-555555555555";
  s.pos = "名詞";
  // The line break is written as the short escape \n and the slash is left unescaped.
  s.definition = "cat\n/";
  // The largest i32. The reading table checks that one more, 2147483648, is refused.
  s.homograph = 2147483647;
  s.translations["eng"] =
      DeviceTranslation{{DeviceGloss{"cat", {}}, DeviceGloss{"puss", {"x"}}}, DeviceQualifier{"colloquial"}};
  // A language that is present but has no content must survive as an entry of the map, written as
  // "glosses":[] and "qualifier":null.
  s.translations["jpn"] = DeviceTranslation{{}, std::nullopt};
  s.examples.push_back(DeviceExample{{DeviceExampleSentence{"jpn", "猫だ。"}, DeviceExampleSentence{"eng", "A cat."}}});
  e.senses.push_back(s);
  // The smallest i32, spelled as a subtraction because 2147483648 on its own does not fit an int.
  // Together with the sense's homograph it covers both ends of the range.
  e.pronunciations.push_back(DevicePronunciation{.homograph = -2147483647 - 1,
                                                 .ipa = std::nullopt,
                                                 .reading = "ねこ",
                                                 .dialect = "Tokyo",
                                                 .accent = 1,
                                                 .sounds = {}});
  e.relations.push_back(DeviceRelation{
      .sense_id = "a", .homograph = 1, .pos = "noun", .kind = "synonym", .headword = "cat", .entry_id = "b"});
  DeviceSpelling sp;
  sp.homograph = 1;
  sp.text = "ねこ";
  sp.label = "仮名";
  // `eng` stays unset here. Unlike the other optionals, an unset label translation is left out of
  // the output, so the expected text is {"jpn":"kana"} with no null for `eng`.
  sp.label_translations.jpn = "kana";
  sp.inflection_texts = {"ねこます"};
  e.spellings.push_back(sp);
  return e;
}

// Checks the bytes as well as the round trip: a round trip alone would still pass if the writer
// and reader both changed key order or spelling together.
TEST(DeviceEntry, WritesTheFixedFormAndReadsItBack) {
  DeviceEntry empty;
  empty.id = "0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b";
  empty.lang = "eng";
  empty.headword = "cat";
  EXPECT_EQ(write_device_entry(empty), kEmpty);

  DeviceEntry e = full_entry();
  std::string json = write_device_entry(e);
  EXPECT_EQ(
      json,
      R"({"id":"0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b","lang":"jpn","headword":"猫\"\\\u001f","frequency_rank":-7,)"
      R"("inflections":[{"form":"ます形","text":"猫ます","homograph":1,"polarity":null,"tone":"polite","pos":"名詞",)"
      R"("pronunciations":[{"ipa":null,"reading":"ねこます","dialect":null,"accent":0,"sounds":[{"voice":"Mizuki","key":"k.mp3","gender":"female"}]}]}],)"
      R"("senses":[{"id":"11111111-2222-4333-8444-555555555555","pos":"名詞","definition":"cat\n/","homograph":2147483647,)"
      R"("translations":{"eng":{"glosses":[{"text":"cat","readings":[]},{"text":"puss","readings":["x"]}],"qualifier":{"text":"colloquial"}},)"
      R"("jpn":{"glosses":[],"qualifier":null}},"examples":[{"sentences":[{"lang":"jpn","text":"猫だ。"},{"lang":"eng","text":"A cat."}]}]}],)"
      R"("pronunciations":[{"homograph":-2147483648,"ipa":null,"reading":"ねこ","dialect":"Tokyo","accent":1,"sounds":[]}],)"
      R"("relations":[{"sense_id":"a","homograph":1,"pos":"noun","kind":"synonym","headword":"cat","entry_id":"b"}],)"
      R"("spellings":[{"homograph":1,"text":"ねこ","label":"仮名","label_translations":{"jpn":"kana"},"inflection_texts":["ねこます"]}]})");
  auto back = read_device_entry(json);
  // ASSERT rather than EXPECT, because the next line dereferences the result and must not run when
  // it holds an error.
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, e);

  // Takes the same entry through compression too, so the blob path must lose nothing that the
  // plain JSON path keeps.
  auto blob = encode_entry_blob(e);
  ASSERT_TRUE(blob) << blob.error().message();
  auto decoded = decode_entry_blob(*blob);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, e);
}

// Each row is one input and the error it must give. Objects may have keys in a different order and
// unknown keys; a struct may also be given as an array of its fields in order. Optional fields may
// be left out of an object but must hold their place in an array: `frequency_rank` can be missing
// by key, yet the entry array needs nine elements with null in the fourth.
TEST(DeviceEntry, ReadingRules) {
  // An object left open on purpose: rows add the missing `spellings` and `senses` and the closing
  // brace, or leave one out to provoke an error. It has no `frequency_rank`, so the accepted rows
  // also show that the rank may be absent.
  const std::string head =
      R"({"id":"i","lang":"eng","headword":"h","inflections":[],"pronunciations":[],"relations":[],)";
  // Wraps one sense in an otherwise complete entry, so that an error can come only from the sense.
  // The three helpers after it do the same for an inflection, a spelling and a pronunciation.
  auto with_sense = [&](const std::string& sense) { return head + R"("spellings":[],"senses":[)" + sense + "]}"; };
  auto with_infl = [&](const std::string& infl) {
    return R"({"id":"i","lang":"eng","headword":"h","senses":[],"pronunciations":[],"relations":[],"spellings":[],"inflections":[)" +
           infl + "]}";
  };
  auto with_spelling = [&](const std::string& sp) {
    return R"({"id":"i","lang":"eng","headword":"h","senses":[],"pronunciations":[],"relations":[],"inflections":[],"spellings":[)" +
           sp + "]}";
  };
  auto with_pron = [&](const std::string& p) {
    return R"({"id":"i","lang":"eng","headword":"h","senses":[],"relations":[],"inflections":[],"spellings":[],"pronunciations":[)" +
           p + "]}";
  };
  // Some rows differ by one detail. The number 1.0 is refused as a floating point value although
  // it is whole. A sense array of 5 is too short and reports its length, while one of 7 reports
  // trailing characters after the sixth. A repeated `headword` is reported as a duplicate even
  // though its second value, null, has the wrong type. `label_translations` is the lenient one: []
  // and ["x"] are both accepted, where other short arrays fail.
  struct Case {
    // Shown by SCOPED_TRACE when a row fails, since the rows share one assertion.
    const char* name;
    std::string json;
    // The message without its position; empty means that reading must succeed.
    std::string error;
  } cases[] = {
      {.name = "rank omitted, other key order, unknown key",
       .json = head + R"("updated_at":{"a":[1,{}]},"spellings":[],"senses":[]})",
       .error = ""},
      {.name = "missing senses", .json = head + R"("spellings":[]})", .error = "missing field `senses`"},
      {.name = "sense without translations",
       .json = with_sense(R"({"definition":"d","pos":"p","id":"s","homograph":1,"examples":[]})"),
       .error = "missing field `translations`"},
      {.name = "homograph 1.0",
       .json = with_sense(R"({"definition":"d","pos":"p","id":"s","homograph":1.0,"examples":[],"translations":{}})"),
       .error = "invalid type: floating point `1.0`, expected i32"},
      {.name = "homograph too big",
       .json = with_sense(
           R"({"definition":"d","pos":"p","id":"s","homograph":2147483648,"examples":[],"translations":{}})"),
       .error = "invalid value: integer `2147483648`, expected i32"},
      {.name = "homograph -1",
       .json = with_sense(R"({"definition":"d","pos":"p","id":"s","homograph":-1,"examples":[],"translations":{}})"),
       .error = ""},
      {.name = "translations array",
       .json = with_sense(R"({"definition":"d","pos":"p","id":"s","homograph":1,"examples":[],"translations":[]})"),
       .error = "invalid type: sequence, expected a map"},
      {.name = "sense array of 5",
       .json = with_sense(R"(["s","p","d",1,{}])"),
       .error = "invalid length 5, expected struct DeviceSense with 6 elements"},
      {.name = "sense array of 7", .json = with_sense(R"(["s","p","d",1,{},[],1])"), .error = "trailing characters"},
      {.name = "key twice",
       .json = head + R"("spellings":[],"senses":[],"headword":null})",
       .error = "duplicate field `headword`"},
      {.name = "infl without pos",
       .json = with_infl(R"({"form":"f","text":"t","homograph":1,"pronunciations":[]})"),
       .error = "missing field `pos`"},
      {.name = "infl without pronunciations",
       .json = with_infl(R"({"form":"f","text":"t","homograph":1,"pos":"p"})"),
       .error = "missing field `pronunciations`"},
      {.name = "infl pos null",
       .json = with_infl(R"({"form":"f","text":"t","homograph":1,"pos":null,"pronunciations":[]})"),
       .error = "invalid type: null, expected a string"},
      {.name = "infl pron array of 4",
       .json = with_infl(R"({"form":"f","text":"t","homograph":1,"pos":"p","pronunciations":[[null,null,null,null]]})"),
       .error = "invalid length 4, expected struct DeviceInflectionPronunciation with 5 elements"},
      {.name = "infl pron array of 5",
       .json =
           with_infl(R"({"form":"f","text":"t","homograph":1,"pos":"p","pronunciations":[[null,null,null,null,[]]]})"),
       .error = ""},
      {.name = "sound of two texts",
       .json = with_pron(R"({"homograph":1,"sounds":[["v","k"]]})"),
       .error = "invalid length 2, expected struct DeviceSound with 3 elements"},
      {.name = "sound with extra nested key",
       .json = with_pron(R"({"homograph":1,"sounds":[{"voice":"v","key":"k","gender":"","x":{"y":[1]}}]})"),
       .error = ""},
      {.name = "pron homograph over",
       .json = with_pron(R"({"homograph":2147483648,"sounds":[]})"),
       .error = "invalid value: integer `2147483648`, expected i32"},
      {.name = "spelling without label_translations",
       .json = with_spelling(R"({"homograph":1,"text":"t","label":"l","inflection_texts":[]})"),
       .error = "missing field `label_translations`"},
      {.name = "label_translations eng twice",
       .json = with_spelling(
           R"({"homograph":1,"text":"t","label":"l","inflection_texts":[],"label_translations":{"eng":null,"eng":"x"}})"),
       .error = "duplicate field `eng`"},
      {.name = "label_translations []",
       .json = with_spelling(R"({"homograph":1,"text":"t","label":"l","inflection_texts":[],"label_translations":[]})"),
       .error = ""},
      {.name = "label_translations [text]",
       .json =
           with_spelling(R"({"homograph":1,"text":"t","label":"l","inflection_texts":[],"label_translations":["x"]})"),
       .error = ""},
      {.name = "followed by a line break", .json = std::string(kEmpty) + "\r\n", .error = ""},
      {.name = "followed by another value", .json = std::string(kEmpty) + " {}", .error = "trailing characters"},
      {.name = "trailing comma", .json = head + R"("spellings":[],"senses":[],})", .error = "trailing comma"},
      {.name = "empty", .json = "", .error = "EOF while parsing a value"},
      {.name = "entry array of 9", .json = R"(["i","eng","h",null,[],[],[],[],[]])", .error = ""},
      {.name = "entry array of 8",
       .json = R"(["i","eng","h",null,[],[],[],[]])",
       .error = "invalid length 8, expected struct DeviceEntry with 9 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = read_device_entry(c.json);
    // One comparison covers both directions: an unexpected success gives an empty string against
    // the wanted message, and an unexpected failure gives its message against an empty string.
    EXPECT_EQ(e ? "" : message_of(e.error()), c.error);
  }
}

// Contrasts two objects keyed by language. `label_translations` has fixed fields, so a repeated
// key is an error in the table above, while `translations` is a map in which a repeated key is
// allowed and the later value counts.
TEST(DeviceEntry, LabelTranslationsAndTranslationsKeys) {
  auto e = read_device_entry(
      R"({"id":"i","lang":"eng","headword":"h","inflections":[],"pronunciations":[],"relations":[],)"
      R"("spellings":[{"homograph":1,"text":"t","label":"l","inflection_texts":[],"label_translations":{"eng":null,"jpn":"j"}},)"
      R"({"homograph":1,"text":"t","label":"l","inflection_texts":[],"label_translations":{}}],)"
      R"("senses":[{"id":"s","pos":"p","definition":"d","homograph":1,"examples":[],"translations":{"eng":{"glosses":[]},"eng":{"glosses":[{"text":"second","readings":[]}]}}}]})");
  ASSERT_TRUE(e) << e.error().message();
  // The braces list `eng` first and then `jpn`. An explicit null for `eng` reads the same as a
  // missing key.
  EXPECT_EQ(e->spellings[0].label_translations, (DeviceLabelTranslations{std::nullopt, "j"}));
  EXPECT_EQ(e->spellings[1].label_translations, (DeviceLabelTranslations{}));
  // The first "eng" value has no glosses, so `at(0)` would throw if it had been kept in place of
  // the second.
  EXPECT_EQ(e->senses[0].translations.at("eng").glosses.at(0).text, "second");
  EXPECT_FALSE(e->senses[0].translations.at("eng").qualifier);
  // Writing again shows that the null given for `eng` is not preserved, whereas the `qualifier`
  // missing from the input comes back as an explicit null.
  std::string json = write_device_entry(*e);
  EXPECT_NE(json.find(R"("label_translations":{"jpn":"j"})"), std::string::npos);
  EXPECT_NE(json.find(R"("label_translations":{})"), std::string::npos);
  EXPECT_NE(json.find(R"("qualifier":null)"), std::string::npos);
}

TEST(DeviceEntry, SkippedValuesTakeNoNestingLevel) {
  // Values skipped under an unknown key take no nesting level.
  std::string deep_unknown =
      std::string(R"({"id":"i","lang":"eng","headword":"h","inflections":[],"pronunciations":[],)"
                  R"("relations":[],"spellings":[],"senses":[],"x":)") +
      std::string(500, '[') + std::string(500, ']') + "}";
  // The 500 arrays go far deeper than the known fields of an entry ever nest, so a depth limit in
  // the reader must not count what it skips.
  EXPECT_TRUE(read_device_entry(deep_unknown));
}

// The API form carries more than is stored, such as `form_sequence`, `mp3_url` and ids on sounds,
// and it lacks `relations` and `spellings`. The test checks what the conversion normalises and
// that the result survives compression unchanged.
TEST(DeviceEntry, ApiEntriesRoundTripThroughTheStoredForm) {
  const std::string api =
      R"({"frequency_rank":12,"headword":"run","id":"0B7E3F2A1C4D4E5F8A9B0C1D2E3F4A5B","lang":"eng",)"
      R"("inflections":[{"form":"past tense","form_sequence":2,"form_translations":{"jpn":"過去形"},"homograph":1,)"
      R"("id":"11111111-2222-4333-8444-555555555555","polarity":"negative","pos":"verb","pronunciations":[{"id":"11111111-2222-4333-8444-555555555555",)"
      R"("ipa":"ræn","sounds":[{"alphabet":"ipa","gender":"male","id":"11111111-2222-4333-8444-555555555555","key":"sounds/ran.mp3","mp3_url":"u","voice":"Matthew"}]}],)"
      R"("text":"ran","tone":{"polite":null}}],)"
      R"("pronunciations":[{"dialect":"AmE","homograph":1,"id":"11111111-2222-4333-8444-555555555555","ipa":"rʌn","sounds":[]}],)"
      R"("senses":[{"definition":"move fast","examples":[{"id":"11111111-2222-4333-8444-555555555555","sentences":[)"
      R"({"id":"11111111-2222-4333-8444-555555555555","lang":"eng","text":"I run."},{"id":"11111111-2222-4333-8444-555555555555","lang":"jpn","text":"走る。"}]}],)"
      R"("homograph":1,"id":"AAAAAAAA-2222-4333-8444-555555555555","pos":"verb","pos_translations":{"jpn":"動詞"},)"
      R"("translations":{"jpn":{"glosses":[{"id":"11111111-2222-4333-8444-555555555555","readings":["はしる"],"text":"走る"}],"qualifier":null}}}],)"
      R"("updated_at":"2025-01-01T00:00:00Z"})";
  auto e = vantrel::records::parse_modified_dictionary_entry(api);
  ASSERT_TRUE(e) << e.error().message();
  DeviceEntry d = device_entry_from_api(*e);
  // The API id came in upper case without hyphens; the stored form is lower case with hyphens. The
  // sense id below had its hyphens already and only changes case.
  EXPECT_EQ(d.id, "0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(d.senses.at(0).id, "aaaaaaaa-2222-4333-8444-555555555555");
  EXPECT_EQ(d.inflections.at(0).polarity, "negative");
  // The API gives the tone as an object, {"polite":null}; the stored entry keeps just the key as
  // text.
  EXPECT_EQ(d.inflections.at(0).tone, "polite");
  EXPECT_TRUE(d.relations.empty() && d.spellings.empty());
  auto blob = encode_entry_blob(d);
  ASSERT_TRUE(blob);
  auto back = decode_entry_blob(*blob);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, d);
  std::string json = write_device_entry(d);
  // Lists missing from the API input are still written as empty arrays.
  EXPECT_NE(json.find(R"("relations":[],"spellings":[])"), std::string::npos);
  EXPECT_NE(json.find(R"("sounds":[{"voice":"Matthew","key":"sounds/ran.mp3","gender":"male"}])"), std::string::npos);
}

// `compress_entry_json` does not parse its text, so it can pack malformed JSON. The blob then
// decompresses without error and the failure comes from the JSON reader.
TEST(DeviceEntry, BlobContentErrorsCarryTheReaderMessage) {
  auto blob = compress_entry_json(std::string(kEmpty) + " \n");
  ASSERT_TRUE(blob);
  EXPECT_TRUE(decode_entry_blob(*blob));
  blob = compress_entry_json(std::string(kEmpty) + "x");
  ASSERT_TRUE(blob);
  auto bad = decode_entry_blob(*blob);
  ASSERT_FALSE(bad);
  EXPECT_EQ(message_of(bad.error()), "trailing characters");
  // The position must still be in the full message, since `message_of` removed it for the
  // comparison above.
  EXPECT_NE(bad.error().message().find(" at line 1 column "), std::string::npos);
  // An empty blob decompresses to empty text without an error, so the complaint is the reader's,
  // at column 0 because nothing was read.
  auto empty = decode_entry_blob({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "EOF while parsing a value at line 1 column 0");
}

// Decoding blob after blob over the same entry and text: each gives exactly its own
// entry, whatever the one before held or wherever it failed.
TEST(DeviceEntry, DecodingOverAnotherEntryGivesTheBlobsOwn) {
  DeviceEntry sparse;
  sparse.id = "0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b";
  sparse.lang = "eng";
  sparse.headword = "cat";
  // Filled lists and optionals, against the nearly empty `sparse`: anything left over from this
  // entry would make the following sparse decode compare unequal.
  const DeviceEntry full = full_entry();
  auto full_blob = encode_entry_blob(full);
  auto sparse_blob = encode_entry_blob(sparse);
  // The extra "x" comes after a complete entry, so reading fails only at the very end, when the
  // target may already hold the full entry's data.
  auto bad_blob = compress_entry_json(write_device_entry(full) + "x");
  ASSERT_TRUE(full_blob && sparse_blob && bad_blob);
  // Both live outside the loop so that each decode starts with whatever the previous one left in
  // them.
  DeviceEntry entry;
  std::string json;
  // The order matters: full before sparse exposes leftovers after a success, and bad before sparse
  // exposes leftovers after a failure. A null `want` marks the blob that must fail.
  for (const auto& [blob, want] : std::vector<std::pair<const Blob*, const DeviceEntry*>>{{&*full_blob, &full},
                                                                                          {&*sparse_blob, &sparse},
                                                                                          {&*full_blob, &full},
                                                                                          {&*bad_blob, nullptr},
                                                                                          {&*sparse_blob, &sparse}}) {
    auto r = decode_entry_blob_into(*blob, entry, json);
    if (!want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(message_of(r.error()), "trailing characters");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(entry, *want);
  }
  // The view leaves the entry whole.
  const DeviceEntry kept = full;
  (void)device_entry_copy_to_ui(kept);
  EXPECT_EQ(kept, full);
}

}  // namespace
}  // namespace pellum::dict
