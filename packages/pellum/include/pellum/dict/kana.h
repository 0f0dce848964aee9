// Kana and romaji forms of Japanese readings.
//
// The entry writer fills the `romaji` and `lengthless` columns of `readings` and
// `inflection_readings` with kana_to_romaji(reading) and lengthless(romaji); the
// search builds its query lists with the same functions. Both sides must use exactly
// these rules: a one-character difference makes a word unfindable.
//
// All functions are total and pure apart from the kana table, which is built once
// per process on first use and then read without locks. Texts are UTF-8; the
// character-level helpers work on sequences of Unicode scalar values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellum::dict {

// True when `text` is not empty and every character lies in U+3041..U+30FF.
bool is_kana_text(std::string_view text);

// Katakana U+30A1..U+30F6 moved down by 0x60 to hiragana; everything else unchanged.
std::u32string katakana_to_hiragana(std::u32string_view chars);

// A vowel directly followed by the long mark U+30FC becomes that vowel twice.
std::u32string long_mark_to_vowel(std::u32string_view chars);

// The romaji of a kana reading: letters a-z only, possibly empty.
std::string kana_to_romaji(std::string_view text);

// One rewrite step at `pos`: when the characters from `pos` equal `pattern` (and,
// with a non-empty follow set, the next character is in it) gives the number of
// characters consumed and the characters to emit.
std::optional<std::pair<std::size_t, std::u32string>> romaji_rewrite(std::u32string_view chars, std::size_t pos,
                                                                     std::u32string_view pattern,
                                                                     std::u32string_view replacement,
                                                                     std::u32string_view follow);

// "tch" -> "cch", then "m" before "b" or "p" -> "n".
std::string canonical_romaji(std::u32string_view chars);

// The exact romaji forms of a Latin query: empty when the query is not plain romaji
// (it must start with an ASCII letter and hold only letters, spaces, ' and -), else
// the canonical form and, when it differs, the form after the spelling rules.
std::vector<std::string> romaji_candidates(std::string_view query);

// Drops every vowel equal to the character before it (ooo -> o).
std::string collapse_double_vowels(std::string_view text);

// The romaji with vowel length ignored: collapse, "ou" -> "o", collapse again.
std::string lengthless(std::string_view romaji);

// For each text ending in "wa", the text with "ha" in its place (only these variants).
std::vector<std::string> wa_to_ha(const std::vector<std::string>& texts);

// The distinct lengthless forms of the romaji candidates and their wa->ha variants.
std::vector<std::string> lengthless_candidates(std::string_view query);

// The query as one FTS5 phrase: NUL characters dropped, double quotes doubled,
// wrapped in double quotes.
// The result is a bound parameter value, never spliced into SQL text, so apostrophes
// stay as they are. Neither trimmed nor lower-cased.
std::string fts_phrase(std::string_view query);

}  // namespace pellum::dict
