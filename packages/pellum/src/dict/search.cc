#include "pellum/dict/search.h"

#include <limits>

#include "base/unicode.h"
#include "pellum/dict/kana.h"

namespace pellum::dict {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// "?, ?, ?" for n items.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += '?';
  }
  return out;
}

void append_texts(std::vector<sqlite::Value>& values, const std::vector<std::string>& texts) {
  for (const auto& t : texts) values.emplace_back(t);
}

}  // namespace

base::Result<SearchPaging> search_paging(std::optional<std::uint32_t> page,
                                         std::optional<std::uint32_t> per_page) {
  const std::uint32_t p = page.value_or(1);
  const std::uint32_t n = per_page.value_or(kDefaultPerPage);
  if (p < 1) return base::fail(base::ErrorKind::InvalidArgument, "page must be at least 1");
  if (n < 1 || n >= kInt32Max) {
    return base::fail(base::ErrorKind::InvalidArgument,
                      "per_page must be between 1 and {}, got {}", kInt32Max - 1, n);
  }
  const std::int64_t offset = static_cast<std::int64_t>(n) * (static_cast<std::int64_t>(p) - 1);
  if (offset > kInt32Max) {
    return base::fail(base::ErrorKind::InvalidArgument,
                      "page {} with per_page {} lies beyond the searchable range", p, n);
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
std::vector<SurfaceArm> surface_arms(std::string_view q) {
  const std::string query = base::unicode::to_lower(q);
  const std::string phrase = fts_phrase(q);

  // The romaji lists: a kana query has its own romaji as the only exact form, and
  // only readings with exactly that romaji may match (never arms 4 and 5).
  std::vector<std::string> exact;
  std::vector<std::string> lengthless_list;
  const bool kana = is_kana_text(q);
  if (kana) {
    exact.push_back(kana_to_romaji(q));
    lengthless_list.push_back(lengthless(exact.front()));
  } else {
    exact = romaji_candidates(q);
    lengthless_list = lengthless_candidates(q);
  }

  std::vector<SurfaceArm> arms;
  arms.reserve(exact.empty() ? 4 : 6);
  arms.push_back({SurfaceSource::kSpellings,
                  "            SELECT\n"
                  "                spellings.id >> 16,\n"
                  "                CASE WHEN LOWER(spellings.text) = ?\n"
                  "                    THEN 0 ELSE 6 END,\n"
                  "                0\n"
                  "            FROM spellings_fts CROSS JOIN spellings ON spellings.id = spellings_fts.rowid\n"
                  "            WHERE spellings_fts.text MATCH ?\n",
                  {query, phrase + "*"}});
  arms.push_back({SurfaceSource::kInflections,
                  "            SELECT rowid >> 16, 1, 0 FROM inflections_fts\n"
                  "            WHERE inflections_fts.text MATCH ?\n",
                  {phrase}});
  arms.push_back({SurfaceSource::kReadings,
                  "            SELECT readings.id >> 16, 2, readings.position\n"
                  "            FROM readings_fts CROSS JOIN readings ON readings.id = readings_fts.rowid\n"
                  "            WHERE readings_fts.reading MATCH ?\n",
                  {phrase}});
  arms.push_back({SurfaceSource::kInflectionReadings,
                  "            SELECT rowid >> 16, 3, 0 FROM inflection_readings_fts\n"
                  "            WHERE inflection_readings_fts.reading MATCH ?\n",
                  {phrase}});

  if (!exact.empty()) {
    const std::string exact_in = placeholders(exact.size());
    const std::string lengthless_in = placeholders(lengthless_list.size());
    const std::string kana_filter = kana ? " AND romaji IN (" + exact_in + ")" : "";
    auto arm = [&](SurfaceSource source, const char* table, const char* exact_arm, const char* loose_arm,
                   const char* position) {
      SurfaceArm& a = arms.emplace_back();
      a.source = source;
      a.sql = "            SELECT\n"
              "                id >> 16,\n"
              "                CASE WHEN romaji IN (" + exact_in + ")\n"
              "                    THEN " + exact_arm + " ELSE " + loose_arm + " END,\n"
              "                " + position + "\n"
              "            FROM " + table + "\n"
              "            WHERE lengthless IN (" + lengthless_in + ")" + kana_filter + "\n";
      append_texts(a.values, exact);
      append_texts(a.values, lengthless_list);
      if (kana) append_texts(a.values, exact);
      a.forms = lengthless_list;
    };
    arm(SurfaceSource::kReadingForms, "readings", "2", "4", "position");
    arm(SurfaceSource::kInflectionReadingForms, "inflection_readings", "3", "5", "0");
  }
  return arms;
}

SearchStatement build_search_statement(std::string_view lang, std::string_view q,
                                       const SearchPaging& paging) {
  SearchStatement st;
  auto& v = st.values;
  st.sql =
      "WITH matched AS (\n"
      "            SELECT\n"
      "                entries.id AS entry_id,\n"
      "                CASE WHEN LOWER(entries.headword) = ?\n"
      "                    THEN 0 ELSE 6 END AS arm,\n"
      "                0 AS position\n"
      "            FROM entries\n"
      "            WHERE entries.id IN (\n"
      "                SELECT rowid FROM entries_fts WHERE entries_fts.headword MATCH ?\n"
      "            )\n"
      "            UNION ALL\n";
  v.emplace_back(base::unicode::to_lower(q));
  v.emplace_back(fts_phrase(q) + "*");
  const std::vector<SurfaceArm> arms = surface_arms(q);
  for (std::size_t i = 0; i < arms.size(); ++i) {
    if (i) st.sql += "            UNION ALL\n";
    st.sql += arms[i].sql;
    v.insert(v.end(), arms[i].values.begin(), arms[i].values.end());
  }

  const std::vector<std::string> langs = split_search_lang(lang);
  const std::string lang_condition =
      langs.size() == 1 ? std::string("= ?") : "IN (" + placeholders(langs.size()) + ")";

  st.sql +=
      "        ),\n"
      "        ranked AS (\n"
      "            SELECT entry_id, arm, position, ROW_NUMBER() OVER (\n"
      "                PARTITION BY entry_id ORDER BY arm, position\n"
      "            ) AS entry_match\n"
      "            FROM matched\n"
      "        )\n"
      "        SELECT entries.*\n"
      "        FROM entries\n"
      "        JOIN ranked ON entries.id = ranked.entry_id AND ranked.entry_match = 1\n"
      "        WHERE entries.lang " + lang_condition + "\n"
      "        ORDER BY\n"
      "            ranked.arm,\n"
      "            ranked.position,\n"
      "            COALESCE(entries.frequency_rank, 2147483647),\n"
      "            CASE WHEN ranked.arm >= 4\n"
      "                THEN 0 ELSE LENGTH(entries.headword) END DESC,\n"
      "            entries.headword\n"
      "        LIMIT ? OFFSET ?;";
  append_texts(v, langs);
  v.emplace_back(paging.limit);
  v.emplace_back(paging.offset);
  return st;
}

base::Result<EntryRowPage> search_entry_rows(sqlite::Connection& conn, std::string_view lang,
                                             std::string_view q, const SearchPaging& paging) {
  const SearchStatement built = build_search_statement(lang, q, paging);
  // The text varies with the number of romaji forms and language pieces; a few
  // shapes recur, so the connection's statement cache serves them.
  auto st = TRY(conn.prepare_cached(built.sql));
  TRY(st.bind_all(built.values));
  EntryRowPage page;
  while (TRY(st.step())) page.rows.push_back(TRY(db::EntryRow::decode_named(st)));
  if (static_cast<std::int64_t>(page.rows.size()) > static_cast<std::int64_t>(paging.per_page)) {
    page.rows.pop_back();
    page.next_page = paging.page + 1;
  }
  return page;
}

}  // namespace pellum::dict
