#include "base/log.h"
#include "pellum/db/migrations.h"
#include "pellum/db/pool.h"
#include "sqlite/setup.h"

namespace pellum::db {

Result<std::shared_ptr<sqlite::Pool>> build_pool(const std::string& user_db,
                                                 const std::string& dictionary_db,
                                                 size_t max_size) {
  sqlite::PoolOptions options;
  options.max_size = max_size;
  sqlite::ConnectionOptions conn_options{dictionary_db};
  return sqlite::Pool::build(options, [user_db, conn_options]() -> Result<sqlite::Connection> {
    auto conn = TRY(sqlite::Connection::open(user_db));
    TRY(sqlite::customize_connection(conn_options, conn));
    return conn;
  });
}

Result<PellumPool> init_user_database(const std::string& user_db, const std::string& dictionary_db,
                                      size_t max_size, AttachDictionary attach) {
  auto pool = TRY(build_pool(user_db, dictionary_db, max_size));
  {
    auto conn = TRY(pool->get());
    TRY(run_pending_migrations(*conn));
  }  // the connection goes back before the dictionary check borrows one
  PellumPool shared(std::move(pool));
  TRY(attach(shared));
  return shared;
}

Result<PellumPool> open_user_database(const std::filesystem::path& data_dir, size_t max_size,
                                      AttachDictionary attach) {
  return init_user_database((data_dir / kUserDatabaseFile).string(),
                            (data_dir / kDictionaryDatabaseFile).string(), max_size, attach);
}

}  // namespace pellum::db
