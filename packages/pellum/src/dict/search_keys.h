// The ranking fields of every dictionary entry (language, frequency rank, headword
// and its length), read once per dictionary state, so that a search page is chosen
// from its matches in memory: the full-text indexes give the matches, and no entry row
// is read for the ranking. A query whose prefix matches tens of thousands of headwords
// then costs little more than the bare full-text match.
//
// The keys also hold, per surface arm of the search, a filter of the terms or forms its
// table holds, so that an arm which cannot match the query is not run: a keystroke then
// pays for the full-text lookups that can find something, not for all of them.
//
// search_entry_rows_with answers exactly as search_entry_rows on the same state (tests
// hold the two side by side); only entries equal in every ranking field may come in
// another order (the statement leaves their order open too).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "pellum/dict/search.h"
#include "sqlite/connection.h"

namespace pellum::dict::detail {

// The ids of a search page in rank order, the paging rule applied (EntryRowPage
// without the rows).
struct EntryIdPage {
  std::vector<std::int64_t> ids;
  std::optional<std::uint32_t> next_page;
};

// A set of texts asked only whether it may hold a text: never "no" for a text it holds,
// wrongly "maybe" for about one text in a hundred (a Bloom filter of 10 to 20 bits per
// text).
class TextFilter {
 public:
  static std::uint64_t hash(std::string_view text);
  // The filter of the texts whose hashes are given (repeats allowed; the list is
  // sorted in place, so a caller that moves it in pays for no copy).
  static TextFilter of(std::vector<std::uint64_t> hashes);
  // An empty filter for `count` distinct texts, given by add_hash (repeats allowed).
  static TextFilter sized_for(std::size_t count);
  void add_hash(std::uint64_t h);
  bool may_hold(std::string_view text) const { return may_hold_hash(hash(text)); }
  bool may_hold_hash(std::uint64_t h) const;
  std::size_t bytes() const { return bits_.capacity() * sizeof(std::uint64_t); }

 private:
  std::vector<std::uint64_t> bits_;  // a power of two of them
  std::uint64_t mask_ = 0;           // of a bit's number
};

// Which short queries get their first ranked entries prepared with the keys: the
// texts of one or two characters that begin (ASCII letters lower-cased) at least
// `min_headwords` headwords. Such a query matches a large part of the dictionary, and
// ranking its matches costs milliseconds on every keystroke; its first pages are then
// read from what was ranked once. Each prepared query keeps its first `per_lang`
// entries of each language.
struct PreparedQueries {
  std::size_t min_headwords = 500;
  std::size_t per_lang = 128;
};

class SearchKeys {
 public:
  // Reads `entries`, the readings tables and the terms of the full-text indexes
  // inside the caller's read transaction (the terms through a temporary fts5vocab
  // table of the connection's, dropped again), then ranks the prepared queries.
  static base::Result<SearchKeys> build(sqlite::Connection& conn);
  static base::Result<SearchKeys> build(sqlite::Connection& conn, const PreparedQueries& prepared);

  // False when the entry ids are too sparse to be held by position.
  bool usable() const { return usable_; }
  // The bytes it holds.
  std::size_t bytes() const;
  // Whether the query text `text` has its first entries prepared.
  bool prepared(const std::string& text) const { return prepared_.contains(text); }

 private:
  friend base::Result<EntryIdPage> search_entry_ids_with(sqlite::Connection&, const SearchKeys&, std::string_view,
                                                         const SearchQuery&, const SearchPaging&);
  // Small (12 bytes), so that the entries a prefix matches share cache lines.
  struct Entry {
    std::int32_t rank = 0;  // the frequency rank, 2147483647 for none
    // In headwords_, which holds the headwords in id order: one ends where the next
    // entry's (or the end mark's) begins.
    std::uint32_t headword_offset = 0;
    std::uint16_t length = 0;  // LENGTH(headword), in characters
    std::uint8_t lang = 0;     // in langs_
    bool present = false;
  };
  const Entry* find(std::int64_t id) const {
    if (id < 0 || static_cast<std::uint64_t>(id) + 1 >= entries_.size()) return nullptr;
    const Entry& e = entries_[static_cast<std::size_t>(id)];
    return e.present ? &e : nullptr;
  }
  // `e` is one of entries_ other than the end mark.
  std::string_view headword(const Entry& e) const {
    const Entry& next = (&e)[1];
    return std::string_view(headwords_).substr(e.headword_offset, next.headword_offset - e.headword_offset);
  }

