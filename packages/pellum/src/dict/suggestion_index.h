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

  // As headword_suggestions(conn, lang, q) and reading_suggestions(conn, form,
  // latin_input), in the order of the index (which sort_suggestions makes irrelevant:
  // equal sort keys mean equal texts). Nothing when the window reaches beyond the
  // texts the index holds (a query over 32 characters): the caller scans.
  std::optional<std::vector<Suggestion>> headwords(std::string_view lang, std::string_view q) const;
  std::optional<std::vector<Suggestion>> readings(std::string_view form, bool latin_input) const;

 private:
  struct Text {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Headword {
    std::uint64_t signature = 0;  // of the lower-cased characters
    Text lower;  // in lowers_: the lower-cased headword's characters
    Text text;   // in texts_: the headword as stored
    std::int32_t rank = kUnrankedFrequency;
  };
  // One distinct lengthless form with its best reading (ranked before unranked, lower
  // rank first, then the reading's bytes).
  struct Reading {
    std::uint64_t signature = 0;  // of the form's characters
    Text form;     // in lowers_
    Text text;     // in texts_: the lengthless form
    Text reading;  // in texts_: the best reading
    std::int32_t rank = kUnrankedFrequency;
  };
  // Indexed by LENGTH() of the headword or form, in characters.
  template <typename T>
  using ByLength = std::vector<std::vector<T>>;

  std::string_view text(Text t) const { return std::string_view(texts_).substr(t.offset, t.size); }
  std::u32string_view chars(Text t) const { return std::u32string_view(lowers_).substr(t.offset, t.size); }
  Text add_text(std::string_view s);
  Text add_chars(std::u32string_view s);

  std::unordered_map<std::string, ByLength<Headword>> headwords_;  // by entry language
  ByLength<Reading> readings_;
  std::string texts_;
  std::u32string lowers_;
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
