#include "pellum/dict/search.h"

#include <limits>

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "db/dictionary_statements.h"
#include "dict/search_internal.h"
#include "pellum/dict/kana.h"

namespace pellum::dict {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

namespace ds = db::dictionary_statements;

void append_texts(std::vector<sqlite::Value>& values, const std::vector<std::string>& texts) {
  for (const auto& t : texts) values.emplace_back(t);
}

void add_distinct(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

SearchQuery SearchQuery::of(std::string_view q) {
  SearchQuery query;
  query.text = base::utf8::to_valid_lossy(q);
  query.lower = base::unicode::to_lower(query.text);
  query.lower_chars = base::utf8::decode_lossy(query.lower);
  query.phrase = fts_phrase(query.text);
  query.kana = is_kana_text(query.text);
  if (query.kana) {
    // Kana has no case: the lower-cased text is the text.
    query.romaji.push_back(kana_to_romaji(query.text));
    query.lengthless_forms.push_back(lengthless(query.romaji.front()));
    query.suggestion_forms = query.lengthless_forms;
    return query;
  }
  // As lengthless_candidates: the forms of the romaji, then those of its wa->ha variants.
  query.romaji = romaji_candidates(query.text);
  for (const std::string& r : query.romaji) add_distinct(query.lengthless_forms, lengthless(r));
  // romaji_candidates lower-cases ASCII letters itself, so an ASCII text and its
  // lower-cased form have the same romaji; other texts have none, but lower-casing may
  // still make romaji of them (the Kelvin sign becomes "k").
  if (is_ascii(query.text)) {
    query.suggestion_forms = query.lengthless_forms;
  } else {
    for (const std::string& r : romaji_candidates(query.lower)) add_distinct(query.suggestion_forms, lengthless(r));
  }
  for (std::string& v : wa_to_ha(query.romaji)) add_distinct(query.lengthless_forms, lengthless(v));
  return query;
}

base::Result<SearchPaging> search_paging(std::optional<std::uint32_t> page, std::optional<std::uint32_t> per_page) {
  const std::uint32_t p = page.value_or(1);
  const std::uint32_t n = per_page.value_or(kDefaultPerPage);
  if (p < 1) return base::fail(base::ErrorKind::InvalidArgument, "page must be at least 1");
  if (n < 1 || n >= kInt32Max) {
    return base::fail(base::ErrorKind::InvalidArgument, "per_page must be between 1 and {}, got {}", kInt32Max - 1, n);
  }
  const std::int64_t offset = static_cast<std::int64_t>(n) * (static_cast<std::int64_t>(p) - 1);
  if (offset > kInt32Max) {
    return base::fail(base::ErrorKind::InvalidArgument, "page {} with per_page {} lies beyond the searchable range", p,
                      n);
  }
  return SearchPaging{p, n, static_cast<std::int64_t>(n) + 1, offset};
}

std::vector<std::string> split_search_lang(std::string_view lang) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = lang.find('-', start);
    pieces.emplace_back(lang.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return pieces;
}

// A full-text match is joined to its table's rows by rowid (each rowid once, as an IN
// list would give them), which spares the temporary table of an IN list on every search.
std::vector<SurfaceArm> surface_arms(const SearchQuery& q) {
  const std::string& query = q.lower;
  const std::string& phrase = q.phrase;

  // The romaji lists: a kana query has its own romaji as the only exact form, and
  // only readings with exactly that romaji may match (never arms 4 and 5).
  const std::vector<std::string>& exact = q.romaji;
  const std::vector<std::string>& lengthless_list = q.lengthless_forms;
  const bool kana = q.kana;

  std::vector<SurfaceArm> arms;
  arms.reserve(exact.empty() ? 4 : 6);
  arms.push_back(
      {.source = SurfaceSource::kSpellings, .sql = std::string(ds::kSpellingsArm), .values = {query, phrase + "*"}});
  arms.push_back({.source = SurfaceSource::kInflections, .sql = std::string(ds::kInflectionsArm), .values = {phrase}});
  arms.push_back({.source = SurfaceSource::kReadings, .sql = std::string(ds::kReadingsArm), .values = {phrase}});
  arms.push_back({.source = SurfaceSource::kInflectionReadings,
                  .sql = std::string(ds::kInflectionReadingsArm),
                  .values = {phrase}});

  if (!exact.empty()) {
    auto arm = [&](SurfaceSource source, ds::RomajiTable table) {
      SurfaceArm& a = arms.emplace_back();
      a.source = source;
      a.sql = ds::romaji_arm(table, exact.size(), lengthless_list.size(), kana);
      append_texts(a.values, exact);
      append_texts(a.values, lengthless_list);
      if (kana) append_texts(a.values, exact);
      a.forms = lengthless_list;
    };
    arm(SurfaceSource::kReadingForms, ds::RomajiTable::readings);
    arm(SurfaceSource::kInflectionReadingForms, ds::RomajiTable::inflection_readings);
  }
  return arms;
}

SearchStatement build_search_statement(std::string_view lang, const SearchQuery& q, const SearchPaging& paging) {
  SearchStatement st;
  auto& v = st.values;
  st.sql = ds::kSearchHeadwords;
  v.emplace_back(q.lower);
  v.emplace_back(q.phrase + "*");
  const std::vector<SurfaceArm> arms = surface_arms(q);
  for (const SurfaceArm& arm : arms) {
    st.sql += ds::kUnionAll;
    st.sql += arm.sql;
    v.insert(v.end(), arm.values.begin(), arm.values.end());
  }

  const std::vector<std::string> langs = split_search_lang(lang);
  ds::append_ranked_page(st.sql, langs.size());
  append_texts(v, langs);
  v.emplace_back(paging.limit);
  v.emplace_back(paging.offset);
  return st;
}

base::Result<EntryRowPage> search_entry_rows(sqlite::Connection& conn, std::string_view lang, const SearchQuery& q,
                                             const SearchPaging& paging) {
  const SearchStatement built = build_search_statement(lang, q, paging);
  // The text varies with the number of romaji forms and language pieces; a few
  // shapes recur, so the connection's statement cache serves them.
  auto st = TRY(conn.prepare_cached(built.sql));
  TRY(st.bind_all(built.values));
  EntryRowPage page;
  // A row that cannot be read is left out with a warning, but still counts towards the
  // window: the next page starts where it would have.
  std::int64_t rows = 0;
  bool last_kept = false;
  while (TRY(st.step())) {
    ++rows;
    auto row = db::EntryRow::decode_named(st);
    last_kept = row.has_value();
    if (row) {
      page.rows.push_back(std::move(*row));
    } else {
      detail::warn_unreadable_entry(st.column_int64(0), row.error());
    }
  }
  if (rows > static_cast<std::int64_t>(paging.per_page)) {
    if (last_kept) page.rows.pop_back();
    page.next_page = paging.page + 1;
  }
  return page;
}

}  // namespace pellum::dict
