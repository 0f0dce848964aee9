/*
 * Turns a dictionary entry into what its tables store: one entry row, and lists of distinct texts
 * in the order they are first met. Nothing here touches a database. State passes between calls
 * only through the seen list of collect_entry_surfaces, which the caller owns.
 */
#include "pellum/dict/surfaces.h"

#include <unordered_set>

namespace pellum::dict {

namespace rec = vantrel::records;

namespace {

// Keeps the first occurrence of each text, in order.
class DistinctTexts {
 public:
  void add(const std::string& s) {
    if (seen_.insert(s).second) texts_.push_back(s);
  }
  std::vector<std::string> take() && { return std::move(texts_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> texts_;
};

}  // namespace

int64_t unix_micros(base::Timestamp t) { return t.unix_micros(); }

NewEntry new_entry_row(const rec::DictionaryEntry& entry) {
  return NewEntry{.uuid = entry.id.to_string(),
                  .lang = std::string(rec::lang_display(entry.lang)),
                  .headword = entry.headword,
                  .updated_at = unix_micros(entry.updated_at),
                  .frequency_rank = entry.frequency_rank};
}

std::vector<std::string> spelling_surfaces(const rec::DictionaryEntry& entry) {
  DistinctTexts d;
  for (const auto& s : entry.spellings) d.add(s.text);
  return std::move(d).take();
}

std::vector<std::string> inflection_text_surfaces(const rec::DictionaryEntry& entry) {
  DistinctTexts d;
  for (const auto& i : entry.inflections) d.add(i.text);
  // The inflections' own texts go in first, so a text that a spelling repeats keeps its earlier
  // place.
  for (const auto& s : entry.spellings) {
    for (const auto& t : s.inflection_texts) d.add(t);
  }
  return std::move(d).take();
}

std::vector<ReadingSurface> collect_entry_surfaces(
    const base::SmallVector<rec::DictionaryPronunciation, 1>& pronunciations, std::vector<std::string>& seen) {
  // Readings already in seen yield no row, so passing one list to several calls removes duplicates
  // across them.
  std::unordered_set<std::string> known(seen.begin(), seen.end());
  std::vector<ReadingSurface> rows;
  int32_t position = 0;
  for (const auto& p : pronunciations) {
    if (p.reading && known.insert(*p.reading).second) {
      seen.push_back(*p.reading);
      rows.push_back(ReadingSurface{position, *p.reading});
    }
    // Skipped pronunciations still use up a position: the second of two rows can have position 3.
    ++position;
  }
  return rows;
}

std::vector<std::string> surface_dedup_map(const std::vector<rec::DictionaryInflection>& inflections) {
  DistinctTexts d;
  for (const auto& i : inflections) {
    for (const auto& p : i.pronunciations) {
      if (p.reading) d.add(*p.reading);
    }
  }
  return std::move(d).take();
}

base::Result<void> check_surface_row_count(int64_t entry_id, size_t rows) {
  // A count equal to the limit passes; only a larger one fails.
  if (rows > kMaxSurfaceRowsPerTable) {
    return base::fail(base::ErrorKind::InvalidArgument, "entry row {} has {} rows in one surface table", entry_id,
                      rows);
  }
  return {};
}

}  // namespace pellum::dict
