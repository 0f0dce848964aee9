// A fixed-size pool of connections.
//
// The pool keeps max_size connections open: all are created at build time (in
// parallel, since each keyed open costs key derivations), and a connection that is
// idle too long, older than its lifetime, or fails the check on checkout is closed
// and replaced from the pool's own worker thread ("sqlite-pool"). A checkout waits up
// to connection_timeout for a free connection.
//
//   auto pool = TRY(sqlite::Pool::build(opts, [] { return make_connection(); }));
//   auto conn = TRY(pool->get());
//   TRY(conn->execute("..."));
//   // conn returns to the pool when it goes out of scope
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/thread.h"
#include "sqlite/connection.h"

namespace sqlite {

struct PoolOptions {
  size_t max_size = 1;  // at least 1
  std::chrono::milliseconds connection_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds reaper_interval{30'000};
  // The priority of the build's own opening threads (base::Priority says against
  // what). The worker, which opens the replacements later, keeps the building
  // thread's: a thread cannot take a lowered priority back, so the open alone runs
  // lowered.
  base::Priority open_priority = base::Priority::inherited();
};

using ConnectionFactory = std::function<Result<Connection>()>;

class Pool;
namespace detail {
struct PoolState;
struct PoolEntry;
}  // namespace detail

// A borrowed connection; goes back to the pool when destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  Connection& get() const { return *conn_; }

  PooledConnection(std::shared_ptr<detail::PoolState> state, std::unique_ptr<detail::PoolEntry> entry);
  // A second hold on a connection someone already borrowed: destroying it gives
  // nothing back. Valid while that borrower keeps the connection.
  static PooledConnection lent(Connection& conn);

 private:
  std::shared_ptr<detail::PoolState> state_;
  std::unique_ptr<detail::PoolEntry> entry_;
  Connection* conn_ = nullptr;  // owned by entry_
};

class Pool {
 public:
  // Builds the pool and waits, up to connection_timeout, until all max_size
  // connections exist; otherwise fails with "timed out waiting for connection"
  // followed by the last connection error. A first open that SQLite refuses for good
  // (its error carries a SqliteCode other than busy or locked: a file that is no
  // database, a wrong key) fails the build at once with that error. A max_size of 0 stops the process with
  // "max_size must be positive".
  static Result<std::shared_ptr<Pool>> build(PoolOptions options, ConnectionFactory factory);

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Waits up to connection_timeout; fails with "timed out waiting for connection"
  // (and ": " and the last connection error, when there is one).
  Result<PooledConnection> get();

  size_t max_size() const;
  // Connections that exist now (idle and borrowed).
  size_t size() const;
  size_t idle() const;

  explicit Pool(std::shared_ptr<detail::PoolState> state);

 private:
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace sqlite
