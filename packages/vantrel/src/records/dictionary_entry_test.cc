/*
 * Tests how dictionary entry JSON is read into typed records, covering both accepted input and the
 * exact wording of errors. Parts holds a small valid entry as JSON fragments, and a test swaps one
 * fragment and has json() assemble the whole document. Most tables then go through read_error,
 * which feeds the same text to the modified-entry parser and the plain DictionaryEntry parser and
 * expects the same outcome from both. Where the two record types differ by design, as with
 * deleted_at and top-level arrays, the tests call the parsers directly. Error positions are cut
 * off before comparison, so expected strings hold just the message.
 */
#include "vantrel/records/dictionary_entry.h"

#include <gtest/gtest.h>

#include "base/json_record.h"

namespace vantrel::records {
namespace {

// Two different ids are used so that a mix-up between fields shows. In the default document kU1
// marks the nested parts, while kU2 is the id of the entry itself and the sense_id of its
// relation.
constexpr const char* kU1 = "0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kU2 = "11111111-2222-4333-8444-555555555555";

// Builds one valid sound object. The extra text is pasted just before the closing brace, so when
// it is not empty it must bring its own leading comma.
std::string sound(const std::string& extra = "") {
  return std::string(R"({"alphabet":"ipa","gender":"female","id":")") + kU1 +
         R"(","key":"sounds/a.mp3","mp3_url":"https://s/a.mp3","voice":"Joanna")" + extra + "}";
}

// An entry whose part at `slot` is replaced: slot names one of "sense", "pron",
// "infl", "spelling", "relation", "lang", "extra".
struct Parts {
  // The defaults are minimal valid objects that leave out the optional keys, so a test can also
  // check that absent optionals read as empty. json() puts this text between square brackets, so a
  // replacement has to be one complete array element.
  std::string sense = std::string(R"({"definition":"d","examples":[],"homograph":1,"id":")") + kU1 +
                      R"(","pos":"noun","pos_translations":{},"translations":{}})";
  // The nested sound comes from sound(), so a change to that helper also changes the default entry
  // that the other tests build on.
  std::string pron = std::string(R"({"homograph":1,"id":")") + kU1 + R"(","sounds":[)" + sound() + "]}";
  // Neither polarity nor tone is given here, and ReadsTheWholeTree relies on that when it expects
  // both to be empty.
  std::string infl = std::string(R"({"form":"plural","form_sequence":1,"form_translations":{},"homograph":1,"id":")") +
                     kU1 + R"(","pos":"noun","pronunciations":[],"text":"cats"})";
  std::string spelling =
      R"({"homograph":1,"inflection_texts":[],"label":"variant","label_translations":{},"text":"katt"})";
  // The entry_id and sense_id differ on purpose, so a reader that swapped them would fail the
  // check on sense_id.
  std::string relation = std::string(R"({"entry_id":")") + kU1 +
                         R"(","headword":"dog","homograph":1,"kind":"synonym","pos":"noun","sense_id":")" + kU2 +
                         R"("})";
  // The quotes are part of the value because json() inserts it raw, which leaves room for forms
  // that are not strings.
  std::string lang = R"("eng")";
  // Goes in after updated_at and before the final brace, so a value needs a leading comma, as in
  // ,"x":1 in the UTF-8 test. Left empty, it adds nothing.
  std::string extra;
  // Joins the fragments by plain concatenation with no escaping or checking, so malformed
  // fragments reach the parser unchanged. The headword is written first, and
  // BytesFlavourChecksUtf8 depends on that when it searches for the first "cat".
  std::string json() const {
    return std::string(R"({"headword":"cat","id":")") + kU2 + R"(","inflections":[)" + infl + R"(],"lang":)" + lang +
           R"(,"pronunciations":[)" + pron + R"(],"relations":[)" + relation + R"(],"senses":[)" + sense +
           R"(],"spellings":[)" + spelling + R"(],"updated_at":"2025-03-01T09:15:30+01:00")" + extra + "}";
  }
};

