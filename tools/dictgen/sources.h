// Readers of the two word lists dictgen turns into dictionary entries: EDICT
// (Japanese-English, EUC-JP, one entry per line) and the WordNet 3.0 database files
// (English). Each produces entries in the API's entry form, so they are stored by the
// same code as the dictionary feed's entries.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vantrel/records/dictionary_entry.h"

namespace dictgen {

using Entry = vantrel::records::ModifiedDictionaryEntry;

// A stable UUID for a source key (the same input gives the same entry ids).
base::Uuid stable_uuid(std::string_view key);

// EDICT text (UTF-8) of one line, or nothing for the header and malformed lines.
// `priority_rank` numbers the lines marked (P), in file order.
std::optional<Entry> parse_edict_line(std::string_view line, int& priority_rank);

// Reads the EUC-JP EDICT file and calls `sink` for each entry.
base::Result<size_t> read_edict(const std::filesystem::path& file,
                                const std::function<base::Result<void>(const Entry&)>& sink);

// Reads index.{noun,verb,adj,adv}, data.* and *.exc of a WordNet directory; one entry
// per lemma with a sense per synset, calling `sink` for each.
base::Result<size_t> read_wordnet(const std::filesystem::path& dir,
                                  const std::function<base::Result<void>(const Entry&)>& sink);

}  // namespace dictgen
