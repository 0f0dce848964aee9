#include <memory>

#include "base/log.h"
#include "pellum/db/migrations.h"
#include "pellum/db/pool.h"
#include "sqlite/setup.h"

namespace pellum::db {

Result<std::shared_ptr<sqlite::Pool>> build_pool(const std::string& user_db, const std::string& dictionary_db,
                                                 size_t max_size, base::Priority open_priority) {
  sqlite::PoolOptions options;
  options.max_size = max_size;
  options.open_priority = open_priority;
  sqlite::ConnectionOptions conn_options{dictionary_db};
  // Every connection keys the same two files: their keys are derived once, by the
  // build's first connection, side by side (the others wait for those derivations
  // rather than repeat them), and each connection (those of the build and those the
  // pool opens later) is keyed with them instead of deriving twice. The derivations
  // thus run on the build's opening threads, at their priority.
  auto pool = sqlite::Pool::build(options, [user_db, conn_options]() -> Result<sqlite::Connection> {
    if (const auto keys = sqlite::derive_keys(user_db, conn_options.dictionary_url)) {
      auto conn = sqlite::Connection::open(user_db);
      if (conn && sqlite::customize_connection(conn_options, *conn, *keys)) return conn;
    }
    auto conn = TRY(sqlite::Connection::open(user_db));
    TRY(sqlite::customize_connection(conn_options, conn));
    return conn;
  });
  return pool;
}

Result<PellumPool> init_user_database(const std::string& user_db, const std::string& dictionary_db, size_t max_size,
                                      AttachDictionary attach, base::Priority open_priority) {
  auto pool = TRY(build_pool(user_db, dictionary_db, max_size, open_priority));
  {
    auto conn = TRY(pool->get());
    TRY(run_pending_migrations(*conn));
  }  // the connection goes back before the dictionary check borrows one
  PellumPool shared(std::move(pool));
  TRY(attach(shared));
  return shared;
}

Result<PellumPool> open_user_database(const std::filesystem::path& data_dir, size_t max_size, AttachDictionary attach,
                                      base::Priority open_priority) {
  return init_user_database((data_dir / kUserDatabaseFile).string(), (data_dir / kDictionaryDatabaseFile).string(),
                            max_size, attach, open_priority);
}

}  // namespace pellum::db