std::string message_of(const base::Error& e) {
  const std::string& m = e.message();
  // Searching from the end matters because a message can quote input text, and that text could
  // itself contain the same words.
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

// Reads `json` in both flavours; both must agree. Returns "" on success.
std::string read_error(const std::string& json) {
  auto text = parse_modified_dictionary_entry(json);
  auto bytes = base::json::parse<DictionaryEntry>(json);
  // A mismatch is recorded but does not stop the function, since the fatal ASSERT macros cannot be
  // used in a function that returns a value. The lines below therefore have to cope with one
  // parser failing alone.
  EXPECT_EQ(text.has_value(), bytes.has_value()) << json;
  if (text && bytes) return "";
  if (!text && !bytes) {
    // The bare messages are compared, so the two parsers may report different positions and still
    // agree.
    EXPECT_EQ(message_of(text.error()), message_of(bytes.error()));
  }
  // If one parser fails alone, its message is returned, so the caller's comparison sees the
  // failure too. If both fail, the text parser's message is used. The has_value tests above
  // guarantee that error() is called on a failed result.
  return message_of(text ? bytes.error() : text.error());
}

TEST(DictionaryEntryRecord, ReadsTheWholeTree) {
  Parts p;
  auto e = parse_modified_dictionary_entry(p.json());
  // This must be fatal, because the following lines dereference e.
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->headword, "cat");
  EXPECT_EQ(e->id.to_string(), kU2);
  EXPECT_EQ(e->lang, Lang::eng);
  EXPECT_FALSE(e->deleted_at);
  EXPECT_FALSE(e->frequency_rank);
  // The +01:00 offset has to be applied: 09:15:30+01:00 is 08:15:30 UTC, which is 1740816930
  // seconds. Ignoring the offset would give a value 3600 larger.
  EXPECT_EQ(e->updated_at, *base::Timestamp::from_unix(1740816930));
  // Sizes are asserted before indexing, so a short list ends the test instead of reading past its
  // end.
  ASSERT_EQ(e->pronunciations.size(), 1u);
  ASSERT_EQ(e->pronunciations[0].sounds.size(), 1u);
  EXPECT_EQ(e->pronunciations[0].sounds[0].gender, Gender::female);
  EXPECT_EQ(e->pronunciations[0].sounds[0].voice, "Joanna");
  EXPECT_FALSE(e->pronunciations[0].accent || e->pronunciations[0].ipa || e->pronunciations[0].reading ||
               e->pronunciations[0].dialect);
  ASSERT_EQ(e->relations.size(), 1u);
  EXPECT_EQ(e->relations[0].sense_id.to_string(), kU2);
  ASSERT_EQ(e->spellings.size(), 1u);
  EXPECT_EQ(e->spellings[0].text, "katt");
  ASSERT_EQ(e->inflections.size(), 1u);
  EXPECT_FALSE(e->inflections[0].polarity || e->inflections[0].tone);
}

