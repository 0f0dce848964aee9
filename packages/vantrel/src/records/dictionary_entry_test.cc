#include "vantrel/records/dictionary_entry.h"

#include <gtest/gtest.h>

#include "base/json_record.h"

namespace vantrel::records {
namespace {

constexpr const char* kU1 = "0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kU2 = "11111111-2222-4333-8444-555555555555";

std::string sound(const std::string& extra = "") {
  return std::string(R"({"alphabet":"ipa","gender":"female","id":")") + kU1 +
         R"(","key":"sounds/a.mp3","mp3_url":"https://s/a.mp3","voice":"Joanna")" + extra + "}";
}

// An entry whose part at `slot` is replaced: slot names one of "sense", "pron",
// "infl", "spelling", "relation", "lang", "extra".
struct Parts {
  std::string sense = std::string(R"({"definition":"d","examples":[],"homograph":1,"id":")") + kU1 +
                      R"(","pos":"noun","pos_translations":{},"translations":{}})";
  std::string pron = std::string(R"({"homograph":1,"id":")") + kU1 + R"(","sounds":[)" + sound() + "]}";
  std::string infl = std::string(R"({"form":"plural","form_sequence":1,"form_translations":{},"homograph":1,"id":")") +
                     kU1 + R"(","pos":"noun","pronunciations":[],"text":"cats"})";
  std::string spelling =
      R"({"homograph":1,"inflection_texts":[],"label":"variant","label_translations":{},"text":"katt"})";
  std::string relation = std::string(R"({"entry_id":")") + kU1 +
                         R"(","headword":"dog","homograph":1,"kind":"synonym","pos":"noun","sense_id":")" + kU2 +
                         R"("})";
  std::string lang = R"("eng")";
  std::string extra;
  std::string json() const {
    return std::string(R"({"headword":"cat","id":")") + kU2 + R"(","inflections":[)" + infl + R"(],"lang":)" + lang +
           R"(,"pronunciations":[)" + pron + R"(],"relations":[)" + relation + R"(],"senses":[)" + sense +
           R"(],"spellings":[)" + spelling + R"(],"updated_at":"2025-03-01T09:15:30+01:00")" + extra + "}";
  }
};

std::string message_of(const base::Error& e) {
  const std::string& m = e.message();
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

// Reads `json` in both flavours; both must agree. Returns "" on success.
std::string read_error(const std::string& json) {
  auto text = parse_modified_dictionary_entry(json);
  auto bytes = base::json::parse<DictionaryEntry>(json);
  EXPECT_EQ(text.has_value(), bytes.has_value()) << json;
  if (text && bytes) return "";
  if (!text && !bytes) {
    EXPECT_EQ(message_of(text.error()), message_of(bytes.error()));
  }
  return message_of(text ? bytes.error() : text.error());
}

TEST(DictionaryEntryRecord, ReadsTheWholeTree) {
  Parts p;
  auto e = parse_modified_dictionary_entry(p.json());
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->headword, "cat");
  EXPECT_EQ(e->id.to_string(), kU2);
  EXPECT_EQ(e->lang, Lang::eng);
  EXPECT_FALSE(e->deleted_at);
  EXPECT_FALSE(e->frequency_rank);
  EXPECT_EQ(e->updated_at, *base::Timestamp::from_unix(1740816930));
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

TEST(DictionaryEntryRecord, EntryFieldRules) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // "" = reads
  };
  const std::string head = std::string(R"({"headword":"cat","id":")") + kU2 +
                           R"(","inflections":[],"lang":"jpn","pronunciations":[],"senses":[])";
  const std::string ts = R"("updated_at":"2025-01-01T00:00:00Z")";
  Case cases[] = {
      {"relations and spellings absent", head + "," + ts + "}", ""},
      {"relations null", head + R"(,"relations":null,)" + ts + "}", "invalid type: null, expected a sequence"},
      {"spellings null", head + R"(,"spellings":null,)" + ts + "}", "invalid type: null, expected a sequence"},
      {"rank null and zero and negative", head + R"(,"frequency_rank":null,)" + ts + "}", ""},
      {"rank negative", head + R"(,"frequency_rank":-5,)" + ts + "}", ""},
      {"no updated_at", head + "}", "missing field `updated_at`"},
      {"no headword nor lang",
       std::string(R"({"id":")") + kU2 + R"(","inflections":[],"pronunciations":[],"senses":[],)" + ts + "}",
       "missing field `headword`"},
      {"lang object form",
       head.substr(0, head.find("\"jpn\"")) + R"({"jpn":null})" + head.substr(head.find("\"jpn\"") + 5) + "," + ts +
           "}",
       ""},
      {"lang object with a value",
       head.substr(0, head.find("\"jpn\"")) + R"({"jpn":1})" + head.substr(head.find("\"jpn\"") + 5) + "," + ts + "}",
       "invalid type: integer `1`, expected unit"},
      {"lang capitalised",
       head.substr(0, head.find("\"jpn\"")) + R"("Eng")" + head.substr(head.find("\"jpn\"") + 5) + "," + ts + "}",
       "unknown variant `Eng`, expected `eng` or `jpn`"},
      {"lang null",
       head.substr(0, head.find("\"jpn\"")) + "null" + head.substr(head.find("\"jpn\"") + 5) + "," + ts + "}",
       "expected value"},
      {"trailing text", head + "," + ts + "} x", "trailing characters"},
      {"trailing whitespace", head + "," + ts + "} \n\t\r", ""},
      {"key twice", head + R"(,"headword":"dog",)" + ts + "}", "duplicate field `headword`"},
      {"id upper case in braces",
       std::string(R"({"headword":"cat","id":"{11111111-2222-4333-8444-555555555555}",)") +
           R"("inflections":[],"lang":"eng","pronunciations":[],"senses":[],)" + ts + "}",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.json), c.error);
  }
}

