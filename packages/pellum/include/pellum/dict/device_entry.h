// The stored entry: one dictionary entry as the device keeps it, the JSON document
// that an entry blob holds (compressed, see entry_blob.h).
//
// Every field is written on every record, in declaration order; an absent optional is
// written as null and an empty list as []. The one exception is DeviceLabelTranslations,
// whose keys are written only when present. The reader takes the object form in any key
// order (unknown keys skipped, a repeated key refused) or the array form of all fields
// in declaration order. Languages, polarity, tone and gender are plain texts here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pellum::dict {

struct DeviceSound {
  std::string voice;
  std::string key;
  std::string gender;  // "male" or "female" as the conversion writes it; read unchecked
  friend bool operator==(const DeviceSound&, const DeviceSound&) = default;
};

struct DeviceInflectionPronunciation {
  std::optional<std::string> ipa{};
  std::optional<std::string> reading;
  std::optional<std::string> dialect{};
  std::optional<int32_t> accent{};
  std::vector<DeviceSound> sounds;
  friend bool operator==(const DeviceInflectionPronunciation&, const DeviceInflectionPronunciation&) = default;
};

struct DeviceInflection {
  std::string form;
  std::string text;
  int32_t homograph = 0;
  std::optional<std::string> polarity{};  // "positive" / "negative"
  std::optional<std::string> tone{};      // "plain" / "polite"
  std::string pos;
  std::vector<DeviceInflectionPronunciation> pronunciations{};
  friend bool operator==(const DeviceInflection&, const DeviceInflection&) = default;
};

struct DevicePronunciation {
  int32_t homograph = 0;
  std::optional<std::string> ipa{};
  std::optional<std::string> reading{};
  std::optional<std::string> dialect{};
  std::optional<int32_t> accent{};
  std::vector<DeviceSound> sounds;
  friend bool operator==(const DevicePronunciation&, const DevicePronunciation&) = default;
};

struct DeviceRelation {
  std::string sense_id;  // UUID text
  int32_t homograph = 0;
  std::string pos;
  std::string kind;
  std::string headword;
  std::string entry_id;  // UUID text
  friend bool operator==(const DeviceRelation&, const DeviceRelation&) = default;
};

struct DeviceLabelTranslations {
  std::optional<std::string> eng{};
  std::optional<std::string> jpn{};
  friend bool operator==(const DeviceLabelTranslations&, const DeviceLabelTranslations&) = default;
};

struct DeviceSpelling {
  int32_t homograph = 0;
  std::string text;
  std::string label;
  DeviceLabelTranslations label_translations;
  std::vector<std::string> inflection_texts;
  friend bool operator==(const DeviceSpelling&, const DeviceSpelling&) = default;
};

struct DeviceGloss {
  std::string text;
  std::vector<std::string> readings;
  friend bool operator==(const DeviceGloss&, const DeviceGloss&) = default;
};

struct DeviceQualifier {
  std::string text;
  friend bool operator==(const DeviceQualifier&, const DeviceQualifier&) = default;
};

struct DeviceTranslation {
  std::vector<DeviceGloss> glosses;
  std::optional<DeviceQualifier> qualifier{};
  friend bool operator==(const DeviceTranslation&, const DeviceTranslation&) = default;
};

struct DeviceExampleSentence {
  std::string lang;
  std::string text;
  friend bool operator==(const DeviceExampleSentence&, const DeviceExampleSentence&) = default;
};

struct DeviceExample {
  std::vector<DeviceExampleSentence> sentences;
  friend bool operator==(const DeviceExample&, const DeviceExample&) = default;
};

struct DeviceSense {
  std::string id;  // UUID text
  std::string pos;
  std::string definition;
  int32_t homograph = 0;
  // Keyed by the translation's language code. The key order carries no meaning; an
  // ordered map makes written documents reproducible.
  std::map<std::string, DeviceTranslation> translations{};
  std::vector<DeviceExample> examples{};
  friend bool operator==(const DeviceSense&, const DeviceSense&) = default;
};

struct DeviceEntry {
  std::string id;    // UUID text, 36 characters, lower case
  std::string lang;  // "eng" or "jpn"
  std::string headword;
  std::optional<int32_t> frequency_rank{};
  std::vector<DeviceInflection> inflections{};
  std::vector<DeviceSense> senses{};
  std::vector<DevicePronunciation> pronunciations{};
  std::vector<DeviceRelation> relations{};
  std::vector<DeviceSpelling> spellings{};
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

// The compact JSON text of the entry. Cannot fail.
std::string write_device_entry(const DeviceEntry& entry);

// Reads a whole stored entry: whitespace may surround the one DeviceEntry value, nothing
// else may follow. Errors carry the reader's message with " at line {} column {}".
base::Result<DeviceEntry> read_device_entry(std::string_view json);
// The same over `entry`, whatever it holds, reusing the storage it owns.
base::Result<void> read_device_entry_into(std::string_view json, DeviceEntry& entry);

}  // namespace pellum::dict