  // Whether the arm may find rows for a query whose phrase has `tokens` (as FTS5 makes
  // them; none known: it may).
  bool arm_may_match(const SurfaceArm& arm, const std::optional<std::vector<std::string>>& tokens) const;

  // A matched entry with its ranking fields.
  struct Candidate {
    std::int64_t id;
    std::int64_t position;
    std::int64_t arm;
    std::int32_t rank;
    std::uint32_t length;  // the headword length as ranked: 0 for arms 4 and 5
    const Entry* entry;
  };
  // The search statement's order: arm, position, rank, headword length (longer first,
  // arms 0 to 3), headword bytes; the id last only to make the order total.
  bool before(const Candidate& a, const Candidate& b) const;
  // By index in langs_: whether the search language `lang` asks for it.
  std::vector<bool> wanted_langs(std::string_view lang) const;
  // Every entry the query matches in a wanted language, with its best match, unordered.
  base::Result<std::vector<Candidate>> candidates(sqlite::Connection& conn, const SearchQuery& q,
                                                  const std::vector<bool>& wanted_lang) const;

  // The first entries of a prepared query in rank order: for each language its first
  // ones (all of them when `complete`).
  struct PreparedPage {
    std::vector<std::int64_t> ids;
    std::vector<bool> complete;  // by index in langs_
  };
  // The first `end` ids of the ranked matches in the wanted languages, when the query
  // is prepared and its prepared entries reach that far; false otherwise.
  bool prepared_ids(const SearchQuery& q, const std::vector<bool>& wanted_lang, std::size_t end,
                    std::vector<std::int64_t>& ids) const;
  base::Result<void> prepare(sqlite::Connection& conn, const PreparedQueries& options);

  bool usable_ = false;
  std::vector<Entry> entries_;  // by entries.id, then an end mark
  // The terms of each full-text index (the spellings' with every prefix of each, as its
  // phrase is matched as a prefix) and the lengthless forms of both readings tables.
  TextFilter spelling_prefixes_, inflection_terms_, reading_terms_, inflection_reading_terms_;
  TextFilter reading_forms_, inflection_reading_forms_;
  std::string headwords_;
  std::vector<std::string> langs_;
  std::unordered_map<std::string, PreparedPage> prepared_;  // by the query's text
  std::size_t per_lang_ = 0;                                // PreparedQueries::per_lang
};

// The keys of the dictionary state the connection's read transaction sees (a
// StateCache; call it before anything else in the transaction reads `dict`); null when
// there are none to use, and the caller runs the search statement. Never builds them.
base::Result<std::shared_ptr<const SearchKeys>> current_search_keys(sqlite::Connection& conn);
// Starts building the keys of the file's current state (see search_builds.h).
void refresh_search_keys(const std::string& dictionary_file);

// The ids of search_entry_rows's page, ranked with the keys of the state `conn` reads;
// no entry row is read.
base::Result<EntryIdPage> search_entry_ids_with(sqlite::Connection& conn, const SearchKeys& keys, std::string_view lang,
                                                const SearchQuery& q, const SearchPaging& paging);

// search_entry_rows, ranked with the keys of the state `conn` reads.
base::Result<EntryRowPage> search_entry_rows_with(sqlite::Connection& conn, const SearchKeys& keys,
                                                  std::string_view lang, const SearchQuery& q,
                                                  const SearchPaging& paging);

}  // namespace pellum::dict::detail