TEST(DictionaryEntryRecord, ModifiedEntryAndArrayForms) {
  const std::string tail = std::string(R"(,"cat",")") + kU2 + R"(",[],"eng",[])";
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"array of 11", "[null,null" + tail + R"(,[],[],[],"2025-01-01T00:00:00Z"])", ""},
      {"array of 10", "[null,null" + tail + R"(,[],[],[]])",
       "invalid length 10, expected struct ModifiedDictionaryEntry with 11 elements"},
      {"relations defaulted, senses missing", "[null,null" + tail + "]",
       "invalid length 8, expected struct ModifiedDictionaryEntry with 11 elements"},
      {"deleted_at set",
       std::string(R"({"deleted_at":"2025-01-02T03:04:05.5Z","headword":"x","id":")") + kU1 +
           R"(","inflections":[],"lang":"eng","pronunciations":[],"senses":[],"updated_at":"2025-01-01T00:00:00Z"})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parse_modified_dictionary_entry(c.json);
    EXPECT_EQ(e ? "" : message_of(e.error()), c.error);
  }
  const std::string head = std::string(R"({"headword":"cat","id":")") + kU2 +
                           R"(","inflections":[],"lang":"jpn","pronunciations":[],"senses":[])";
  const std::string ts = R"("updated_at":"2025-01-01T00:00:00Z")";
  Case deleted[] = {
      {"bad deleted_at", head + R"(,"deleted_at":"yesterday",)" + ts + "}", "input contains invalid characters"},
      {"deleted_at not a string", head + R"(,"deleted_at":5,)" + ts + "}",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
  };
  for (const auto& c : deleted) {
    SCOPED_TRACE(c.name);
    auto e = parse_modified_dictionary_entry(c.json);
    ASSERT_FALSE(e);
    EXPECT_EQ(message_of(e.error()), c.error);
    EXPECT_TRUE(base::json::parse<DictionaryEntry>(c.json)) << "an entry skips deleted_at";
  }
  auto tomb = parse_modified_dictionary_entry(cases[3].json);
  ASSERT_TRUE(tomb);
  EXPECT_EQ(tomb->deleted_at, base::Timestamp::from_unix(1735787045, 500000000));

  // A DictionaryEntry ignores deleted_at; its array form has 10 elements.
  auto plain = base::json::parse<DictionaryEntry>(std::string("[null") + tail + R"(,[],[],[]])");
  ASSERT_FALSE(plain);
  EXPECT_EQ(message_of(plain.error()), "invalid length 9, expected struct DictionaryEntry with 10 elements");
  auto seven = base::json::parse<DictionaryEntry>(std::string("[null") + tail + ",[]]");
  ASSERT_FALSE(seven);
  EXPECT_EQ(message_of(seven.error()), "invalid length 7, expected struct DictionaryEntry with 10 elements");
  EXPECT_TRUE(base::json::parse<DictionaryEntry>(cases[3].json));
}

