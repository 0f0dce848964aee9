// RAII transactions: rolled back unless committed.
//
//   auto tx = TRY(sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
//   TRY(conn.execute(...));
//   TRY(tx.commit());
//
// At the outermost level begin() issues BEGIN (DEFERRED) or BEGIN IMMEDIATE; inside a
// transaction it opens a savepoint instead (the mode then has no effect). Use
// Immediate for read-then-write sequences that two processes may run at once: the
// write lock is taken up front, so the reads see the latest committed state and the
// later write cannot fail with a busy snapshot.
#pragma once

#include <type_traits>
#include <utility>

#include "base/error.h"
#include "sqlite/connection.h"

namespace sqlite {

enum class TxMode { Deferred, Immediate };

class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, TxMode mode = TxMode::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();  // rolls back when neither committed nor rolled back

  Result<void> commit();
  Result<void> rollback();

 private:
  Transaction(Connection* conn, int depth) : conn_(conn), depth_(depth) {}
  Connection* conn_;
  int depth_;  // 0: BEGIN … COMMIT; n > 0: savepoint number n
  bool done_ = false;
};

// Runs body(conn) in a transaction: committed when the body succeeds; rolled back
// when it fails, returning the body's error (or the rollback's, when that fails).
template <typename F>
auto run_in_transaction(Connection& conn, F&& body, TxMode mode = TxMode::Deferred)
    -> std::invoke_result_t<F, Connection&> {
  auto tx = Transaction::begin(conn, mode);
  if (!tx) return std::unexpected(std::move(tx).error());
  auto r = std::forward<F>(body)(conn);
  if (!r) {
    auto rb = tx->rollback();
    if (!rb) return std::unexpected(std::move(rb).error());
    return r;
  }
  auto c = tx->commit();
  if (!c) return std::unexpected(std::move(c).error());
  return r;
}

}  // namespace sqlite
