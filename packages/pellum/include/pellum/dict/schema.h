// The dictionary database schema, version 6, and the operations that keep the file
// attached as `dict` in one of two accepted states: installed (user_version 6) or
// grace (the same schema, empty, user_version 0 and application_id 6).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pellum/db/pool.h"
#include "sqlite/connection.h"

namespace pellum::dict {

inline constexpr int kDictionarySchemaVersion = 6;
// application_id of a grace file.
inline constexpr int kGraceApplicationId = 6;
inline constexpr std::string_view kDictSchema = "dict";

// The schema script: 31 statements, lines ended by CR LF. Every statement starts a line
// with its upper-case keywords ("CREATE TABLE ", "CREATE VIRTUAL TABLE ", "CREATE INDEX ",
// "CREATE TRIGGER ", "PRAGMA ") followed by the object's name; names inside statements
// stay unqualified; a trigger body is "BEGIN", lines indented by four blanks, "END;".
extern const std::string_view DICTIONARY_SCHEMA_V6;

// The full-text tables in creation order (the order of a rebuild).
inline constexpr std::string_view FTS_TABLES[] = {"entries_fts", "spellings_fts", "inflections_fts", "readings_fts",
                                                  "inflection_readings_fts"};

// For one line: the byte length up to and including a leading statement keyword
// (after leading white space, matched in any ASCII case), or nothing.
std::optional<size_t> schema_statement_keyword(std::string_view line);

// The script with `schema` and a full stop put before every created object's and
// pragma's name; lines joined by LF, none after the last.
std::string qualify_schema_script(std::string_view schema);

// The CREATE TRIGGER statements of a (qualified) script, in script order, each line
// followed by LF.
std::vector<std::string> schema_trigger_statements(std::string_view script);

// Operations on a connection. `schema` is the schema the dictionary file is attached
// as ("dict" on pooled connections, "main" on the installation's own connection).
// Names read from sqlite_master are quoted when put into statements.

// user_version of `dict`: 6 installed, 0 grace, anything else outdated.
base::Result<int> dictionary_schema_version(sqlite::Connection& conn);
base::Result<bool> is_dictionary_provisioned(sqlite::Connection& conn);
// The file of the attached `dict`; an in-memory attachment is an error.
base::Result<std::string> dictionary_file_path(sqlite::Connection& conn);

// Brings `dict` into the installed or the grace state (see the table in schema.cc).
// A reset runs in one transaction, so a reset cut short leaves the file as it was and
// it is examined again at the next open.
base::Result<void> attach_dictionary(sqlite::Connection& conn);

// Recreates all triggers of `dict` when their number differs from the script's, and
// then rebuilds the full-text tables; one BEGIN IMMEDIATE transaction, so it waits for
// another writer (the busy timeout) rather than failing when that one commits.
base::Result<void> ensure_dictionary_triggers(sqlite::Connection& conn);
// True when it recreated the schema's triggers, false when they were complete.
base::Result<bool> repair_dictionary_triggers(sqlite::Connection& conn, std::string_view schema);
// Rebuilds and optimises the five full-text tables.
base::Result<void> rebuild_fts_surfaces(sqlite::Connection& conn, std::string_view schema);
// Drops every trigger, virtual table and ordinary table of the schema.
base::Result<void> drop_schema_objects(sqlite::Connection& conn, std::string_view schema);

// The same on a pooled connection, borrowed for the whole operation (a failed borrow
// is the pool's error).
base::Result<int> dictionary_schema_version(const db::PellumPool& pool);
base::Result<bool> is_dictionary_provisioned(const db::PellumPool& pool);
base::Result<std::string> dictionary_file_path(const db::PellumPool& pool);
// Runs once at pool open, after the user database's migrations.
base::Result<void> attach_dictionary(const db::PellumPool& pool);
// Before each feed pass.
base::Result<void> ensure_dictionary_triggers(const db::PellumPool& pool);

// `"name"` with inner double quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace pellum::dict
