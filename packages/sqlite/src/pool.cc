/*
 * Keeps up to max_size SQLite connections open and lends them out. Pool::build opens the first
 * ones in parallel and starts a worker thread; Pool::get takes an idle one, and the
 * PooledConnection gives it back through put_back when it goes. Closing a pooled connection lowers
 * `total`, and the worker opens replacements until the count is full again. Borrowers wait on
 * `available`, the worker on `wake`, both with `mu`.
 */
#include "sqlite/pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/thread.h"

namespace sqlite {

using Clock = std::chrono::steady_clock;

namespace detail {

// `created` stays fixed and bounds the lifetime; `last_used` is renewed at each return and bounds
// the idle time.
struct PoolEntry {
  Connection conn;
  Clock::time_point created;
  Clock::time_point last_used;
};

// Shared by the pool and its borrowed connections, so that one returned after the pool has gone
// still finds the mutex and the `stopping` flag.
struct PoolState {
  PoolOptions opts;
  ConnectionFactory factory;

  mutable base::Mutex mu;
  base::CondVar available;  // an idle connection appeared, or the pool stops
  base::CondVar wake;       // work for the worker
  std::deque<std::unique_ptr<PoolEntry>> idle GUARDED_BY(mu);
  // Also counts a slot the worker has reserved for an open still under way.
  size_t total GUARDED_BY(mu) = 0;  // existing connections, idle or borrowed
  std::optional<base::Error> last_error GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  base::Thread worker;

  // Called without `mu`, since an open can be slow.
  Result<std::unique_ptr<PoolEntry>> open_entry() {
    auto c = factory();
    if (!c) return std::unexpected(std::move(c).error());
    auto now = Clock::now();
    return std::make_unique<PoolEntry>(PoolEntry{.conn = std::move(*c), .created = now, .last_used = now});
  }

  void add_idle(std::unique_ptr<PoolEntry> e) REQUIRES(mu) {
    idle.push_back(std::move(e));
    available.notify_one();
  }

  // Takes a connection back, or closes it when the pool is stopping, its lifetime is over or the
  // rollback left the transaction open.
  void put_back(std::unique_ptr<PoolEntry> e) {
    // A borrower that left a transaction open must not hand it to the next one.
    if (e->conn.in_transaction()) (void)e->conn.execute_batch("ROLLBACK");
    auto now = Clock::now();
    // Declared outside the lock's scope, so the connection closes after the mutex is released.
    std::unique_ptr<PoolEntry> drop;
    {
      base::MutexLock lock(mu);
      if (stopping || now - e->created >= opts.max_lifetime || e->conn.in_transaction()) {
        drop = std::move(e);
        --total;
        wake.notify_one();
      } else {
        e->last_used = now;
        add_idle(std::move(e));
      }
    }
  }

  // Gives up the slot of a connection the caller has already closed, and wakes the worker to
  // refill it.
  void discard_one() {
    base::MutexLock lock(mu);
    --total;
    wake.notify_one();
  }

  // Closes idle connections past their idle timeout or lifetime.
  void reap() {
    // Closes the expired connections after the lock is released.
    std::vector<std::unique_ptr<PoolEntry>> drop;
    {
      base::MutexLock lock(mu);
      auto now = Clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - (*it)->last_used >= opts.idle_timeout || now - (*it)->created >= opts.max_lifetime) {
          drop.push_back(std::move(*it));
          it = idle.erase(it);
          --total;
        } else {
          ++it;
        }
      }
    }
  }

  // Keeps the pool at max_size: opens replacements, retrying failures after a pause
  // that doubles up to 5 s, and reaps expired connections every reaper_interval.
  void run_worker() {
    auto next_reap = Clock::now() + opts.reaper_interval;
    // The earliest time there is, so the first attempt need not wait.
    auto retry_at = Clock::time_point::min();
    std::chrono::milliseconds backoff{200};
    base::MutexLock lock(mu);
    while (!stopping) {
      auto now = Clock::now();
      if (total < opts.max_size && now >= retry_at) {
        ++total;  // reserve the slot while opening
        lock.unlock();
        auto e = open_entry();
        lock.lock();
        // The pool may have stopped while the lock was released; the new connection is then
        // dropped and its slot given back.
        if (e && !stopping) {
          backoff = std::chrono::milliseconds{200};
          add_idle(std::move(*e));
        } else {
          --total;
          if (!e) {
            base::log::error("sqlite::pool", "connection error: {}", e.error().chain());
            last_error = std::move(e).error();
            retry_at = Clock::now() + backoff;
            // Successive failures pause 200, 400, 800, 1600, 3200 and then 5000 ms; a success
            // starts again at 200.
            backoff = std::min(backoff * 2, std::chrono::milliseconds{5000});
          }
        }
        continue;
      }
      if (now >= next_reap) {
        lock.unlock();
        reap();
        lock.lock();
        next_reap = Clock::now() + opts.reaper_interval;
        continue;
      }
      auto until = next_reap;
      // A missing connection brings the wake-up forward to the retry. An earlier notification does
      // no more than run the loop's checks again.
      if (total < opts.max_size) until = std::min(until, retry_at);
      wake.wait_until(lock, until);
    }
  }

  base::Error timeout_error() const REQUIRES(mu) {
    std::string msg = "timed out waiting for connection";
    if (last_error) msg += ": " + last_error->message();
    return base::Error(base::ErrorKind::Timeout, std::move(msg));
  }
};

// SQLite's own refusal of the file (no database, a wrong key, no access, …) does not
// pass with time; a busy or locked file, or a failure of some other kind, may.
bool is_transient(const base::Error& e) {
  // An error without an SQLite code did not come from SQLite, so it counts as passing.
  if (!e.find<SqliteCode>()) return true;
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
  // 0xff = 5, SQLITE_BUSY.
  const int primary = error_code(e) & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace detail

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> state, std::unique_ptr<detail::PoolEntry> entry)
    : state_(std::move(state)), entry_(std::move(entry)), conn_(entry_ ? &entry_->conn : nullptr) {}

