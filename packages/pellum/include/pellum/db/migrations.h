// The user database migrations, embedded from packages/pellum/migrations/.
//
// A migration's version is its name up to the first '_' with the '-' removed
// ("2026-08-15-000001_user_db_init" → "20260815000001"). Applied versions are
// recorded in the bookkeeping table kMigrationsTable. Each pending migration runs in
// its own BEGIN IMMEDIATE transaction that first re-reads whether it is recorded, so
// two processes opening a fresh database at once both succeed: the second waits
// for the first's transaction and then finds the version recorded.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sqlite/connection.h"

namespace pellum::db {

inline constexpr const char kMigrationsTable[] = "__kelva_schema_migrations";

struct Migration {
  std::string_view name;
  std::string_view up;
  std::string_view down;  // kept with the migration; never run
  bool run_in_transaction = true;
};

// All embedded migrations in version order.
std::span<const Migration> embedded_migrations();

// "2026-08-15-000001_user_db_init" → "20260815000001".
std::string migration_version(std::string_view name);

// Creates the bookkeeping table when missing and applies the pending migrations of
// `migrations` in version order. Returns the versions applied now. Versions recorded
// but unknown here (a newer build's) are left alone. A failing migration is rolled
// back, and no later one runs; the error's message names the version and carries
// the database's error.
base::Result<std::vector<std::string>> run_pending_migrations(
    sqlite::Connection& conn, std::span<const Migration> migrations = embedded_migrations());

// The recorded versions, newest first.
base::Result<std::vector<std::string>> applied_migration_versions(sqlite::Connection& conn);

}  // namespace pellum::db
