// The search surfaces of an entry: the `entries` row and the rows of the four surface
// tables (`spellings`, `inflection_texts`, `readings`, `inflection_readings`) under
// which the search finds it. The search and the entry writer rely on the same rules.
//
// Surface ids: the i-th row (i from 0 to 65535) of entry E in one surface table has
// the id (E << 16) | i, so id >> 16 is E again and deleting an entry deletes exactly
// the ids E*65536 .. E*65536+65535 of each table. Duplicates are removed by exact
// byte equality; nothing is case-folded or normalised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "vantrel/records/dictionary_entry.h"

namespace pellum::dict {

inline constexpr size_t kMaxSurfaceRowsPerTable = 65536;

// The `entries` row to insert; `id` is assigned by the database.
struct NewEntry {
  std::string uuid;  // 36-character lower-case text
  std::string lang;  // "eng" / "jpn"
  std::string headword;
  int64_t updated_at = 0;  // microseconds since the epoch, rounded down
  std::optional<int32_t> frequency_rank;
  friend bool operator==(const NewEntry&, const NewEntry&) = default;
};

NewEntry new_entry_row(const vantrel::records::DictionaryEntry& entry);

// Microseconds since 1970-01-01T00:00:00Z, the sub-microsecond part dropped.
int64_t unix_micros(base::Timestamp t);

// The distinct `text` of the entry's spellings (the headword is not one).
std::vector<std::string> spelling_surfaces(const vantrel::records::DictionaryEntry& entry);
// The distinct texts among every inflection's `text` and every spelling's
// `inflection_texts`.
std::vector<std::string> inflection_text_surfaces(const vantrel::records::DictionaryEntry& entry);

// The readings of the entry's pronunciations in order of first occurrence, each with
// the index of the pronunciation where it first occurs (pronunciations without a
// reading are counted but give nothing). `seen` collects the readings.
struct ReadingSurface {
  int32_t position = 0;
  std::string reading;
  friend bool operator==(const ReadingSurface&, const ReadingSurface&) = default;
};
std::vector<ReadingSurface> collect_entry_surfaces(
    const base::SmallVector<vantrel::records::DictionaryPronunciation, 1>& pronunciations,
    std::vector<std::string>& seen);

// The distinct readings among all pronunciations of all inflections.
std::vector<std::string> surface_dedup_map(const std::vector<vantrel::records::DictionaryInflection>& inflections);

// The id of surface row `index` of entry row `entry_id`.
constexpr int64_t surface_row_id(int64_t entry_id, size_t index) {
  return (entry_id << 16) | static_cast<int64_t>(index);
}

// Refuses more than 65536 rows for one table of one entry with
// "entry row {} has {} rows in one surface table".
base::Result<void> check_surface_row_count(int64_t entry_id, size_t rows);

}  // namespace pellum::dict
