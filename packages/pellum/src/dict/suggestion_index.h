// The texts the spelling suggestions compare with, read from the dictionary once per
// committed state instead of once per query.
//
// The index answers exactly what headword_suggestions and reading_suggestions answer
// on the state it was built from (tests hold the two side by side); the search uses it
// only while the dictionary's committed state is the one it was built from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "pellum/dict/suggestions.h"
#include "sqlite/connection.h"

namespace pellum::dict::detail {

class SuggestionIndex {
 public:
  // Reads `entries` and `readings` of `dict` on the connection (inside the caller's
  // read transaction, so the index matches one committed state).
  static base::Result<SuggestionIndex> build(sqlite::Connection& conn);

  // As headword_suggestions(conn, lang, query) and reading_suggestions(conn, form,
  // latin_input), in the order of the index (which sort_suggestions makes irrelevant:
  // equal sort keys mean equal texts). Nothing when the window reaches beyond the
  // texts the index holds (a query over 32 characters): the caller scans.
  std::optional<std::vector<Suggestion>> headwords(std::string_view lang, std::u32string_view query) const;
  std::optional<std::vector<Suggestion>> readings(std::string_view form, bool latin_input) const;
  // The bytes it holds.
  std::size_t bytes() const;

 private:
  // Headwords, forms and readings are kept as UTF-8 in one store (texts_); a text is
  // decoded to characters only when its signature passes the query's. About 24 bytes
  // per headword and 32 per distinct form, besides the texts themselves.
  struct Text {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Headword {
    std::uint64_t signature = 0;  // of the lower-cased characters
    std::uint32_t text_offset = 0;   // the headword as stored
    std::uint32_t lower_offset = 0;  // its lower-cased form (the headword's own bytes when equal)
    std::uint16_t text_size = 0;     // both below 64 KiB for headwords of 40 characters
    std::uint16_t lower_size = 0;    // (the build refuses longer ones)
    std::int32_t rank = kUnrankedFrequency;
  };
  // One distinct lengthless form with its best reading (ranked before unranked, lower
  // rank first, then the reading's bytes).
  struct Reading {
    std::uint64_t signature = 0;  // of the form's characters
    Text form;
    Text reading;
    std::int32_t rank = kUnrankedFrequency;
  };
  // Items in the order of LENGTH() of the headword or form, in characters: those of
  // length n are items[first[n]] up to items[first[n + 1]].
  template <typename T>
  struct ByLength {
    std::vector<T> items;
    std::vector<std::uint32_t> first;
  };

  std::string_view text(Text t) const { return std::string_view(texts_).substr(t.offset, t.size); }
  std::string_view text(std::uint32_t offset, std::uint16_t size) const {
    return std::string_view(texts_).substr(offset, size);
  }
  Text add_text(std::string_view s);

  std::unordered_map<std::string, ByLength<Headword>> headwords_;  // by entry language
  ByLength<Reading> readings_;
  std::string texts_;
};

// The index of the dictionary state that the connection's open read transaction
// sees (a StateCache); null when there is none to use, and the caller scans. Never
// builds it.
base::Result<std::shared_ptr<const SuggestionIndex>> current_suggestion_index(sqlite::Connection& conn);
// Starts building the index of the file's current state (see search_builds.h).
void refresh_suggestion_index(const std::string& dictionary_file);

// One bit per character (its value modulo 64). An edit adds or removes at most one
// character, so the bits of one text missing from the other's signature never exceed
// their edit distance: a filter that keeps every text within a distance.
std::uint64_t character_signature(std::u32string_view s);
bool signatures_within(std::uint64_t a, std::uint64_t b, std::uint64_t max);

// The edit distance of a and b when it is at most `max`; otherwise some number above
// `max`. Equal to edit_distance wherever that is at most `max`.
std::uint64_t edit_distance_within(std::u32string_view a, std::u32string_view b, std::uint64_t max);

}  // namespace pellum::dict::detail
