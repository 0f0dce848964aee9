// Dictionary search: one statement over the dictionary's surface tables and full-text
// indexes finds, de-duplicates, ranks and pages the entries matching a query.
//
// Ranking key (smaller first): the best match arm of the entry,
//   0 headword or spelling equal to the query (ASCII-lower-cased stored text against
//     the fully lower-cased query), 1 inflected form, 2 reading (kana or exact
//     romaji), 3 reading of an inflected form, 4/5 the same ignoring vowel length,
//     6 headword or spelling starting with the query;
// then the reading's position, the frequency rank (unranked last), the headword
// length (longer first; arms 0-3 only) and the headword's bytes.
//
// Every value is bound: the language pieces, the lower-cased query, the FTS5 phrase,
// each romaji form (one parameter per IN item), LIMIT and OFFSET.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pellum/db/rows.h"
#include "sqlite/connection.h"

namespace pellum::dict {

inline constexpr std::uint32_t kDefaultPerPage = 20;

// The paging of one search call after defaults and range checks.
struct SearchPaging {
  std::uint32_t page;
  std::uint32_t per_page;
  std::int64_t limit;   // per_page + 1: one extra row tells whether a page follows
  std::int64_t offset;  // per_page * (page - 1)
};

// page defaults to 1 and per_page to 20. Refused (InvalidArgument): page 0, per_page 0,
// a per_page whose limit leaves the signed 32-bit range, and an offset beyond it.
base::Result<SearchPaging> search_paging(std::optional<std::uint32_t> page, std::optional<std::uint32_t> per_page);

// The language argument split at every hyphen, empty pieces kept ("eng-jpn" gives
// "eng" and "jpn").
std::vector<std::string> split_search_lang(std::string_view lang);

// A query as every step of the search reads it, built once where the search starts and
// passed down, so the text is decoded, lower-cased and turned into romaji once.
struct SearchQuery {
  static SearchQuery of(std::string_view q);

  std::string text;            // the query, each ill-formed UTF-8 subpart replaced by U+FFFD
  std::string lower;           // base::unicode::to_lower(text)
  std::u32string lower_chars;  // the characters of `lower`
  std::string phrase;          // fts_phrase(text)
  bool kana = false;           // is_kana_text(text)
  // The exact romaji forms: the kana's own romaji, else romaji_candidates(text).
  std::vector<std::string> romaji;
  // The lengthless forms the readings are matched by: the kana's one, else
  // lengthless_candidates(text).
  std::vector<std::string> lengthless_forms;
  // The distinct lengthless forms of the lower-cased text's own romaji (without the
  // wa->ha variants): the forms the reading suggestions compare with.
  std::vector<std::string> suggestion_forms;
};

struct SearchStatement {
  std::string sql;
  std::vector<sqlite::Value> values;  // in the order of the `?` in `sql`
};

SearchStatement build_search_statement(std::string_view lang, const SearchQuery& q, const SearchPaging& paging);

// The arms after the headwords' one, each a SELECT of rows (entry id, arm, position) from
// the spellings, the inflected forms and the readings, as the search statement matches
// them (it is their UNION ALL): the four full-text ones and, when the query has romaji
// forms, the two over the readings' lengthless forms.
enum class SurfaceSource {
  kSpellings,               // spellings_fts MATCH the phrase as a prefix
  kInflections,             // inflections_fts MATCH the phrase
  kReadings,                // readings_fts MATCH the phrase
  kInflectionReadings,      // inflection_readings_fts MATCH the phrase
  kReadingForms,            // readings whose lengthless form is one of `forms`
  kInflectionReadingForms,  // inflection readings, the same
};
struct SurfaceArm {
  SurfaceSource source{};
  std::string sql;
  std::vector<sqlite::Value> values;  // in the order of the `?` in `sql`
  std::vector<std::string> forms{};   // the lengthless forms of the last two
};
std::vector<SurfaceArm> surface_arms(const SearchQuery& q);

struct EntryRowPage {
  std::vector<db::EntryRow> rows;  // at most per_page, in rank order
  std::optional<std::uint32_t> next_page;
};

// Runs the search statement on `conn` and applies the paging rule: with more than
// per_page rows the extra row is dropped and next_page is page + 1. A row that cannot
// be read (text that is not UTF-8, a value of another type) is left out of the page
// with a warning; it still counts towards the per_page + 1 rows.
base::Result<EntryRowPage> search_entry_rows(sqlite::Connection& conn, std::string_view lang, const SearchQuery& q,
                                             const SearchPaging& paging);

}  // namespace pellum::dict
