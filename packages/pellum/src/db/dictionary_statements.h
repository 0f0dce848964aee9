// The dictionary's own statements: every text the dictionary code runs on the
// dictionary file, on an artifact or on a scratch file of an install, beside the
// catalogue's built ones (pellum/db/statements.h) and the schema's script
// (pellum/dict/schema.h).
//
// Fixed texts are named constants. The functions put in identifiers only, and only
// those that come from the schema itself (a schema, table or column name of the
// dictionary schema, or a name read from a file's sqlite_master), each through
// quote_identifier; every value is bound, in the order the comment gives. The search
// texts vary in shape only (one `?` per form or language piece).
//
// The search and suggestion statements run on every keystroke and are prepared from
// the connection's statement cache; the others run once per open, install or build
// and are prepared afresh.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellum::db::dictionary_statements {

// `"name"` with inner double quotes doubled.
std::string quote_identifier(std::string_view name);

// --- the schema states of an attached dictionary ------------------------------------
// One column: the names of the schema's triggers, of its virtual tables, of its tables
// that are not SQLite's own; the number of its tables.
std::string trigger_names(std::string_view schema);
std::string virtual_table_names(std::string_view schema);
std::string table_names(std::string_view schema);
std::string table_count(std::string_view schema);
std::string drop_trigger(std::string_view schema, std::string_view name);
std::string drop_table(std::string_view schema, std::string_view name);
// The full-text commands "rebuild" and "optimize" on the full-text table `table`.
std::string fts_rebuild(std::string_view schema, std::string_view table);
std::string fts_optimize(std::string_view schema, std::string_view table);

// --- the artifact, attached as `src` to a connection that checks it -----------------
// ?1 table, ?2 schema: the table's column names in order.
extern const std::string_view kColumnNames;
// ?1 table of src: the name and upper-cased type of each primary-key column.
extern const std::string_view kPrimaryKeyColumns;
// ?1 table of src: the number of indexes SQLite keeps for its primary key.
extern const std::string_view kPrimaryKeyIndexes;
// ?1 name: the type of src's object of that name, and whether it is a virtual table.
extern const std::string_view kArtifactObject;
// name, synced_at, synced_id of every language row of src, as stored.
extern const std::string_view kArtifactLanguages;

// --- the install ----------------------------------------------------------------------
// The first read of the dictionary file (which derives its key).
extern const std::string_view kFirstRead;
// Every row of `table` of schema `from` into the table of the same name of `to`.
std::string copy_rows(std::string_view from, std::string_view to, std::string_view table);
std::string delete_rows(std::string_view schema, std::string_view table);
std::string detach(std::string_view schema);
// A scratch file of a full-text build keeps no rollback journal and is never synced.
extern const std::string_view kJournalOff;
extern const std::string_view kSynchronousOff;
// The content table of a full-text build in the scratch file's main, with `column`
// alone; then the row ids and texts of that column of the table of the same name of
// src.
std::string create_content_table(std::string_view table, std::string_view column);
std::string copy_content_rows(std::string_view table, std::string_view column);

// --- the search keys --------------------------------------------------------------------
// The schema that an unqualified `entries_fts` names.
extern const std::string_view kDictionaryTablesSchema;
// The terms of a full-text index, through a temporary fts5vocab table.
std::string create_term_vocabulary(std::string_view schema, std::string_view table);
extern const std::string_view kVocabularyTerms;
extern const std::string_view kDropTermVocabulary;
extern const std::string_view kDropTermVocabularyIfAny;
// The number of distinct values of a column of an unqualified table, and those values.
// The column is named with its table, so that a name that is no column fails instead
// of reading as a text.
std::string count_distinct(std::string_view table, std::string_view column);
std::string distinct_values(std::string_view table, std::string_view column);
// One row: the number of entries, the highest id (0 for none), the headwords' bytes.
extern const std::string_view kEntryTotals;
// id, lang, headword, frequency_rank and the headword's length of every entry, by id.
extern const std::string_view kEntryRankingFields;
// ?1 the phrase as a prefix: the row ids of the matching headwords.
extern const std::string_view kHeadwordMatches;

// --- the search statement ------------------------------------------------------------
// kSearchHeadwords opens `WITH matched AS (` with the headwords' arm (binds: the
// lower-cased query, the phrase as a prefix); each surface arm follows after
// kUnionAll; append_ranked_page closes it (binds: the language pieces, LIMIT, OFFSET).
extern const std::string_view kSearchHeadwords;
extern const std::string_view kUnionAll;
void append_ranked_page(std::string& sql, std::size_t language_pieces);
// The surface arms, each rows of (entry id, arm, position). Binds: the lower-cased query
// and the phrase as a prefix (spellings); the phrase (the other three).
extern const std::string_view kSpellingsArm;
extern const std::string_view kInflectionsArm;
extern const std::string_view kReadingsArm;
extern const std::string_view kInflectionReadingsArm;
// The readings (arms 2 and 4) or the inflection readings (arms 3 and 5) by lengthless
// form. Binds: the exact romaji forms, the lengthless forms, and with `exact_only` the
// exact forms again (only rows with one of them).
enum class RomajiTable { readings, inflection_readings };
std::string romaji_arm(RomajiTable table, std::size_t exact_forms, std::size_t lengthless_forms, bool exact_only);

// --- the suggestions ----------------------------------------------------------------------
// ?1 lang, ?2 and ?3 the window of lengths: headword, frequency_rank.
extern const std::string_view kHeadwordCandidates;
// ?1 and ?2 the window of lengths: the distinct lengthless forms of the readings.
extern const std::string_view kLengthlessForms;
// ?1 a lengthless form: its best reading and that entry's frequency_rank.
extern const std::string_view kBestReadingOfForm;
// The suggestion index. ?1 and ?2 the window of headword lengths: lang, length, bytes,
// whether LOWER() changes it; lang, headword, frequency_rank, length, the same.
extern const std::string_view kHeadwordSizes;
extern const std::string_view kSuggestionHeadwords;
// ?1 the shortest length: lengthless form, its length, reading, frequency_rank of every
// reading that joins an entry, by form.
extern const std::string_view kReadingsByForm;

}  // namespace pellum::db::dictionary_statements
