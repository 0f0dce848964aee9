#include <atomic>
#include <memory>

#include "base/log.h"
#include "pellum/db/migrations.h"
#include "pellum/db/pool.h"
#include "sqlite/setup.h"

namespace pellum::db {

Result<std::shared_ptr<sqlite::Pool>> build_pool(const std::string& user_db, const std::string& dictionary_db,
                                                 size_t max_size) {
  sqlite::PoolOptions options;
  options.max_size = max_size;
  sqlite::ConnectionOptions conn_options{dictionary_db};
  // The connections of a larger pool are opened at once, each keying the same two
  // files: the keys are derived once, beforehand, instead of twice per connection.
  // They serve the build only; connections the pool opens later derive their own.
  using Keys = std::shared_ptr<const sqlite::DerivedKeys>;
  auto keys = std::make_shared<std::atomic<Keys>>();
  if (max_size > 1) {
    if (auto derived = sqlite::derive_keys(user_db, dictionary_db)) {
      keys->store(std::make_shared<const sqlite::DerivedKeys>(std::move(*derived)));
    }
  }
  auto pool = sqlite::Pool::build(options, [user_db, conn_options, keys]() -> Result<sqlite::Connection> {
    if (const Keys k = keys->load()) {
      auto conn = sqlite::Connection::open(user_db);
      if (conn && sqlite::customize_connection(conn_options, *conn, *k)) return conn;
    }
    auto conn = TRY(sqlite::Connection::open(user_db));
    TRY(sqlite::customize_connection(conn_options, conn));
    return conn;
  });
  keys->store(nullptr);
  return pool;
}

Result<PellumPool> init_user_database(const std::string& user_db, const std::string& dictionary_db, size_t max_size,
                                      AttachDictionary attach) {
  auto pool = TRY(build_pool(user_db, dictionary_db, max_size));
  {
    auto conn = TRY(pool->get());
    TRY(run_pending_migrations(*conn));
  }  // the connection goes back before the dictionary check borrows one
  PellumPool shared(std::move(pool));
  TRY(attach(shared));
  return shared;
}

Result<PellumPool> open_user_database(const std::filesystem::path& data_dir, size_t max_size, AttachDictionary attach) {
  return init_user_database((data_dir / kUserDatabaseFile).string(), (data_dir / kDictionaryDatabaseFile).string(),
                            max_size, attach);
}

}  // namespace pellum::db