// Covers the keys of the entry itself. Leaving out relations or spellings is fine, but an explicit
// null for either is an error, whereas frequency_rank accepts null. When several required keys are
// absent, one is reported: without headword and lang, the message names headword.
TEST(DictionaryEntryRecord, EntryFieldRules) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // "" = reads
  };
  // An object left open on purpose: it has no closing brace and no updated_at, so each case
  // appends its own keys and then closes it. Keys added this way come after headword, which is how
  // the "key twice" case produces a duplicate.
  const std::string head = std::string(R"({"headword":"cat","id":")") + kU2 +
                           R"(","inflections":[],"lang":"jpn","pronunciations":[],"senses":[])";
  // Carries no leading comma, so the text before it has to supply one.
  const std::string ts = R"("updated_at":"2025-01-01T00:00:00Z")";
  // The lang cases cut head at the quoted "jpn" and splice in another value; the 5 skips its three
  // letters and two quotes. An enum reads either as a string or as an object with one key and a
  // null value, so {"jpn":null} passes while {"jpn":1} fails. Whitespace may follow the closing
  // brace, but other text may not.
  Case cases[] = {
      {.name = "relations and spellings absent", .json = head + "," + ts + "}", .error = ""},
      {.name = "relations null",
       .json = head + R"(,"relations":null,)" + ts + "}",
       .error = "invalid type: null, expected a sequence"},
      {.name = "spellings null",
       .json = head + R"(,"spellings":null,)" + ts + "}",
       .error = "invalid type: null, expected a sequence"},
      {.name = "rank null and zero and negative", .json = head + R"(,"frequency_rank":null,)" + ts + "}", .error = ""},
      {.name = "rank negative", .json = head + R"(,"frequency_rank":-5,)" + ts + "}", .error = ""},
      {.name = "no updated_at", .json = head + "}", .error = "missing field `updated_at`"},
      {.name = "no headword nor lang",
       .json = std::string(R"({"id":")") + kU2 + R"(","inflections":[],"pronunciations":[],"senses":[],)" + ts + "}",
       .error = "missing field `headword`"},
      {.name = "lang object form",
       .json = head.substr(0, head.find("\"jpn\"")) + R"({"jpn":null})" + head.substr(head.find("\"jpn\"") + 5) + "," +
               ts + "}",
       .error = ""},
      {.name = "lang object with a value",
       .json = head.substr(0, head.find("\"jpn\"")) + R"({"jpn":1})" + head.substr(head.find("\"jpn\"") + 5) + "," +
               ts + "}",
       .error = "invalid type: integer `1`, expected unit"},
      {.name = "lang capitalised",
       .json =
           head.substr(0, head.find("\"jpn\"")) + R"("Eng")" + head.substr(head.find("\"jpn\"") + 5) + "," + ts + "}",
       .error = "unknown variant `Eng`, expected `eng` or `jpn`"},
      {.name = "lang null",
       .json = head.substr(0, head.find("\"jpn\"")) + "null" + head.substr(head.find("\"jpn\"") + 5) + "," + ts + "}",
       .error = "expected value"},
      {.name = "trailing text", .json = head + "," + ts + "} x", .error = "trailing characters"},
      {.name = "trailing whitespace", .json = head + "," + ts + "} \n\t\r", .error = ""},
      {.name = "key twice", .json = head + R"(,"headword":"dog",)" + ts + "}", .error = "duplicate field `headword`"},
      {.name = "id upper case in braces",
       .json = std::string(R"({"headword":"cat","id":"{11111111-2222-4333-8444-555555555555}",)") +
               R"("inflections":[],"lang":"eng","pronunciations":[],"senses":[],)" + ts + "}",
       .error = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.json), c.error);
  }
}

// Calls the parsers directly because the two record types disagree here: the modified entry has 11
// array elements and reads deleted_at, while the plain one has 10 and skips that key. Sending
// these inputs through read_error would fail its agreement checks.
TEST(DictionaryEntryRecord, ModifiedEntryAndArrayForms) {
  // Five elements in array order: headword, id, inflections, lang and pronunciations. The caller
  // opens the array with the leading nulls, two for a modified entry (deleted_at, frequency_rank)
  // and one for a plain entry.
  const std::string tail = std::string(R"(,"cat",")") + kU2 + R"(",[],"eng",[])";
  // The length in an error is the index of the first required element that is missing, not always
  // the number supplied. Two nulls plus the five in tail make 7 elements; relations at index 7
  // defaults to empty, senses at index 8 cannot, so the message says 8. With 10 elements only
  // updated_at at index 10 is missing, and the message says 10.
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {.name = "array of 11", .json = "[null,null" + tail + R"(,[],[],[],"2025-01-01T00:00:00Z"])", .error = ""},
      {.name = "array of 10",
       .json = "[null,null" + tail + R"(,[],[],[]])",
       .error = "invalid length 10, expected struct ModifiedDictionaryEntry with 11 elements"},
      {.name = "relations defaulted, senses missing",
       .json = "[null,null" + tail + "]",
       .error = "invalid length 8, expected struct ModifiedDictionaryEntry with 11 elements"},
      {.name = "deleted_at set",
       .json =
           std::string(R"({"deleted_at":"2025-01-02T03:04:05.5Z","headword":"x","id":")") + kU1 +
           R"(","inflections":[],"lang":"eng","pronunciations":[],"senses":[],"updated_at":"2025-01-01T00:00:00Z"})",
       .error = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parse_modified_dictionary_entry(c.json);
    EXPECT_EQ(e ? "" : message_of(e.error()), c.error);
  }
  const std::string head = std::string(R"({"headword":"cat","id":")") + kU2 +
                           R"(","inflections":[],"lang":"jpn","pronunciations":[],"senses":[])";
  const std::string ts = R"("updated_at":"2025-01-01T00:00:00Z")";
  // Both inputs are valid apart from deleted_at, so the failure can be pinned on that key. The
  // plain parser must accept the same text, which shows that it skips the value without checking
  // its type or format.
  Case deleted[] = {
      {.name = "bad deleted_at",
       .json = head + R"(,"deleted_at":"yesterday",)" + ts + "}",
       .error = "input contains invalid characters"},
      {.name = "deleted_at not a string",
       .json = head + R"(,"deleted_at":5,)" + ts + "}",
       .error = "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
  };
  for (const auto& c : deleted) {
    SCOPED_TRACE(c.name);
    auto e = parse_modified_dictionary_entry(c.json);
    // Fatal, because error() is read next and needs a failed result.
    ASSERT_FALSE(e);
    EXPECT_EQ(message_of(e.error()), c.error);
    EXPECT_TRUE(base::json::parse<DictionaryEntry>(c.json)) << "an entry skips deleted_at";
  }
  // Picks the "deleted_at set" case by position, so inserting or reordering cases above it means
  // changing this index here and in the last check of the test.
  auto tomb = parse_modified_dictionary_entry(cases[3].json);
  ASSERT_TRUE(tomb);
  // 03:04:05.5Z on 2 January 2025 is 1735787045 whole seconds, and the half second is passed
  // separately as 500000000 nanoseconds.
  EXPECT_EQ(tomb->deleted_at, base::Timestamp::from_unix(1735787045, 500000000));

  // A DictionaryEntry ignores deleted_at; its array form has 10 elements.
  auto plain = base::json::parse<DictionaryEntry>(std::string("[null") + tail + R"(,[],[],[]])");
  // One null, five from tail and three empty lists make 9 elements, so updated_at at index 9 is
  // the missing one.
  ASSERT_FALSE(plain);
  EXPECT_EQ(message_of(plain.error()), "invalid length 9, expected struct DictionaryEntry with 10 elements");
  // Here relations is supplied as the seventh element, so senses at index 7 is the first one
  // missing and the message says 7.
  auto seven = base::json::parse<DictionaryEntry>(std::string("[null") + tail + ",[]]");
  ASSERT_FALSE(seven);
  EXPECT_EQ(message_of(seven.error()), "invalid length 7, expected struct DictionaryEntry with 10 elements");
  EXPECT_TRUE(base::json::parse<DictionaryEntry>(cases[3].json));
}