// Wraps a connection the pool does not own: without an entry nothing is returned at the end, and
// `conn` must outlive the wrapper.
PooledConnection PooledConnection::lent(Connection& conn) {
  PooledConnection held(nullptr, nullptr);
  held.conn_ = &conn;
  return held;
}

PooledConnection::PooledConnection(PooledConnection&& o) noexcept
    : state_(std::move(o.state_)), entry_(std::move(o.entry_)), conn_(o.conn_) {
  // A raw pointer is not cleared by moving it, unlike the two members above.
  o.conn_ = nullptr;
}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    // The held connection goes back before state_ is replaced, because it belongs to the old
    // state.
    if (entry_) state_->put_back(std::move(entry_));
    state_ = std::move(o.state_);
    entry_ = std::move(o.entry_);
    conn_ = o.conn_;
    o.conn_ = nullptr;
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  if (entry_) state_->put_back(std::move(entry_));
}

Pool::Pool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}

// The worker is joined before the idle connections are taken, so it cannot add another afterwards.
// Borrowed ones stay in `total` until put_back sees `stopping` and closes them.
Pool::~Pool() {
  {
    base::MutexLock lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->available.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
  std::deque<std::unique_ptr<detail::PoolEntry>> drop;
  {
    base::MutexLock lock(state_->mu);
    drop.swap(state_->idle);
    state_->total -= drop.size();
  }
}

// Succeeds only once max_size connections are idle; a zero size aborts the process.
Result<std::shared_ptr<Pool>> Pool::build(PoolOptions options, ConnectionFactory factory) {
  if (options.max_size == 0) {
    std::fputs("max_size must be positive\n", stderr);
    std::abort();
  }
  auto state = std::make_shared<detail::PoolState>();
  state->opts = options;
  state->factory = std::move(factory);
  const auto deadline = Clock::now() + options.connection_timeout;

  // The first connections are opened in parallel: each keyed open costs key
  // derivations that dominate the start-up time.
  {
    std::vector<Result<std::unique_ptr<detail::PoolEntry>>> results;
    std::vector<base::Thread> openers;  // after `results`: joined before it goes
    openers.reserve(options.max_size);
    results.reserve(options.max_size);
    for (size_t i = 0; i < options.max_size; ++i) {
      // Every slot exists before a thread starts, so each opener writes its own element without a
      // lock and the vector never moves.
      results.emplace_back(std::unexpected(base::Error(base::ErrorKind::Other, "not opened")));
    }
    for (size_t i = 0; i < options.max_size; ++i) {
      openers.emplace_back("sqlite-open", options.open_priority, [&, i] { results[i] = state->open_entry(); });
    }
    for (auto& t : openers) t.join();
    base::MutexLock lock(state->mu);
    for (auto& r : results) {
      if (r) {
        state->idle.push_back(std::move(*r));
        ++state->total;
      } else {
        base::log::error("sqlite::pool", "connection error: {}", r.error().chain());
        state->last_error = std::move(r).error();
        // Waiting would not help here, so this returns before a worker exists. After a transient
        // failure the worker retries until the deadline.
        if (!detail::is_transient(*state->last_error)) return std::unexpected(*state->last_error);
      }
    }
  }
  // Made before the worker starts, so that a return on timeout runs ~Pool, which stops and joins
  // it.
  auto pool = std::shared_ptr<Pool>(new Pool(state));
  state->worker = base::Thread("sqlite-pool", [s = state.get()] { s->run_worker(); });

  base::MutexLock lock(state->mu);
  while (state->idle.size() < options.max_size) {
    // The size is checked again after a timeout, as the last connection may have arrived at that
    // moment.
    if (state->available.wait_until(lock, deadline) == std::cv_status::timeout &&
        state->idle.size() < options.max_size) {
      auto e = state->timeout_error();
      lock.unlock();
      return std::unexpected(std::move(e));
    }
  }
  return pool;
}

// One deadline covers the whole call, so replacing broken connections does not extend the wait for
// another.
Result<PooledConnection> Pool::get() {
  const auto deadline = Clock::now() + state_->opts.connection_timeout;
  while (true) {
    std::unique_ptr<detail::PoolEntry> entry;
    {
      base::MutexLock lock(state_->mu);
      while (state_->idle.empty()) {
        if (state_->available.wait_until(lock, deadline) == std::cv_status::timeout && state_->idle.empty()) {
          return std::unexpected(state_->timeout_error());
        }
      }
      // The latest returned is lent first, which lets surplus connections at the front reach their
      // idle timeout.
      entry = std::move(state_->idle.back());
      state_->idle.pop_back();
    }
    // The check on checkout: a connection that cannot run a trivial query is
    // replaced, and the caller waits for another.
    std::string why;
    {
      auto st = entry->conn.prepare_cached("SELECT 1");
      if (!st) {
        why = st.error().message();
      } else if (auto r = st->step(); !r) {
        why = r.error().message();
      }
    }
    if (why.empty()) return PooledConnection(state_, std::move(entry));
    base::log::warn("sqlite::pool", "discarding a broken connection: {}", why);
    // Closed before its slot is freed, so the replacement is opened only after this one has gone.
    entry.reset();
    state_->discard_one();
  }
}

size_t Pool::max_size() const { return state_->opts.max_size; }

size_t Pool::size() const {
  base::MutexLock lock(state_->mu);
  return state_->total;
}

size_t Pool::idle() const {
  base::MutexLock lock(state_->mu);
  return state_->idle.size();
}

}  // namespace sqlite
