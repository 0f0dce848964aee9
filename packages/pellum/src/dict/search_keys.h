// The ranking fields of every dictionary entry (language, frequency rank, headword
// and its length), read once per dictionary state, so that a search page is chosen
// from its matches in memory: the full-text indexes give the matches, and no entry row
// is read for the ranking. A query whose prefix matches tens of thousands of headwords
// then costs little more than the bare full-text match.
//
// search_entry_rows_with answers exactly as search_entry_rows on the same state (tests
// hold the two side by side); only entries equal in every ranking field may come in
// another order (the statement leaves their order open too).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pellum/dict/search.h"
#include "sqlite/connection.h"

namespace pellum::dict::detail {

class SearchKeys {
 public:
  // Reads `entries` inside the caller's read transaction.
  static base::Result<SearchKeys> build(sqlite::Connection& conn);

  // False when the entry ids are too sparse to be held by position.
  bool usable() const { return usable_; }

 private:
  friend base::Result<EntryRowPage> search_entry_rows_with(sqlite::Connection&, const SearchKeys&,
                                                           std::string_view, std::string_view,
                                                           const SearchPaging&);
  struct Entry {
    std::int64_t rank = 0;  // the frequency rank, 2147483647 for none
    std::uint32_t headword_offset = 0;
    std::uint32_t headword_size = 0;
    std::int64_t length = 0;  // LENGTH(headword), in characters
    std::uint16_t lang = 0;   // in langs_
    bool present = false;
  };
  const Entry* find(std::int64_t id) const {
    if (id < 0 || static_cast<std::uint64_t>(id) >= entries_.size()) return nullptr;
    const Entry& e = entries_[static_cast<std::size_t>(id)];
    return e.present ? &e : nullptr;
  }
  std::string_view headword(const Entry& e) const {
    return std::string_view(headwords_).substr(e.headword_offset, e.headword_size);
  }

  bool usable_ = false;
  std::vector<Entry> entries_;  // by entries.id
  std::string headwords_;
  std::vector<std::string> langs_;
};

// The keys of the dictionary state the connection's read transaction sees (a
// StateCache; call it before anything else in the transaction reads `dict`); null when
// there are none to use, and the caller runs the search statement. Never builds them.
base::Result<std::shared_ptr<const SearchKeys>> current_search_keys(sqlite::Connection& conn);
// Starts building the keys of the file's current state (see search_builds.h).
void refresh_search_keys(const std::string& dictionary_file);

// search_entry_rows, ranked with the keys of the state `conn` reads.
base::Result<EntryRowPage> search_entry_rows_with(sqlite::Connection& conn, const SearchKeys& keys,
                                                  std::string_view lang, std::string_view q,
                                                  const SearchPaging& paging);

}  // namespace pellum::dict::detail
