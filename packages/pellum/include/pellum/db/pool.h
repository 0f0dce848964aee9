// The shared pool of the user database, and how every mode opens it.
//
// Every pooled connection is keyed, has dictionary.db attached as schema `dict`,
// WAL on both, a 3000 ms busy timeout and foreign keys on. Pooled operations borrow
// one connection for their run and give it back at once:
//
//   auto conn = TRY(pool.get());   // waits up to 30 s
//   ... conn->prepare_cached(...) ...
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "sqlite/pool.h"

namespace pellum::db {

using base::Result;

// A reference-counted handle to the connection pool; copies refer to the same pool,
// which lives until the last copy is dropped.
class PellumPool {
 public:
  explicit PellumPool(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

  // Borrows a connection, waiting at most the pool's connection timeout; fails
  // with the pool's error ("timed out waiting for connection…").
  Result<sqlite::PooledConnection> get() const {
    if (joined_) return sqlite::PooledConnection::lent(*joined_);
    return pool_->get();
  }

  // A handle whose get() lends `conn`, a connection the caller has borrowed from this
  // pool (usually with a transaction open), instead of taking another: the pooled
  // operations run with it join that transaction. For the borrowing thread only, and
  // only while it keeps `conn`.
  PellumPool joined(sqlite::Connection& conn) const {
    PellumPool handle(pool_);
    handle.joined_ = &conn;
    return handle;
  }

  sqlite::Pool& pool() const { return *pool_; }
  size_t max_size() const { return pool_->max_size(); }

 private:
  std::shared_ptr<sqlite::Pool> pool_;
  sqlite::Connection* joined_ = nullptr;
};

// File names in the data directory.
inline constexpr const char kUserDatabaseFile[] = "user.db";
inline constexpr const char kDictionaryDatabaseFile[] = "dictionary.db";

// Builds a pool of max_size connections (at least 1) on user_db, each set up with
// sqlite::customize_connection attaching dictionary_db. Waits until all exist. The
// build's connections (and their key derivations) open on threads at `open_priority`
// (sqlite::PoolOptions::open_priority); the pool's worker keeps the caller's.
Result<std::shared_ptr<sqlite::Pool>> build_pool(const std::string& user_db, const std::string& dictionary_db,
                                                 size_t max_size,
                                                 base::Priority open_priority = base::Priority::inherited());

// The step of the open that brings the attached `dict` into a known state, once the
// user schema is current. The dictionary storage provides it (dict::attach_dictionary);
// this layer only calls it.
using AttachDictionary = Result<void> (*)(const PellumPool& pool);

// user.db and dictionary.db in data_dir: build the pool, run the pending
// migrations on one connection, give it back, then call `attach`.
// GUI: 4 connections; sync agent and sync once: 1. `open_priority` as for build_pool.
Result<PellumPool> open_user_database(const std::filesystem::path& data_dir, size_t max_size, AttachDictionary attach,
                                      base::Priority open_priority = base::Priority::inherited());
Result<PellumPool> init_user_database(const std::string& user_db, const std::string& dictionary_db, size_t max_size,
                                      AttachDictionary attach,
                                      base::Priority open_priority = base::Priority::inherited());

}  // namespace pellum::db
