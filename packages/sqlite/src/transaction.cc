#include "sqlite/transaction.h"

#include <fmt/format.h>

namespace sqlite {

namespace {

std::string savepoint_name(int depth) { return fmt::format("kelva_sp_{}", depth); }

// The outermost statements are kept prepared: every read begins and ends with them.
Result<void> run_kept(Connection& conn, std::string_view sql) {
  auto r = conn.execute(sql);
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, TxMode mode) {
  if (!conn.in_transaction()) {
    auto r = run_kept(conn, mode == TxMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!r) return std::unexpected(std::move(r).error());
    return Transaction(&conn, 0);
  }
  // Nested: a savepoint. SQLite resolves a repeated name to the innermost savepoint,
  // so the numbers only keep the names distinct for readability.
  static thread_local int counter = 0;
  int depth = ++counter;
  auto r = conn.execute_batch("SAVEPOINT " + savepoint_name(depth));
  if (!r) return std::unexpected(std::move(r).error());
  return Transaction(&conn, depth);
}

Transaction::Transaction(Transaction&& o) noexcept : conn_(o.conn_), depth_(o.depth_), done_(o.done_) {
  o.done_ = true;
}

Transaction::~Transaction() {
  if (!done_) (void)rollback();
}

Result<void> Transaction::commit() {
  auto c = depth_ == 0 ? run_kept(*conn_, "COMMIT") : conn_->execute_batch("RELEASE " + savepoint_name(depth_));
  if (c) {
    done_ = true;
    return {};
  }
  // A refused COMMIT (a deferred constraint, a busy database) leaves the transaction
  // open: roll it back, so the connection's next transaction does not silently nest
  // inside this one and its changes are not committed later by someone else.
  auto rb = rollback();
  if (!rb) {
    return base::fail(rb.error().kind(),
                      "Transaction rollback failed: {} (rollback attempted because of failure to commit: {})",
                      rb.error().message(), c.error().message());
  }
  return c;
}

Result<void> Transaction::rollback() {
  done_ = true;
  if (depth_ == 0) {
    // After some errors (SQLITE_FULL, IOERR, BUSY, NOMEM) SQLite has already rolled
    // the transaction back; a second ROLLBACK would then fail for nothing.
    if (!conn_->in_transaction()) return {};
    return run_kept(*conn_, "ROLLBACK");
  }
  std::string name = savepoint_name(depth_);
  auto r = conn_->execute_batch("ROLLBACK TO " + name);
  if (!r) return r;
  return conn_->execute_batch("RELEASE " + name);
}

}  // namespace sqlite
