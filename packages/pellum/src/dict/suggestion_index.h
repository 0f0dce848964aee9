// The texts the spelling suggestions compare with, read from the dictionary once per
// committed state instead of once per query.
//
// The index answers exactly what headword_suggestions and reading_suggestions answer
// on the state it was built from (tests hold the two side by side); the search uses it
// only while the dictionary's committed state is the one it was built from.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

// The number of texts a search offers.
inline constexpr std::size_t kSuggestionsOffered = 3;

// The distance beyond which a text cannot be among the kSuggestionsOffered first: once
// that many distinct texts are found, the greatest of their distances (each text at its
// least). Every text farther sorts after all of them, so leaving it out changes nothing
// that is offered.
class SuggestionCutoff {
 public:
  // `max`, or less once enough texts are found.
  std::uint64_t limit(std::uint64_t max) const {
    return best_.size() < kSuggestionsOffered ? max : std::min(max, best_.back().distance);
  }
  void add(const Suggestion& s);

 private:
  struct Found {
    std::string text;
    std::uint64_t distance = 0;
  };
  std::vector<Found> best_;  // the nearest distinct texts, nearest first
};

class SuggestionIndex {
 public:
  // Reads `entries` and `readings` of `dict` on the connection (inside the caller's
  // read transaction, so the index matches one committed state).
  static base::Result<SuggestionIndex> build(sqlite::Connection& conn);

  // As headword_suggestions(conn, lang, query) and reading_suggestions(conn, form,
  // latin_input), in the order of the index (which sort_suggestions makes irrelevant:
  // equal sort keys mean equal texts). Nothing when the window reaches beyond the
  // texts the index holds (a query over 32 characters): the caller scans.
  // With a cutoff, texts beyond its limit are left out, and those found are added to it.
  std::optional<std::vector<Suggestion>> headwords(std::string_view lang, std::u32string_view query,
                                                   SuggestionCutoff* cutoff = nullptr) const;
  std::optional<std::vector<Suggestion>> readings(std::string_view form, bool latin_input,
                                                  SuggestionCutoff* cutoff = nullptr) const;
  // The bytes it holds.
  std::size_t bytes() const;

 private:
  // Headwords, forms and readings are kept as UTF-8 in one store (texts_); a text is
  // decoded to characters only when its signature passes the query's. The compared
  // texts lie in the order of their items (see build). About 16 bytes per headword and
  // 16 per distinct form, besides the texts themselves.
  struct Text {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Headword {
    std::uint32_t offset = 0;         // of its lower-cased form, then the headword as stored where they differ
    std::uint16_t lower_size = 0;     // both below 64 KiB for headwords of 40 characters
    std::uint16_t original_size = 0;  // (the build refuses longer ones); 0: the lower-cased form
                                      // is the headword
    std::int32_t rank = kUnrankedFrequency;
  };
  // One distinct lengthless form with its best reading (ranked before unranked, lower
  // rank first, then the reading's bytes), the reading's bytes right after the form's.
  struct Reading {
    std::uint32_t offset = 0;
    std::uint16_t form_size = 0;  // both below 64 KiB (the build refuses longer ones)
    std::uint16_t reading_size = 0;
    std::int32_t rank = kUnrankedFrequency;
    Text form() const { return {offset, form_size}; }
    Text reading() const { return {offset + form_size, reading_size}; }
  };
  // Items in the order of LENGTH() of the headword or form, in characters: those of
  // length n are items[first[n]] up to items[first[n + 1]]. Their signatures (of the
  // lower-cased headword's or the form's characters) are kept apart, in the same
  // order: a scan reads them all but the items only of the few that pass.
  template <typename T>
  struct ByLength {
    std::vector<T> items;
    std::vector<std::uint32_t> signatures;
    std::vector<std::uint32_t> first;
  };

  std::string_view text(Text t) const { return std::string_view(texts_).substr(t.offset, t.size); }
  std::string_view text(std::uint32_t offset, std::uint16_t size) const {
    return std::string_view(texts_).substr(offset, size);
  }
  // Writes `s` at `at` of the store (within its size), moving `at` past it.
  void put_text(std::size_t& at, std::string_view s);
  // Appends `s` to the store.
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

// One bit per character (its value modulo 32). An edit adds or removes at most one
// character, so the bits of one text missing from the other's signature never exceed
// their edit distance: a filter that keeps every text within a distance.
std::uint32_t character_signature(std::u32string_view s);
bool signatures_within(std::uint32_t a, std::uint32_t b, std::uint64_t max);

// The number of a text's characters in each class of their values modulo 32 (ASCII
// letters each in a class of their own). An insertion or deletion changes one count by
// one, a substitution two, an exchange of neighbours none; so what one text has in
// excess of the other, summed over the classes, never exceeds their edit distance:
// a filter that keeps every text within a distance, finer than the signatures.
struct CharacterCounts {
  std::array<std::uint8_t, 32> counts{};  // saturating at 255
  static CharacterCounts of(std::u32string_view text);
  static CharacterCounts of_ascii(std::string_view text);
};
bool counts_within(const CharacterCounts& a, const CharacterCounts& b, std::uint64_t max);

// The characters of a text as bit masks, for the bit-parallel distance: bit i of of(c)
// is set where the text's character i is c. A text of more than kMaxChars characters
// has no masks (the distance then runs the table). The text must outlive the masks.
class CharacterMasks {
 public:
  static constexpr std::size_t kMaxChars = 64;
  explicit CharacterMasks(std::u32string_view text);
  std::u32string_view text() const { return text_; }
  bool usable() const { return text_.size() <= kMaxChars; }
  std::uint64_t of(char32_t c) const {
    if (c < ascii_.size()) return ascii_[c];
    for (std::size_t i = 0; i < other_count_; ++i) {
      if (others_[i] == c) return other_masks_[i];
    }
    return 0;
  }

 private:
  std::u32string_view text_;
  std::array<std::uint64_t, 128> ascii_{};
  std::array<char32_t, kMaxChars> others_{};
  std::array<std::uint64_t, kMaxChars> other_masks_{};
  std::size_t other_count_ = 0;
};

// The edit distance of a and b when it is at most `max`; otherwise some number above
// `max`. Equal to edit_distance wherever that is at most `max`.
std::uint64_t edit_distance_within(std::u32string_view a, std::u32string_view b, std::uint64_t max);
// The same with `a` given by its masks.
std::uint64_t edit_distance_within(const CharacterMasks& a, std::u32string_view b, std::uint64_t max);

}  // namespace pellum::dict::detail