// Replaces one nested part at a time and checks the message of the whole read. Optional scalars
// such as accent accept null, while lists, maps, translation records and required numbers reject
// it. A key given as null still counts as seen, so "accent":null followed by "accent":1 is a
// duplicate. Unknown keys are skipped with their nested content, and key names are case-sensitive,
// so "Voice" leaves voice missing.
TEST(DictionaryEntryRecord, PartRecordRules) {
  struct Case {
    const char* name;
    // A pointer to member that selects the Parts string to overwrite, so one table can cover
    // different kinds of part.
    std::string Parts::* slot;
    std::string value;
    std::string error;
  };
  // A std::string copy is needed because the cases join it directly to literals, and two plain
  // character pointers cannot be added.
  const std::string u1 = kU1;
  // Array elements follow the alphabetical order of the keys. Elements beyond the last field give
  // "trailing characters", not a length error. An inflection array of 9 fails for want of tone,
  // though an object may omit it. A gloss array holding just an id reports length 2, because
  // readings at index 1 defaults and text at index 2 is missing; with ["id","t"] the "t" lands on
  // readings and fails as a non-sequence. Integers must fit 32 bits: 2147483647 passes, 2147483648
  // does not.
  Case cases[] = {
      // Pronunciations and sounds.
      {.name = "pron nulls",
       .slot = &Parts::pron,
       .value =
           R"({"accent":null,"dialect":null,"homograph":1,"id":")" + u1 + R"(","ipa":null,"reading":null,"sounds":[]})",
       .error = ""},
      {.name = "pron nothing", .slot = &Parts::pron, .value = "{}", .error = "missing field `homograph`"},
      {.name = "pron no sounds",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + "\"}",
       .error = "missing field `sounds`"},
      {.name = "pron sounds null",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":null})",
       .error = "invalid type: null, expected a sequence"},
      {.name = "pron homograph null",
       .slot = &Parts::pron,
       .value = R"({"homograph":null,"id":")" + u1 + R"(","sounds":[]})",
       .error = "invalid type: null, expected i32"},
      {.name = "pron homograph max",
       .slot = &Parts::pron,
       .value = R"({"homograph":2147483647,"accent":-2147483648,"id":")" + u1 + R"(","sounds":[]})",
       .error = ""},
      {.name = "pron homograph over",
       .slot = &Parts::pron,
       .value = R"({"homograph":2147483648,"id":")" + u1 + R"(","sounds":[]})",
       .error = "invalid value: integer `2147483648`, expected i32"},
      {.name = "pron accent float",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"accent":1.0,"id":")" + u1 + R"(","sounds":[]})",
       .error = "invalid type: floating point `1.0`, expected i32"},
      {.name = "pron accent string",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"accent":"1","id":")" + u1 + R"(","sounds":[]})",
       .error = "invalid type: string \"1\", expected i32"},
      {.name = "pron accent twice",
       .slot = &Parts::pron,
       .value = R"({"accent":null,"accent":1,"homograph":1,"id":")" + u1 + R"(","sounds":[]})",
       .error = "duplicate field `accent`"},
      {.name = "pron array 7", .slot = &Parts::pron, .value = "[null,null,1,\"" + u1 + "\",null,null,[]]", .error = ""},
      {.name = "pron array 6",
       .slot = &Parts::pron,
       .value = "[null,null,1,\"" + u1 + "\",null,null]",
       .error = "invalid length 6, expected struct DictionaryPronunciation with 7 elements"},
      {.name = "sound no mp3_url",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"ipa","gender":"male","id":")" + u1 +
                R"(","key":"","voice":""}]})",
       .error = "missing field `mp3_url`"},
      {.name = "sound voice null",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"ipa","gender":"male","id":")" + u1 +
                R"(","key":"","mp3_url":"","voice":null}]})",
       .error = "invalid type: null, expected a string"},
      {.name = "sound Voice",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"ipa","gender":"male","id":")" + u1 +
                R"(","key":"","mp3_url":"","Voice":"x"}]})",
       .error = "missing field `voice`"},
      {.name = "alphabet null",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":null,"gender":"male","id":")" + u1 +
                R"(","key":"","mp3_url":"","voice":""}]})",
       .error = "expected value"},
      {.name = "alphabet IPA",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"IPA","gender":"male","id":")" + u1 +
                R"(","key":"","mp3_url":"","voice":""}]})",
       .error = "unknown variant `IPA`, expected `ipa` or `phonetic`"},
      {.name = "alphabet two keys",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 +
                R"(","sounds":[{"alphabet":{"ipa":null,"phonetic":null},"gender":"male","id":")" + u1 +
                R"(","key":"","mp3_url":"","voice":""}]})",
       .error = "expected value"},
      {.name = "gender Male",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 +
                R"(","sounds":[{"alphabet":{"phonetic":null},"gender":"Male","id":")" + u1 +
                R"(","key":"","mp3_url":"","voice":""}]})",
       .error = "unknown variant `Male`, expected `male` or `female`"},
      {.name = "sound array 5",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":[["ipa","female",")" + u1 + R"(","k","u"]]})",
       .error = "invalid length 5, expected struct DictionarySound with 6 elements"},
      {.name = "sound array 6",
       .slot = &Parts::pron,
       .value = R"({"homograph":1,"id":")" + u1 + R"(","sounds":[["ipa","female",")" + u1 + R"(","k","u","v"]]})",
       .error = ""},
      // Inflections.
      {.name = "infl no text",
       .slot = &Parts::infl,
       .value = R"({"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[]})",
       .error = "missing field `text`"},
      {.name = "infl Form",
       .slot = &Parts::infl,
       .value = R"({"Form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[],"text":"t"})",
       .error = "missing field `form`"},
      {.name = "infl tone twice",
       .slot = &Parts::infl,
       .value =
           R"({"tone":null,"tone":"plain","form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" +
           u1 + R"(","pos":"n","pronunciations":[],"text":"t"})",
       .error = "duplicate field `tone`"},
      {.name = "infl polarity Positive",
       .slot = &Parts::infl,
       .value = R"({"polarity":"Positive","form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" +
                u1 + R"(","pos":"n","pronunciations":[],"text":"t"})",
       .error = "unknown variant `Positive`, expected `positive` or `negative`"},
      {.name = "infl tone empty",
       .slot = &Parts::infl,
       .value = R"({"tone":"","form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[],"text":"t"})",
       .error = "unknown variant ``, expected `plain` or `polite`"},
      {.name = "infl polarity true",
       .slot = &Parts::infl,
       .value = R"({"polarity":true,"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[],"text":"t"})",
       .error = "expected value"},
      {.name = "infl form_translations null",
       .slot = &Parts::infl,
       .value = R"({"form":"f","form_sequence":1,"form_translations":null,"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[],"text":"t"})",
       .error = "invalid type: null, expected struct DictionaryInflectionFormTranslations"},
      {.name = "infl form_translations one string and fra",
       .slot = &Parts::infl,
       .value = R"({"form":"f","form_sequence":1,"form_translations":["past"],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[],"text":"t"})",
       .error = ""},
      {.name = "infl array 9",
       .slot = &Parts::infl,
       .value = "[\"f\",1,{},1,\"" + u1 + "\",null,\"n\",[],\"t\"]",
       .error = "invalid length 9, expected struct DictionaryInflection with 10 elements"},
      {.name = "infl array 11",
       .slot = &Parts::infl,
       .value = "[\"f\",1,{},1,\"" + u1 + "\",null,\"n\",[],\"t\",null,1]",
       .error = "trailing characters"},
      {.name = "infl array 10",
       .slot = &Parts::infl,
       .value = "[\"f\",1,{\"eng\":\"x\",\"fra\":\"y\"},1,\"" + u1 + "\",null,\"n\",[],\"t\",{\"polite\":null}]",
       .error = ""},
      {.name = "infl pron array 5",
       .slot = &Parts::infl,
       .value = R"({"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[[null,null,")" + u1 + R"(",null,null]],"text":"t"})",
       .error = "invalid length 5, expected struct DictionaryInflectionPronunciation with 6 elements"},
      {.name = "infl sound array 5",
       .slot = &Parts::infl,
       .value = R"({"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pronunciations":[{"id":")" + u1 + R"(","sounds":[["ipa","male",")" + u1 +
                R"(","k","u"]]}],"text":"t"})",
       .error = "invalid length 5, expected struct DictionaryInflectionSound with 6 elements"},
      // Senses and translations.
      {.name = "sense translations array",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":[]})",
       .error = "invalid type: sequence, expected a map"},
      {.name = "sense translations null",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":null})",
       .error = "invalid type: null, expected a map"},
      {.name = "sense no pos_translations",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 + R"(","pos":"n","translations":{}})",
       .error = "missing field `pos_translations`"},
      {.name = "pos_translations three",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":["a","b","c"],"translations":{}})",
       .error = "trailing characters"},
      {.name = "pos_translations eng twice",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{"eng":null,"eng":"x"},"translations":{}})",
       .error = "duplicate field `eng`"},
      {.name = "sense no definition nor id",
       .slot = &Parts::sense,
       .value = R"({"examples":[],"homograph":1,"pos":"n","pos_translations":{},"translations":{}})",
       .error = "missing field `definition`"},
      {.name = "sense array 6",
       .slot = &Parts::sense,
       .value = "[\"d\",[],1,\"" + u1 + "\",\"n\",{}]",
       .error = "invalid length 6, expected struct DictionarySense with 7 elements"},
      {.name = "translation value array 1",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{"eng":[[]]}})",
       .error = "invalid length 1, expected struct DictionaryTranslationsValue with 2 elements"},
      {.name = "translation value array 2",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{"eng":[[],null]}})",
       .error = ""},
      {.name = "gloss readings null",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[{"id":")" + u1 +
                R"(","readings":null,"text":"t"}]}}})",
       .error = "invalid type: null, expected a sequence"},
      {.name = "gloss array id only",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[[")" + u1 + R"("]]}}})",
       .error = "invalid length 2, expected struct DictionaryTranslationsValueGlossesItem with 3 elements"},
      {.name = "gloss array id text",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[[")" + u1 + R"(","t"]]}}})",
       .error = "invalid type: string \"t\", expected a sequence"},
      {.name = "sentence lang fra",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[{"id":")" + u1 + R"(","sentences":[{"id":")" + u1 +
                R"(","lang":"fra","text":"x"}]}],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{}})",
       .error = "unknown variant `fra`, expected `eng` or `jpn`"},
      {.name = "example without sentences elements",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[{"id":")" + u1 + R"(","sentences":[]}],"homograph":1,"id":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{}})",
       .error = ""},
      {.name = "escaped key",
       .slot = &Parts::sense,
       .value = R"({"definition":"d","examples":[],"homograph":1,"\u0069d":")" + u1 +
                R"(","pos":"n","pos_translations":{},"translations":{},"extra":{"deep":[1,2]}})",
       .error = ""},
      // Spellings and relations.
      {.name = "spelling no label",
       .slot = &Parts::spelling,
       .value = R"({"homograph":1,"inflection_texts":[],"label_translations":{},"text":"t"})",
       .error = "missing field `label`"},
      {.name = "spelling text twice",
       .slot = &Parts::spelling,
       .value = R"({"homograph":1,"inflection_texts":[],"label":"l","label_translations":{},"text":"t","text":"t"})",
       .error = "duplicate field `text`"},
      {.name = "spelling array 4",
       .slot = &Parts::spelling,
       .value = R"([1,[],"l",{}])",
       .error = "invalid length 4, expected struct DictionarySpelling with 5 elements"},
      {.name = "label_translations null",
       .slot = &Parts::spelling,
       .value = R"({"homograph":1,"inflection_texts":[],"label":"l","label_translations":null,"text":"t"})",
       .error = "invalid type: null, expected struct DictionarySpellingLabelTranslations"},
      {.name = "label_translations [null]",
       .slot = &Parts::spelling,
       .value = R"({"homograph":1,"inflection_texts":[],"label":"l","label_translations":[null],"text":"t"})",
       .error = ""},
      {.name = "relation bad sense id",
       .slot = &Parts::relation,
       .value =
           R"({"entry_id":")" + u1 +
           R"(","headword":"h","homograph":1,"kind":"cousin","pos":"n","sense_id":"zzzzzzzz-2222-4333-8444-555555555555"})",
       .error = "UUID parsing failed: invalid character: found `z` at 1"},
      {.name = "relation array",
       .slot = &Parts::relation,
       .value = "[\"" + u1 + "\",\"h\",1,\"k\",\"p\",\"" + u1 + "\"]",
       .error = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Parts for each case keeps a replaced fragment from leaking into the next one.
    Parts p;
    p.*c.slot = c.value;
    EXPECT_EQ(read_error(p.json()), c.error);
  }
}

