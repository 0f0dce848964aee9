// Spelling suggestions for an empty first search page.
//
// For a Japanese dictionary the candidates are close readings, for other languages
// close headwords. A comparison text of n characters (n > 3) considers candidates of
// n - n/4 to n + n/4 characters and keeps those within n/4 edits (optimal string
// alignment distance over characters). Queries over 32 characters get nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pellum/dict/search.h"
#include "sqlite/connection.h"

namespace pellum::dict {

// The rank that stands for an entry without a frequency rank.
inline constexpr std::int32_t kUnrankedFrequency = 2147483647;
// Longer lower-cased queries get no suggestions and run no query.
inline constexpr std::size_t kMaxSuggestionQueryChars = 32;

struct Suggestion {
  std::string text;
  std::uint64_t distance = 0;
  std::int32_t frequency_rank = kUnrankedFrequency;
  bool operator==(const Suggestion&) const = default;
};

// The length window and greatest distance for a comparison text of n characters;
// none when n is 3 or less.
struct SuggestionWindow {
  std::size_t min_chars;
  std::size_t max_chars;
  std::uint64_t max_distance;
};
std::optional<SuggestionWindow> suggestion_window(std::size_t n);

// Optimal string alignment distance: insertion, deletion, substitution and the
// exchange of two adjacent characters cost 1 each; no substring is edited twice.
std::uint64_t edit_distance(std::u32string_view a, std::u32string_view b);

// A suggestion for one headword row when its lower-cased form lies within
// `max_distance` of the (lower-cased) query; the text keeps the headword's case.
std::optional<Suggestion> suggestion_candidate(std::u32string_view query, std::uint64_t max_distance,
                                               std::string_view headword, std::optional<std::int32_t> frequency_rank);

// Stable: by distance, then frequency rank, then text byte by byte.
void sort_suggestions(std::vector<Suggestion>& list);

// Close headwords of `lang` for the characters of the lower-cased query, in row order.
base::Result<std::vector<Suggestion>> headword_suggestions(sqlite::Connection& conn, std::string_view lang,
                                                           std::u32string_view query);

// Close readings for one lengthless romaji form, in row order. Latin input offers the
// lengthless text itself, kana input the best-ranked entry's kana reading of it.
base::Result<std::vector<Suggestion>> reading_suggestions(sqlite::Connection& conn, std::string_view form,
                                                          bool latin_input);

// Up to three distinct texts, best first, for the lang pieces (the search's language
// argument split at hyphens) and the lower-cased query. "jpn" searches readings (kana
// or romaji input; other text falls back to headwords), every other piece headwords.
base::Result<std::vector<std::string>> search_suggestions(sqlite::Connection& conn,
                                                          const std::vector<std::string>& lang_pieces,
                                                          const SearchQuery& query);

}  // namespace pellum::dict
