// The schema states of the attached dictionary file, as attach_dictionary finds them
// at every pool open:
//
//   found                                   action                           after
//   no table at all                         create the grace schema          grace
//   user_version 6                          none                             installed
//   user_version 0 and application_id 6     none                             grace
//   anything else                           log, drop everything, create     grace
#include "base/log.h"
#include "db/dictionary_statements.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"

namespace pellum::dict {
namespace {

constexpr std::string_view kLogTarget = "pellum::dict::artifact";

namespace ds = db::dictionary_statements;

base::Result<std::vector<std::string>> read_names(sqlite::Connection& conn, const std::string& sql) {
  auto st = TRY(conn.prepare(sql));
  std::vector<std::string> names;
  while (TRY(st.step())) names.emplace_back(st.column_text(0));
  return names;
}

base::Result<std::vector<std::string>> trigger_names(sqlite::Connection& conn, std::string_view schema) {
  return read_names(conn, ds::trigger_names(schema));
}

base::Result<void> create_grace_schema(sqlite::Connection& conn) {
  TRY(conn.execute_batch(qualify_schema_script(kDictSchema)));
  TRY(sqlite::set_user_version(conn, kDictSchema, 0));
  TRY(sqlite::set_application_id(conn, kDictSchema, kGraceApplicationId));
  return {};
}

}  // namespace

base::Result<int> dictionary_schema_version(sqlite::Connection& conn) {
  return static_cast<int>(TRY(sqlite::user_version(conn, kDictSchema)));
}

base::Result<bool> is_dictionary_provisioned(sqlite::Connection& conn) {
  return TRY(dictionary_schema_version(conn)) == kDictionarySchemaVersion;
}

base::Result<std::string> dictionary_file_path(sqlite::Connection& conn) {
  // The name SQLite keeps for the schema (the database list's "file"), asked before
  // every dictionary search: no statement runs. Empty for a schema that is not
  // attached and for an in-memory one.
  std::string file = conn.path(kDictSchema);
  if (!file.empty()) return file;
  return base::fail(base::ErrorKind::NotFound, "dictionary database has no file path (in-memory attachment)");
}

base::Result<void> attach_dictionary(sqlite::Connection& conn) {
  // The decision and the reset are one immediate transaction: another process that
  // opens at the same moment waits and then sees the finished state.
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> base::Result<void> {
        auto count = TRY(c.prepare(ds::table_count(kDictSchema)));
        TRY(count.step());
        const int64_t tables = count.column_int64(0);
        count.reset();
        if (tables == 0) return create_grace_schema(c);

        const int64_t version = TRY(sqlite::user_version(c, kDictSchema));
        if (version == kDictionarySchemaVersion) return {};
        const int64_t app_id = TRY(sqlite::application_id(c, kDictSchema));
        if (version == 0 && app_id == kGraceApplicationId) return {};

        base::log::info(kLogTarget,
                        "dictionary file at schema version {} (this binary: {}); resetting to the grace schema",
                        version, kDictionarySchemaVersion);
        TRY(drop_schema_objects(c, kDictSchema));
        return create_grace_schema(c);
      },
      sqlite::TxMode::Immediate);
}

base::Result<void> drop_schema_objects(sqlite::Connection& conn, std::string_view schema) {
  for (const auto& name : TRY(trigger_names(conn, schema))) TRY(conn.execute(ds::drop_trigger(schema, name)));
  // Virtual tables first: dropping one drops its shadow tables, which the second
  // list then no longer holds.
  for (const std::string& list : {ds::virtual_table_names(schema), ds::table_names(schema)}) {
    for (const auto& name : TRY(read_names(conn, list))) TRY(conn.execute(ds::drop_table(schema, name)));
  }
  return {};
}

base::Result<bool> repair_dictionary_triggers(sqlite::Connection& conn, std::string_view schema) {
  const auto statements = schema_trigger_statements(qualify_schema_script(schema));
  const auto existing = TRY(trigger_names(conn, schema));
  if (existing.size() == statements.size()) return false;
  for (const auto& name : existing) TRY(conn.execute(ds::drop_trigger(schema, name)));
  for (const auto& statement : statements) TRY(conn.execute_batch(statement));
  return true;
}

base::Result<void> rebuild_fts_surfaces(sqlite::Connection& conn, std::string_view schema) {
  for (std::string_view table : FTS_TABLES) {
    TRY(conn.execute(ds::fts_rebuild(schema, table)));
    TRY(conn.execute(ds::fts_optimize(schema, table)));
  }
  return {};
}

base::Result<void> ensure_dictionary_triggers(sqlite::Connection& conn) {
  // The write lock is taken up front: a read that later turns into a write fails at
  // once, not after the busy wait, when another writer commits in between.
  return sqlite::run_in_transaction(
      conn,
      [](sqlite::Connection& c) -> base::Result<void> {
        if (TRY(repair_dictionary_triggers(c, kDictSchema))) {
          base::log::info(kLogTarget, "dictionary triggers were missing; rebuilding the FTS surfaces");
          TRY(rebuild_fts_surfaces(c, kDictSchema));
        }
        return {};
      },
      sqlite::TxMode::Immediate);
}

base::Result<int> dictionary_schema_version(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  return dictionary_schema_version(*conn);
}

base::Result<bool> is_dictionary_provisioned(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  return is_dictionary_provisioned(*conn);
}

base::Result<std::string> dictionary_file_path(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  return dictionary_file_path(*conn);
}

base::Result<void> attach_dictionary(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  return attach_dictionary(*conn);
}

base::Result<void> ensure_dictionary_triggers(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  return ensure_dictionary_triggers(*conn);
}

}  // namespace pellum::dict