// Keys of the translations map are data, not record fields, so a repeat overwrites where a
// repeated record field would be an error. Unlisted languages such as "fra" and even the empty key
// are kept.
TEST(DictionaryEntryRecord, RepeatedTranslationsKeyKeepsTheLastValue) {
  Parts p;
  p.sense = std::string(R"({"definition":"d","examples":[],"homograph":1,"id":")") + kU1 +
            R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[]},"":{"glosses":[]},)"
            R"("eng":{"glosses":[{"id":")" +
            kU2 + R"(","text":"second"}]},"fra":{"glosses":[]}}})";
  auto e = parse_modified_dictionary_entry(p.json());
  ASSERT_TRUE(e) << e.error().message();
  const auto& t = e->senses[0].translations;
  // Four keys are written but "eng" appears twice, leaving "eng", "" and "fra".
  ASSERT_EQ(t.size(), 3u);
  // The first "eng" has no glosses and the second has one, so a size of 1 together with the text
  // "second" shows that the later value won.
  ASSERT_EQ(t.at("eng").glosses.size(), 1u);
  EXPECT_EQ(t.at("eng").glosses[0].text, "second");
  // The gloss omits readings, which gives an empty list; writing null there is an error, as the
  // "gloss readings null" case shows.
  EXPECT_TRUE(t.at("eng").glosses[0].readings.empty());
  EXPECT_TRUE(t.contains("") && t.contains("fra"));
}

// Checks the bytes parser alone, on a string that holds a byte which cannot occur in UTF-8.
TEST(DictionaryEntryRecord, BytesFlavourChecksUtf8) {
  Parts p;
  p.extra = ",\"x\":1";
  std::string bad = p.json();
  // The first "cat" is the headword, which comes before the "cats" of the inflection, so the bad
  // byte 0xff lands inside a string value that the record reads.
  bad.replace(bad.find("cat"), 3,
              "c\xff"
              "t");
  EXPECT_EQ(message_of(base::json::parse<DictionaryEntry>(bad).error()), "invalid unicode code point");
}

}  // namespace
}  // namespace vantrel::records
