/*
 * Holds and builds the SQL texts for the dictionary, and runs none of them. Names that vary go in
 * through quote_identifier, while values stay as markers that the caller binds in order. A search
 * text is put together by appending: kSearchHeadwords opens the list of matches, further arms
 * follow kUnionAll, and append_ranked_page closes the list, keeps one row per entry and cuts out a
 * page. The arms yield the same three columns, so they can be combined freely.
 */
#include "db/dictionary_statements.h"

#include <fmt/format.h>

namespace pellum::db::dictionary_statements {
namespace {

// "?, ?, ?" for n items.
void append_placeholders(std::string& out, std::size_t n) {
  // Zero items append nothing. The resulting `IN ()` is accepted by SQLite and matches no row.
  for (std::size_t i = 0; i < n; ++i) out.append(i ? ", ?" : "?");
}

// The condition goes in as raw SQL, so it must be fixed text and never a name or a value.
std::string names_in(std::string_view schema, std::string_view condition) {
  return fmt::format("SELECT name AS value FROM {}.sqlite_master\n         WHERE type = 'table' AND {}",
                     quote_identifier(schema), condition);
}

// `"scope"."name"`: a schema's table, or a table's column.
std::string qualified(std::string_view scope, std::string_view name) {
  // Each half is quoted by itself, so a dot inside a name stays part of that name.
  return quote_identifier(scope) + "." + quote_identifier(name);
}

// FTS5 takes a command as an insert into a column named like the table itself, so the table
// appears twice: `INSERT INTO "main"."entries_fts"("entries_fts") VALUES('rebuild')`.
std::string fts_command(std::string_view schema, std::string_view table, std::string_view command) {
  return fmt::format("INSERT INTO {}({}) VALUES('{}')", qualified(schema, table), quote_identifier(table), command);
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is written twice, so `a"b` becomes `"a""b"` and cannot end the
    // identifier early.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// --- the schema states of an attached dictionary ------------------------------------

std::string trigger_names(std::string_view schema) {
  return fmt::format("SELECT name AS value FROM {}.sqlite_master WHERE type = 'trigger'", quote_identifier(schema));
}
// sqlite_master gives virtual tables the type 'table' too, so only the stored CREATE text tells
// them apart.
std::string virtual_table_names(std::string_view schema) {
  return names_in(schema, "sql LIKE 'CREATE VIRTUAL TABLE%'");
}
// The list also holds virtual tables and the shadow tables behind them. Dropping a virtual table
// removes its shadow tables, so names read beforehand may no longer exist.
std::string table_names(std::string_view schema) { return names_in(schema, "name NOT LIKE 'sqlite_%'"); }
// Unlike table_names, this also counts SQLite's own tables, such as sqlite_sequence.
std::string table_count(std::string_view schema) {
  return fmt::format("SELECT count(*) AS count FROM {}.sqlite_master WHERE type = 'table'", quote_identifier(schema));
}
std::string drop_trigger(std::string_view schema, std::string_view name) {
  return "DROP TRIGGER " + qualified(schema, name);
}
std::string drop_table(std::string_view schema, std::string_view name) {
  return "DROP TABLE " + qualified(schema, name);
}
std::string fts_rebuild(std::string_view schema, std::string_view table) {
  return fts_command(schema, table, "rebuild");
}
std::string fts_optimize(std::string_view schema, std::string_view table) {
  return fts_command(schema, table, "optimize");
}

// --- the artifact, attached as `src` to a connection that checks it -----------------

const std::string_view kColumnNames = "SELECT name FROM pragma_table_info(?1, ?2) ORDER BY cid";
// pk is the column's place in the key, counted from 1, and is 0 for a column outside it.
const std::string_view kPrimaryKeyColumns = "SELECT name, upper(type) FROM pragma_table_info(?1, 'src') WHERE pk > 0";
// An INTEGER PRIMARY KEY that is an alias of the rowid has no index, so it counts 0; a key with
// its own index counts 1.
const std::string_view kPrimaryKeyIndexes = "SELECT count(*) FROM pragma_index_list(?1, 'src') WHERE origin = 'pk'";
// SQLite stores a null sql for the indexes it makes itself; ifnull turns the second column into 0
// there instead of null.
const std::string_view kArtifactObject =
    "SELECT type, ifnull(sql, '') LIKE 'CREATE VIRTUAL TABLE%' FROM src.sqlite_master WHERE name = ?1";
const std::string_view kArtifactLanguages = "SELECT name, synced_at, synced_id FROM src.languages";

// --- the install ----------------------------------------------------------------------

const std::string_view kFirstRead = "SELECT count(*) FROM main.sqlite_master";

// `SELECT *` matches columns by position, so both tables need the same columns in the same order.
std::string copy_rows(std::string_view from, std::string_view to, std::string_view table) {
  return fmt::format("INSERT INTO {} SELECT * FROM {}", qualified(to, table), qualified(from, table));
}
std::string delete_rows(std::string_view schema, std::string_view table) {
  return "DELETE FROM " + qualified(schema, table);
}
std::string detach(std::string_view schema) { return "DETACH DATABASE " + quote_identifier(schema); }

// Without a journal SQLite cannot roll back, so a file whose build failed halfway has to be thrown
// away.
const std::string_view kJournalOff = "PRAGMA journal_mode = OFF";
const std::string_view kSynchronousOff = "PRAGMA synchronous = OFF";

// The column has no declared type and so no affinity: values are stored as they come.
std::string create_content_table(std::string_view table, std::string_view column) {
  return fmt::format("CREATE TABLE {} ({})", qualified("main", table), quote_identifier(column));
}
// The row ids are copied explicitly because SQLite would otherwise number the rows afresh, and a
// full-text match could no longer be traced to its source row.
std::string copy_content_rows(std::string_view table, std::string_view column) {
  const std::string c = quote_identifier(column);
  return fmt::format("INSERT INTO {0} (rowid, {1}) SELECT rowid, {1} FROM {2}", qualified("main", table), c,
                     qualified("src", table));
}

// --- the search keys -------------------------------------------------------------------

const std::string_view kDictionaryTablesSchema =
    "SELECT schema FROM pragma_table_list WHERE name = 'entries_fts' "
    "ORDER BY schema = 'temp' DESC, schema = 'main' DESC LIMIT 1";

// The `row` form gives one row per distinct term. Naming another schema's index is possible only
// for a vocabulary table in temp. The table name is fixed, so a connection can hold one at a time
// and must drop it before making the next.
std::string create_term_vocabulary(std::string_view schema, std::string_view table) {
  return fmt::format("CREATE VIRTUAL TABLE temp.kelva_search_terms USING fts5vocab({}, {}, row)",
                     quote_identifier(schema), quote_identifier(table));
}
const std::string_view kVocabularyTerms = "SELECT term FROM temp.kelva_search_terms";
const std::string_view kDropTermVocabulary = "DROP TABLE temp.kelva_search_terms";
const std::string_view kDropTermVocabularyIfAny = "DROP TABLE IF EXISTS temp.kelva_search_terms";

std::string count_distinct(std::string_view table, std::string_view column) {
  return fmt::format("SELECT COUNT(DISTINCT {}) FROM {}", qualified(table, column), quote_identifier(table));
}
// A null in the column comes back as one row here, while count_distinct ignores nulls, so the two
// can differ by one.
std::string distinct_values(std::string_view table, std::string_view column) {
  return fmt::format("SELECT DISTINCT {} FROM {}", qualified(table, column), quote_identifier(table));
}

// On an empty table MAX gives null, hence the COALESCE, while TOTAL gives 0.0 where SUM would give
// null. The cast makes LENGTH count bytes instead of characters: "言葉" is 2 characters but 6 bytes
// in UTF-8.
const std::string_view kEntryTotals =
    "SELECT COUNT(*), COALESCE(MAX(id), 0), TOTAL(LENGTH(CAST(headword AS BLOB))) FROM entries";
const std::string_view kEntryRankingFields =
    "SELECT id, lang, headword, frequency_rank, LENGTH(headword) FROM entries ORDER BY id";
const std::string_view kHeadwordMatches = "SELECT rowid FROM entries_fts WHERE entries_fts.headword MATCH ?";

// --- the search statement ------------------------------------------------------------

const std::string_view kSearchHeadwords =
    "WITH matched AS (\n"
    "            SELECT\n"
    "                entries.id AS entry_id,\n"
    "                CASE WHEN LOWER(entries.headword) = ?\n"
    "                    THEN 0 ELSE 6 END AS arm,\n"
    "                0 AS position\n"
    "            FROM entries\n"
    "            WHERE entries.id IN (\n"
    "                SELECT rowid FROM entries_fts WHERE entries_fts.headword MATCH ?\n"
    "            )\n";
// Duplicates are kept on purpose: an entry may match in several arms, and the ranking picks its
// best row later.
const std::string_view kUnionAll = "            UNION ALL\n";

// A lower arm is a better match. An entry found as (arm 2, position 3) and (arm 1, position 0)
// keeps the second row, since entry_match numbers its rows by arm and then position. The pieces
// counted here must equal the language values bound.
void append_ranked_page(std::string& sql, std::size_t language_pieces) {
  sql +=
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
      "        WHERE entries.lang ";
  if (language_pieces == 1) {
    sql += "= ?";
  } else {
    sql += "IN (";
    append_placeholders(sql, language_pieces);
    sql += ')';
  }
  sql +=
      "\n"
      "        ORDER BY\n"
      "            ranked.arm,\n"
      "            ranked.position,\n"
      "            COALESCE(entries.frequency_rank, 2147483647),\n"
      "            CASE WHEN ranked.arm >= 4\n"
      "                THEN 0 ELSE LENGTH(entries.headword) END DESC,\n"
      "            entries.headword\n"
      "        LIMIT ? OFFSET ?;";
}

// The entry id sits above the low 16 bits: 196610 is 3 * 65536 + 2, so it belongs to entry 3.
// SQLite does not reorder a CROSS JOIN, which keeps the full-text match as the outer loop and
// looks up each spelling by id.
const std::string_view kSpellingsArm =
    "            SELECT\n"
    "                spellings.id >> 16,\n"
    "                CASE WHEN LOWER(spellings.text) = ?\n"
    "                    THEN 0 ELSE 6 END,\n"
    "                0\n"
    "            FROM spellings_fts CROSS JOIN spellings ON spellings.id = spellings_fts.rowid\n"
    "            WHERE spellings_fts.text MATCH ?\n";
// The rowid alone yields the entry, so no join to the inflections is needed.
const std::string_view kInflectionsArm =
    "            SELECT rowid >> 16, 1, 0 FROM inflections_fts\n"
    "            WHERE inflections_fts.text MATCH ?\n";
// The join is needed for position, which puts an entry's earlier readings first within arm 2.
const std::string_view kReadingsArm =
    "            SELECT readings.id >> 16, 2, readings.position\n"
    "            FROM readings_fts CROSS JOIN readings ON readings.id = readings_fts.rowid\n"
    "            WHERE readings_fts.reading MATCH ?\n";
const std::string_view kInflectionReadingsArm =
    "            SELECT rowid >> 16, 3, 0 FROM inflection_readings_fts\n"
    "            WHERE inflection_readings_fts.reading MATCH ?\n";

// The lengthless forms choose the rows, while the exact forms only rank them: an exact romaji
// match shares the arm of the kana match (2 or 3), and a looser one falls to 4 or 5. With one
// exact form, two lengthless forms and exact_only there are 1 + 2 + 1 = 4 markers to bind.
std::string romaji_arm(RomajiTable table, std::size_t exact_forms, std::size_t lengthless_forms, bool exact_only) {
  const bool readings = table == RomajiTable::readings;
  std::string sql =
      "            SELECT\n"
      "                id >> 16,\n"
      "                CASE WHEN romaji IN (";
  append_placeholders(sql, exact_forms);
  sql += readings
             ? ")\n                    THEN 2 ELSE 4 END,\n                position\n            FROM readings\n"
             : ")\n                    THEN 3 ELSE 5 END,\n                0\n            FROM inflection_readings\n";
  sql += "            WHERE lengthless IN (";
  append_placeholders(sql, lengthless_forms);
  sql += ')';
  // This turns the ranking test into a filter too, so the ELSE arm is never reached.
  if (exact_only) {
    sql += " AND romaji IN (";
    append_placeholders(sql, exact_forms);
    sql += ')';
  }
  sql += '\n';
  return sql;
}

// --- the suggestions ----------------------------------------------------------------------

const std::string_view kHeadwordCandidates =
    "SELECT headword, frequency_rank FROM entries\n"
    "         WHERE lang = ?1 AND LENGTH(headword) BETWEEN ?2 AND ?3";
const std::string_view kLengthlessForms =
    "SELECT DISTINCT lengthless FROM readings WHERE LENGTH(lengthless) BETWEEN ?1 AND ?2";
// SQLite sorts nulls first, so the IS NULL key comes before the rank to put ranked entries ahead.
// Equal ranks fall back to the reading, which makes the single row predictable.
const std::string_view kBestReadingOfForm =
    "SELECT readings.reading, entries.frequency_rank\n"
    "             FROM readings JOIN entries ON entries.id = readings.id >> 16\n"
    "             WHERE readings.lengthless = ?1\n"
    "             ORDER BY entries.frequency_rank IS NULL, entries.frequency_rank, readings.reading\n"
    "             LIMIT 1";
// The window is the same as in kSuggestionHeadwords, so equal bounds select the same rows in both.
const std::string_view kHeadwordSizes =
    "SELECT lang, LENGTH(headword), LENGTH(CAST(headword AS BLOB)), headword <> LOWER(headword)"
    " FROM entries WHERE LENGTH(headword) BETWEEN ?1 AND ?2";
const std::string_view kSuggestionHeadwords =
    "SELECT lang, headword, frequency_rank, LENGTH(headword), headword <> LOWER(headword)"
    " FROM entries WHERE LENGTH(headword) BETWEEN ?1 AND ?2";
// Sorting by form puts the readings of one form next to each other, so they can be grouped in one
// pass. The order within a form is not fixed.
const std::string_view kReadingsByForm =
    "SELECT readings.lengthless, LENGTH(readings.lengthless), readings.reading, entries.frequency_rank\n"
    "         FROM readings JOIN entries ON entries.id = readings.id >> 16\n"
    "         WHERE LENGTH(readings.lengthless) >= ?1 ORDER BY readings.lengthless";

}  // namespace pellum::db::dictionary_statements
