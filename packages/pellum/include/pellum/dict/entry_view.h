// The entry views the UI shows, built from a stored entry.
//
// Every list element gets its 0-based position in its list as its integer id (ids
// restart in every list, so the first sound of every pronunciation is 0), and each
// child names its parent. Entry and sense ids stay their UUID texts. Labels of parts
// of speech and inflected forms are added in the reader's other language; the key
// of the entry's own language is never in these maps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "pellum/db/encodings.h"
#include "pellum/dict/device_entry.h"

namespace pellum::dict {

// Language code to a label in that language; null when no label is known.
using LabelTranslations = std::map<std::string, std::optional<std::string>>;

// The user's card for an entry, as an entry view carries it.
struct CardSummary {
  std::string id;
  db::CardStatus status = db::CardStatus::learning;
  base::Timestamp inserted_at;
  std::optional<std::string> notes;
  std::optional<std::string> original_url;
  std::optional<std::string> original_page_title;
  std::optional<std::string> original_sentence;
  bool operator==(const CardSummary&) const = default;
};

struct SoundView {
  std::int32_t id = 0;
  std::int32_t pronunciation_id = 0;  // inflection_pronunciation_id for inflections
  std::string voice;
  std::string key;
  std::int32_t sequence = 0;
  std::string gender;
  std::string mp3_url;
  bool operator==(const SoundView&) const = default;
};
using InflectionSoundView = SoundView;

struct InflectionPronunciationView {
  std::int32_t id = 0;
  std::int32_t inflection_id = 0;
  std::optional<std::string> ipa;
  std::optional<std::string> reading;
  std::optional<std::string> dialect;
  std::optional<std::int32_t> accent;
  std::vector<InflectionSoundView> sounds;
  bool operator==(const InflectionPronunciationView&) const = default;
};

struct InflectionView {
  std::int32_t id = 0;
  std::string entry_id;
  std::string form;
  std::string text;
  std::int32_t homograph = 0;
  std::optional<std::string> polarity;
  std::optional<std::string> tone;
  std::string pos;
  LabelTranslations form_translations;  // empty when the form is not in the label table
  std::uint32_t form_sequence = 0;
  std::vector<InflectionPronunciationView> pronunciations;
  bool operator==(const InflectionView&) const = default;
};

struct PronunciationView {
  std::int32_t id = 0;
  std::string entry_id;
  std::int32_t homograph = 0;
  std::optional<std::string> ipa;
  std::optional<std::string> reading;
  std::optional<std::string> dialect;
  std::optional<std::int32_t> accent;
  std::vector<SoundView> sounds;
  bool operator==(const PronunciationView&) const = default;
};

struct GlossView {
  std::int32_t id = 0;
  std::string sense_id;
  std::string lang;
  std::string text;
  std::vector<std::string> readings;
  bool operator==(const GlossView&) const = default;
};

struct QualifierView {
  std::string sense_id;
  std::string lang;
  std::string text;
  bool operator==(const QualifierView&) const = default;
};

struct TranslationView {
  std::optional<QualifierView> qualifier;
  std::vector<GlossView> glosses;
  bool operator==(const TranslationView&) const = default;
};

struct ExampleSentenceView {
  std::int32_t id = 0;
  std::int32_t example_id = 0;
  std::string lang;
  std::string text;
  bool operator==(const ExampleSentenceView&) const = default;
};

struct ExampleView {
  std::int32_t id = 0;
  std::string sense_id;
  std::vector<ExampleSentenceView> sentences;
  bool operator==(const ExampleView&) const = default;
};

struct SenseView {
  std::string id;
  std::string entry_id;
  std::int32_t homograph = 0;
  std::string pos;
  std::string definition;
  std::map<std::string, TranslationView> translations;
  std::vector<ExampleView> examples;
  LabelTranslations pos_translations;
  bool operator==(const SenseView&) const = default;
};

struct RelationView {
  std::string sense_id;
  std::int32_t homograph = 0;
  std::string pos;
  std::string kind;
  std::string headword;
  std::string entry_id;
  bool operator==(const RelationView&) const = default;
};

struct SpellingView {
  std::int32_t homograph = 0;
  std::string text;
  std::string label;
  LabelTranslations label_translations;
  std::vector<std::string> inflection_texts;
  bool operator==(const SpellingView&) const = default;
};

struct EntryView {
  std::string id;
  std::string lang{};
  std::string headword{};
  std::optional<std::int32_t> frequency_rank{};
  std::optional<CardSummary> card{};
  std::vector<InflectionView> inflections{};
  std::vector<SenseView> senses{};
  std::vector<PronunciationView> pronunciations{};
  std::vector<RelationView> relations{};
  std::vector<SpellingView> spellings{};
  bool operator==(const EntryView&) const = default;
};

// The address of a recording: the storage host's base address, "/", and the key.
std::string sound_url(std::string_view key);

// One sound of a pronunciation at `position`, under the pronunciation `parent_id`.
SoundView sound_view(DeviceSound sound, std::int32_t position, std::int32_t parent_id);

// The UI's view of a stored entry; `card` stays absent. Never fails. The entry's texts
// are copied: the entry stays as it was.
EntryView device_entry_copy_to_ui(const DeviceEntry& entry);

}  // namespace pellum::dict