TEST(DictionaryEntryRecord, PartRecordRules) {
  struct Case {
    const char* name;
    std::string Parts::* slot;
    std::string value;
    std::string error;
  };
  const std::string u1 = kU1;
  Case cases[] = {
      // Pronunciations and sounds.
      {"pron nulls", &Parts::pron,
       R"({"accent":null,"dialect":null,"homograph":1,"id":")" + u1 + R"(","ipa":null,"reading":null,"sounds":[]})",
       ""},
      {"pron nothing", &Parts::pron, "{}", "missing field `homograph`"},
      {"pron no sounds", &Parts::pron, R"({"homograph":1,"id":")" + u1 + "\"}", "missing field `sounds`"},
      {"pron sounds null", &Parts::pron, R"({"homograph":1,"id":")" + u1 + R"(","sounds":null})",
       "invalid type: null, expected a sequence"},
      {"pron homograph null", &Parts::pron, R"({"homograph":null,"id":")" + u1 + R"(","sounds":[]})",
       "invalid type: null, expected i32"},
      {"pron homograph max", &Parts::pron,
       R"({"homograph":2147483647,"accent":-2147483648,"id":")" + u1 + R"(","sounds":[]})", ""},
      {"pron homograph over", &Parts::pron, R"({"homograph":2147483648,"id":")" + u1 + R"(","sounds":[]})",
       "invalid value: integer `2147483648`, expected i32"},
      {"pron accent float", &Parts::pron, R"({"homograph":1,"accent":1.0,"id":")" + u1 + R"(","sounds":[]})",
       "invalid type: floating point `1.0`, expected i32"},
      {"pron accent string", &Parts::pron, R"({"homograph":1,"accent":"1","id":")" + u1 + R"(","sounds":[]})",
       "invalid type: string \"1\", expected i32"},
      {"pron accent twice", &Parts::pron,
       R"({"accent":null,"accent":1,"homograph":1,"id":")" + u1 + R"(","sounds":[]})", "duplicate field `accent`"},
      {"pron array 7", &Parts::pron, "[null,null,1,\"" + u1 + "\",null,null,[]]", ""},
      {"pron array 6", &Parts::pron, "[null,null,1,\"" + u1 + "\",null,null]",
       "invalid length 6, expected struct DictionaryPronunciation with 7 elements"},
      {"sound no mp3_url", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"ipa","gender":"male","id":")" + u1 +
           R"(","key":"","voice":""}]})",
       "missing field `mp3_url`"},
      {"sound voice null", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"ipa","gender":"male","id":")" + u1 +
           R"(","key":"","mp3_url":"","voice":null}]})",
       "invalid type: null, expected a string"},
      {"sound Voice", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"ipa","gender":"male","id":")" + u1 +
           R"(","key":"","mp3_url":"","Voice":"x"}]})",
       "missing field `voice`"},
      {"alphabet null", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":null,"gender":"male","id":")" + u1 +
           R"(","key":"","mp3_url":"","voice":""}]})",
       "expected value"},
      {"alphabet IPA", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":"IPA","gender":"male","id":")" + u1 +
           R"(","key":"","mp3_url":"","voice":""}]})",
       "unknown variant `IPA`, expected `ipa` or `phonetic`"},
      {"alphabet two keys", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 +
           R"(","sounds":[{"alphabet":{"ipa":null,"phonetic":null},"gender":"male","id":")" + u1 +
           R"(","key":"","mp3_url":"","voice":""}]})",
       "expected value"},
      {"gender Male", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[{"alphabet":{"phonetic":null},"gender":"Male","id":")" + u1 +
           R"(","key":"","mp3_url":"","voice":""}]})",
       "unknown variant `Male`, expected `male` or `female`"},
      {"sound array 5", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[["ipa","female",")" + u1 + R"(","k","u"]]})",
       "invalid length 5, expected struct DictionarySound with 6 elements"},
      {"sound array 6", &Parts::pron,
       R"({"homograph":1,"id":")" + u1 + R"(","sounds":[["ipa","female",")" + u1 + R"(","k","u","v"]]})", ""},
      // Inflections.
      {"infl no text", &Parts::infl,
       R"({"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[]})",
       "missing field `text`"},
      {"infl Form", &Parts::infl,
       R"({"Form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[],"text":"t"})",
       "missing field `form`"},
      {"infl tone twice", &Parts::infl,
       R"({"tone":null,"tone":"plain","form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[],"text":"t"})",
       "duplicate field `tone`"},
      {"infl polarity Positive", &Parts::infl,
       R"({"polarity":"Positive","form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[],"text":"t"})",
       "unknown variant `Positive`, expected `positive` or `negative`"},
      {"infl tone empty", &Parts::infl,
       R"({"tone":"","form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[],"text":"t"})",
       "unknown variant ``, expected `plain` or `polite`"},
      {"infl polarity true", &Parts::infl,
       R"({"polarity":true,"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[],"text":"t"})",
       "expected value"},
      {"infl form_translations null", &Parts::infl,
       R"({"form":"f","form_sequence":1,"form_translations":null,"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[],"text":"t"})",
       "invalid type: null, expected struct DictionaryInflectionFormTranslations"},
      {"infl form_translations one string and fra", &Parts::infl,
       R"({"form":"f","form_sequence":1,"form_translations":["past"],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[],"text":"t"})",
       ""},
      {"infl array 9", &Parts::infl, "[\"f\",1,{},1,\"" + u1 + "\",null,\"n\",[],\"t\"]",
       "invalid length 9, expected struct DictionaryInflection with 10 elements"},
      {"infl array 11", &Parts::infl, "[\"f\",1,{},1,\"" + u1 + "\",null,\"n\",[],\"t\",null,1]",
       "trailing characters"},
      {"infl array 10", &Parts::infl,
       "[\"f\",1,{\"eng\":\"x\",\"fra\":\"y\"},1,\"" + u1 + "\",null,\"n\",[],\"t\",{\"polite\":null}]", ""},
      {"infl pron array 5", &Parts::infl,
       R"({"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[[null,null,")" + u1 + R"(",null,null]],"text":"t"})",
       "invalid length 5, expected struct DictionaryInflectionPronunciation with 6 elements"},
      {"infl sound array 5", &Parts::infl,
       R"({"form":"f","form_sequence":1,"form_translations":{},"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pronunciations":[{"id":")" + u1 + R"(","sounds":[["ipa","male",")" + u1 +
           R"(","k","u"]]}],"text":"t"})",
       "invalid length 5, expected struct DictionaryInflectionSound with 6 elements"},
      // Senses and translations.
      {"sense translations array", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":[]})",
       "invalid type: sequence, expected a map"},
      {"sense translations null", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":null})",
       "invalid type: null, expected a map"},
      {"sense no pos_translations", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 + R"(","pos":"n","translations":{}})",
       "missing field `pos_translations`"},
      {"pos_translations three", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":["a","b","c"],"translations":{}})",
       "trailing characters"},
      {"pos_translations eng twice", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{"eng":null,"eng":"x"},"translations":{}})",
       "duplicate field `eng`"},
      {"sense no definition nor id", &Parts::sense,
       R"({"examples":[],"homograph":1,"pos":"n","pos_translations":{},"translations":{}})",
       "missing field `definition`"},
      {"sense array 6", &Parts::sense, "[\"d\",[],1,\"" + u1 + "\",\"n\",{}]",
       "invalid length 6, expected struct DictionarySense with 7 elements"},
      {"translation value array 1", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{"eng":[[]]}})",
       "invalid length 1, expected struct DictionaryTranslationsValue with 2 elements"},
      {"translation value array 2", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{"eng":[[],null]}})",
       ""},
      {"gloss readings null", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[{"id":")" + u1 +
           R"(","readings":null,"text":"t"}]}}})",
       "invalid type: null, expected a sequence"},
      {"gloss array id only", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[[")" + u1 + R"("]]}}})",
       "invalid length 2, expected struct DictionaryTranslationsValueGlossesItem with 3 elements"},
      {"gloss array id text", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[[")" + u1 + R"(","t"]]}}})",
       "invalid type: string \"t\", expected a sequence"},
      {"sentence lang fra", &Parts::sense,
       R"({"definition":"d","examples":[{"id":")" + u1 + R"(","sentences":[{"id":")" + u1 +
           R"(","lang":"fra","text":"x"}]}],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{}})",
       "unknown variant `fra`, expected `eng` or `jpn`"},
      {"example without sentences elements", &Parts::sense,
       R"({"definition":"d","examples":[{"id":")" + u1 + R"(","sentences":[]}],"homograph":1,"id":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{}})",
       ""},
      {"escaped key", &Parts::sense,
       R"({"definition":"d","examples":[],"homograph":1,"\u0069d":")" + u1 +
           R"(","pos":"n","pos_translations":{},"translations":{},"extra":{"deep":[1,2]}})",
       ""},
      // Spellings and relations.
      {"spelling no label", &Parts::spelling,
       R"({"homograph":1,"inflection_texts":[],"label_translations":{},"text":"t"})", "missing field `label`"},
      {"spelling text twice", &Parts::spelling,
       R"({"homograph":1,"inflection_texts":[],"label":"l","label_translations":{},"text":"t","text":"t"})",
       "duplicate field `text`"},
      {"spelling array 4", &Parts::spelling, R"([1,[],"l",{}])",
       "invalid length 4, expected struct DictionarySpelling with 5 elements"},
      {"label_translations null", &Parts::spelling,
       R"({"homograph":1,"inflection_texts":[],"label":"l","label_translations":null,"text":"t"})",
       "invalid type: null, expected struct DictionarySpellingLabelTranslations"},
      {"label_translations [null]", &Parts::spelling,
       R"({"homograph":1,"inflection_texts":[],"label":"l","label_translations":[null],"text":"t"})", ""},
      {"relation bad sense id", &Parts::relation,
       R"({"entry_id":")" + u1 +
           R"(","headword":"h","homograph":1,"kind":"cousin","pos":"n","sense_id":"zzzzzzzz-2222-4333-8444-555555555555"})",
       "UUID parsing failed: invalid character: found `z` at 1"},
      {"relation array", &Parts::relation, "[\"" + u1 + "\",\"h\",1,\"k\",\"p\",\"" + u1 + "\"]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts p;
    p.*c.slot = c.value;
    EXPECT_EQ(read_error(p.json()), c.error);
  }
}

