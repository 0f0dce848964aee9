// Readers of the two word lists dictgen turns into dictionary entries: EDICT
// (Japanese-English, EUC-JP, one entry per line) and the WordNet 3.0 database files
// (English). Each produces entries in the API's entry form, so they are stored by the
// same code as the dictionary feed's entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vantrel/records/dictionary_entry.h"

namespace dictgen {

using Entry = vantrel::records::ModifiedDictionaryEntry;

// A stable UUID for a source key (the same input gives the same entry ids).
base::Uuid stable_uuid(std::string_view key);

// One EDICT line: the head ("headword [reading]" or a kana headword alone) and the
// body of "/"-separated fields.
struct EdictLine {
  std::string_view head;
  std::string_view body;
};

// Nothing for the header line and lines without a body.
std::optional<EdictLine> split_edict_line(std::string_view line);

// Whether the line carries EDICT's common-word marker "(P)".
bool edict_common(const EdictLine& line);

// The entry of one EDICT line (UTF-8), or nothing for the header and malformed lines.
// `occurrence` counts the earlier lines with the same head text: a repeated head is
// another entry and gets ids of its own. Verbs of the classes EDICT marks (ichidan,
// godan, suru, zuru, kuru) get their conjugated forms with readings.
std::optional<Entry> parse_edict_line(std::string_view line, size_t occurrence = 0,
                                      std::optional<int32_t> frequency_rank = std::nullopt);

// The frequency rank of each line: the lines marked "(P)" are ranked 1, 2, ... by
// headword length (shortest first), then by their number of glosses (most first), then
// in file order; the other lines have none.
std::vector<std::optional<int32_t>> edict_ranks(const std::vector<std::string_view>& lines);

// Every entry of an EDICT text (UTF-8), ranked, in file order; returns their number.
base::Result<size_t> read_edict_text(std::string_view text,
                                     const std::function<base::Result<void>(const Entry&)>& sink);

// Reads the EUC-JP EDICT file and calls `sink` for each entry.
base::Result<size_t> read_edict(const std::filesystem::path& file,
                                const std::function<base::Result<void>(const Entry&)>& sink);

// Reads index.{noun,verb,adj,adv}, data.* and *.exc of a WordNet directory; one entry
// per lemma with a sense per synset, calling `sink` for each.
base::Result<size_t> read_wordnet(const std::filesystem::path& dir,
                                  const std::function<base::Result<void>(const Entry&)>& sink);

}  // namespace dictgen
