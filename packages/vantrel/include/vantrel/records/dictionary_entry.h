// The dictionary entry as the API sends it: inside a card or a feedback report
// (DictionaryEntry, read from response bytes) and as a deciphered item of the
// modified-entry feed (ModifiedDictionaryEntry, read from checked text). The
// application only reads these records; fields are in declaration order, which is
// alphabetical by key and also the order of each record's array form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/flat_map.h"
#include "base/json_record.h"
#include "base/small_vector.h"
#include "base/time.h"
#include "base/uuid.h"

namespace vantrel::records {

// The five dictionary enumerations. Their wire names are also their display texts
// (Alphabet has none).
enum class Lang { eng, jpn };
enum class Polarity { positive, negative };
enum class Tone { plain, polite };
enum class Gender { male, female };
enum class Alphabet { ipa, phonetic };

inline constexpr std::string_view kLangNames[] = {"eng", "jpn"};
inline constexpr std::string_view kPolarityNames[] = {"positive", "negative"};
inline constexpr std::string_view kToneNames[] = {"plain", "polite"};
inline constexpr std::string_view kGenderNames[] = {"male", "female"};
inline constexpr std::string_view kAlphabetNames[] = {"ipa", "phonetic"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<Lang>) { return kLangNames; }
constexpr std::span<const std::string_view> json_variants(std::type_identity<Polarity>) { return kPolarityNames; }
constexpr std::span<const std::string_view> json_variants(std::type_identity<Tone>) { return kToneNames; }
constexpr std::span<const std::string_view> json_variants(std::type_identity<Gender>) { return kGenderNames; }
constexpr std::span<const std::string_view> json_variants(std::type_identity<Alphabet>) { return kAlphabetNames; }

std::string_view lang_display(Lang v);
std::string_view polarity_display(Polarity v);
std::string_view tone_display(Tone v);
std::string_view gender_display(Gender v);

struct DictionarySound {
  Alphabet alphabet = Alphabet::ipa;
  Gender gender = Gender::male;
  base::Uuid id;
  std::string key;
  std::string mp3_url;
  std::string voice;
  friend bool operator==(const DictionarySound&, const DictionarySound&) = default;
};
// A recording of an inflected form: the same fields and rules; only the record name in
// reading errors differs.
using DictionaryInflectionSound = DictionarySound;

struct DictionaryPronunciation {
  std::optional<int32_t> accent;
  std::optional<std::string> dialect;
  int32_t homograph = 0;
  base::Uuid id;
  std::optional<std::string> ipa;
  std::optional<std::string> reading;
  base::SmallVector<DictionarySound, 1> sounds;
  friend bool operator==(const DictionaryPronunciation&, const DictionaryPronunciation&) = default;
};

struct DictionaryInflectionFormTranslations {
  std::optional<std::string> eng;
  std::optional<std::string> jpn;
  friend bool operator==(const DictionaryInflectionFormTranslations&,
                         const DictionaryInflectionFormTranslations&) = default;
};

struct DictionaryInflectionPronunciation {
  std::optional<int32_t> accent;
  std::optional<std::string> dialect;
  base::Uuid id;
  std::optional<std::string> ipa;
  std::optional<std::string> reading;
  base::SmallVector<DictionaryInflectionSound, 1> sounds;
  friend bool operator==(const DictionaryInflectionPronunciation&, const DictionaryInflectionPronunciation&) = default;
};

struct DictionaryInflection {
  std::string form;
  int32_t form_sequence = 0;
  DictionaryInflectionFormTranslations form_translations;
  int32_t homograph = 0;
  base::Uuid id;
  std::optional<Polarity> polarity;
  std::string pos;
  base::SmallVector<DictionaryInflectionPronunciation, 1> pronunciations;
  std::string text;
  std::optional<Tone> tone;
  friend bool operator==(const DictionaryInflection&, const DictionaryInflection&) = default;
};

struct DictionarySensePosTranslations {
  std::optional<std::string> eng;
  std::optional<std::string> jpn;
  friend bool operator==(const DictionarySensePosTranslations&, const DictionarySensePosTranslations&) = default;
};

struct DictionaryTranslationsValueGlossesItem {
  base::Uuid id;
  base::SmallVector<std::string, 1> readings;
  std::string text;
  friend bool operator==(const DictionaryTranslationsValueGlossesItem&,
                         const DictionaryTranslationsValueGlossesItem&) = default;
};

struct DictionaryTranslationsValueQualifier {
  base::Uuid id;
  std::string text;
  friend bool operator==(const DictionaryTranslationsValueQualifier&,
                         const DictionaryTranslationsValueQualifier&) = default;
};

struct DictionaryTranslationsValue {
  base::SmallVector<DictionaryTranslationsValueGlossesItem, 1> glosses;
  std::optional<DictionaryTranslationsValueQualifier> qualifier;
  friend bool operator==(const DictionaryTranslationsValue&, const DictionaryTranslationsValue&) = default;
};

struct DictionaryExampleSentence {
  base::Uuid id;
  Lang lang = Lang::eng;
  std::string text;
  friend bool operator==(const DictionaryExampleSentence&, const DictionaryExampleSentence&) = default;
};

struct DictionaryExample {
  base::Uuid id;
  base::SmallVector<DictionaryExampleSentence, 1> sentences;
  friend bool operator==(const DictionaryExample&, const DictionaryExample&) = default;
};

struct DictionarySense {
  std::string definition;
  base::SmallVector<DictionaryExample, 1> examples;
  int32_t homograph = 0;
  base::Uuid id;
  std::string pos;
  DictionarySensePosTranslations pos_translations;
  // Language code (any text) to its translation. The JSON key order is not kept; a
  // repeated key keeps its last value.
  base::FlatMap<std::string, DictionaryTranslationsValue, 1> translations;
  friend bool operator==(const DictionarySense&, const DictionarySense&) = default;
};

struct DictionarySpellingLabelTranslations {
  std::optional<std::string> eng;
  std::optional<std::string> jpn;
  friend bool operator==(const DictionarySpellingLabelTranslations&,
                         const DictionarySpellingLabelTranslations&) = default;
};

struct DictionarySpelling {
  int32_t homograph = 0;
  std::vector<std::string> inflection_texts;
  std::string label;
  DictionarySpellingLabelTranslations label_translations;
  std::string text;
  friend bool operator==(const DictionarySpelling&, const DictionarySpelling&) = default;
};

struct DictionaryRelation {
  base::Uuid entry_id;
  std::string headword;
  int32_t homograph = 0;
  std::string kind;  // free text ("synonym", "antonym", …)
  std::string pos;
  base::Uuid sense_id;
  friend bool operator==(const DictionaryRelation&, const DictionaryRelation&) = default;
};

struct DictionaryEntry {
  std::optional<int32_t> frequency_rank;
  std::string headword;
  base::Uuid id;
  std::vector<DictionaryInflection> inflections;
  Lang lang = Lang::eng;
  base::SmallVector<DictionaryPronunciation, 1> pronunciations;
  std::vector<DictionaryRelation> relations;  // empty when the key is absent
  std::vector<DictionarySense> senses;
  std::vector<DictionarySpelling> spellings;  // empty when the key is absent
  base::Timestamp updated_at;
  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// One item of the modified-entry feed: the entry's ten fields plus `deleted_at`
// (present: the entry was removed from the dictionary).
struct ModifiedDictionaryEntry : DictionaryEntry {
  std::optional<base::Timestamp> deleted_at;
  friend bool operator==(const ModifiedDictionaryEntry&, const ModifiedDictionaryEntry&) = default;
};

// Record tables of the two entry records (the tables of their parts stay private to
// the readers); with these, base::json::read<DictionaryEntry> and optional and list
// fields of entries work in other records (the entry of a card, of a feedback report).
const base::json::Record<DictionaryEntry, 10>& json_record(std::type_identity<DictionaryEntry>);
const base::json::Record<ModifiedDictionaryEntry, 11>& json_record(std::type_identity<ModifiedDictionaryEntry>);
// Read over `out` with the tables' compiled readers (base/json_record.h).
base::Result<void> json_read_into(base::json::Reader& r, DictionaryEntry& out);
base::Result<void> json_read_into(base::json::Reader& r, ModifiedDictionaryEntry& out);

// Reads one entry at the reader's position (object or array form).
base::Result<DictionaryEntry> read_dictionary_entry(base::json::Reader& r);
// A card's `entry`: null gives none.
base::Result<std::optional<DictionaryEntry>> read_optional_dictionary_entry(base::json::Reader& r);
// The whole deciphered text of one feed item; only whitespace may follow the record.
base::Result<ModifiedDictionaryEntry> parse_modified_dictionary_entry(std::string_view text);

}  // namespace vantrel::records
