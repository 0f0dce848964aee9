/*
 * Brings a database's schema up to date from SQL scripts linked into the program. The scripts are
 * gathered once into a list sorted by version, and a table in the database records which versions
 * have been applied. A run creates that table if needed, picks the migrations without a row, and
 * applies them in ascending order, each in its own write transaction together with its row. The
 * first failure ends the run, and the migrations committed before it stay.
 */
#include "pellum/db/migrations.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/log.h"
#include "pellum/db/statements.h"
#include "sqlite/transaction.h"

// pellum_migrations.inc is a list of KELVA_MIGRATION entries, included twice with different
// definitions of the macro. This pass declares the four symbols of each script: the bytes and size
// of its up and down text.
#define KELVA_MIGRATION(i, name)                                     \
  extern "C" const unsigned char kelva_migration_##i##_up[];         \
  extern "C" const unsigned long long kelva_migration_##i##_up_size; \
  extern "C" const unsigned char kelva_migration_##i##_down[];       \
  extern "C" const unsigned long long kelva_migration_##i##_down_size;
#include "pellum_migrations.inc"
#undef KELVA_MIGRATION

namespace pellum::db {

namespace {

std::string_view bytes(const unsigned char* p, unsigned long long n) {
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(n)};
}

const std::vector<Migration>& table() {
  // Built on the first call and kept for the life of the program, so spans and pointers into it
  // stay valid. C++ makes this initialisation safe against concurrent first calls.
  static const std::vector<Migration> all = [] {
    std::vector<Migration> v;
#define KELVA_MIGRATION(i, label)                                                                   \
  v.push_back(Migration{.name = (label),                                                            \
                        .up = bytes(kelva_migration_##i##_up, kelva_migration_##i##_up_size),       \
                        .down = bytes(kelva_migration_##i##_down, kelva_migration_##i##_down_size), \
                        .run_in_transaction = true});
#include "pellum_migrations.inc"
#undef KELVA_MIGRATION
    // Versions are compared as text, which gives date order because they are digit strings of
    // equal length.
    std::sort(v.begin(), v.end(), [](const Migration& a, const Migration& b) {
      return migration_version(a.name) < migration_version(b.name);
    });
    return v;
  }();
  return all;
}

constexpr const char kTarget[] = "pellum::db::migrations";

std::string create_table_sql() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS `{}` (\n"
      "    `version` VARCHAR(50) PRIMARY KEY NOT NULL,\n"
      "    `run_on` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
      ")",
      kMigrationsTable);
}

// The detailed form of a migration failure: the kind with its fields, one per line.
base::Error migration_error(std::string_view version, const base::Error& cause) {
  // Doubled braces are fmt's escape for a literal brace.
  std::string detail = fmt::format(
      "MigrationError {{\n"
      "    version: \"{}\",\n"
      "    error: DatabaseError {{\n"
      "        code: {},\n"
      "        message: \"{}\",\n"
      "    }},\n"
      "}}",
      version, sqlite::error_code(cause), cause.message());
  return base::Error(base::ErrorKind::Database, cause.message()).context(std::move(detail));
}

base::Result<bool> is_recorded(sqlite::Connection& conn, const std::string& version) {
  auto st = TRY(conn.prepare_cached(
      fmt::format("SELECT `{0}`.`version` FROM `{0}` WHERE (`{0}`.`version` = ?) LIMIT ?", kMigrationsTable)));
  // The LIMIT is a bound parameter too, hence the second value.
  TRY(st.bind_all({version, int64_t{1}}));
  bool found = TRY(st.step());
  // Ends the read before the migration's script runs on the same connection; the cached statement
  // would otherwise stay open on its row.
  st.reset();
  return found;
}

}  // namespace

std::span<const Migration> embedded_migrations() { return table(); }

// Takes the part before the first underscore and drops its dashes:
// "2026-08-15-000001_user_db_init" gives "20260815000001". A name without an underscore is used
// whole.
std::string migration_version(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, name.find('_'))) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

base::Result<std::vector<std::string>> applied_migration_versions(sqlite::Connection& conn) {
  auto st = TRY(conn.prepare_cached(
      fmt::format("SELECT `{0}`.`version` FROM `{0}` ORDER BY `{0}`.`version` DESC", kMigrationsTable)));
  std::vector<std::string> out;
  while (TRY(st.step())) out.emplace_back(st.column_text(0));
  return out;
}

base::Result<std::vector<std::string>> run_pending_migrations(sqlite::Connection& conn,
                                                              std::span<const Migration> migrations) {
  TRY(conn.execute_batch(create_table_sql()));
  // A first selection, made without the write lock. It can be out of date by the time a
  // migration's turn comes, so each one is checked again inside its transaction.
  auto recorded = TRY(applied_migration_versions(conn));
  std::vector<const Migration*> pending;
  for (const auto& m : migrations) {
    if (std::find(recorded.begin(), recorded.end(), migration_version(m.name)) == recorded.end()) {
      pending.push_back(&m);
    }
  }
  std::sort(pending.begin(), pending.end(), [](const Migration* a, const Migration* b) {
    return migration_version(a->name) < migration_version(b->name);
  });

  std::vector<std::string> applied;
  for (const Migration* m : pending) {
    const std::string version = migration_version(m->name);
    // The write lock is taken before the re-read: another process that applied this
    // migration meanwhile has committed, and its row is seen here.
    auto ran = sqlite::run_in_transaction(
        conn,
        [&](sqlite::Connection& c) -> base::Result<bool> {
          if (TRY(is_recorded(c, version))) return false;
          TRY(c.execute_batch(m->up));
          // The row is written in the same transaction as the script, so a version is recorded
          // exactly when its changes are committed.
          TRY(sql::execute(c, statements::record_migration(version)));
          return true;
        },
        sqlite::TxMode::Immediate);
    if (!ran) return std::unexpected(migration_error(version, ran.error()));
    // False means the version was already recorded when the lock was taken; it is left out of the
    // returned list, which names only what this call applied.
    if (*ran) {
      base::log::info(kTarget, "applied migration {}", m->name);
      applied.push_back(version);
    }
  }
  return applied;
}

}  // namespace pellum::db