TEST(DictionaryEntryRecord, RepeatedTranslationsKeyKeepsTheLastValue) {
  Parts p;
  p.sense = std::string(R"({"definition":"d","examples":[],"homograph":1,"id":")") + kU1 +
            R"(","pos":"n","pos_translations":{},"translations":{"eng":{"glosses":[]},"":{"glosses":[]},)"
            R"("eng":{"glosses":[{"id":")" +
            kU2 + R"(","text":"second"}]},"fra":{"glosses":[]}}})";
  auto e = parse_modified_dictionary_entry(p.json());
  ASSERT_TRUE(e) << e.error().message();
  const auto& t = e->senses[0].translations;
  ASSERT_EQ(t.size(), 3u);
  ASSERT_EQ(t.at("eng").glosses.size(), 1u);
  EXPECT_EQ(t.at("eng").glosses[0].text, "second");
  EXPECT_TRUE(t.at("eng").glosses[0].readings.empty());
  EXPECT_TRUE(t.contains("") && t.contains("fra"));
}

TEST(DictionaryEntryRecord, BytesFlavourChecksUtf8) {
  Parts p;
  p.extra = ",\"x\":1";
  std::string bad = p.json();
  bad.replace(bad.find("cat"), 3,
              "c\xff"
              "t");
  EXPECT_EQ(message_of(base::json::parse<DictionaryEntry>(bad).error()), "invalid unicode code point");
}

}  // namespace
}  // namespace vantrel::records
