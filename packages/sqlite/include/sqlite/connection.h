// SQLite connections and statements, with the SQLite header kept out of view.
//
//   auto conn = TRY(sqlite::Connection::open(path));
//   auto st = TRY(conn.prepare_cached("SELECT `settings`.`value` FROM `settings` WHERE ..."));
//   TRY(st.bind_all({key, int64_t{1}}));
//   while (TRY(st.step())) use(st.column_text(0));
//
// Contract:
// - A Connection is used by one thread at a time; it may move between threads.
// - Statements must not outlive the connection that prepared them.
// - Every error is ErrorKind::Database with SQLite's own message as its text and a
//   SqliteCode payload holding the extended result code.
// - Values are always bound; no caller splices outside text into SQL.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

using base::Result;

// Payload of every database error: SQLite's extended result code.
struct SqliteCode {
  int extended = 0;
  int primary() const { return extended & 0xff; }
};

// Primary result codes callers test for.
inline constexpr int kBusy = 5;
inline constexpr int kConstraint = 19;

// The extended code of a database error, 0 when the error carries none.
int error_code(const base::Error& e);

struct Blob {
  std::vector<uint8_t> bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

// A value bound to a statement. Booleans are bound as the integers 1 and 0 by the
// callers; there is no separate boolean kind.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

enum class Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

class Connection;
class StatementCache;
struct CachedStatement;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // A statement from the cache goes back to it (reset, bindings cleared).
  ~Statement();

  // 1-based index, as SQLite counts parameters.
  Result<void> bind(int index, const Value& value);
  Result<void> bind_null(int index);
  Result<void> bind_int64(int index, int64_t v);
  Result<void> bind_double(int index, double v);
  Result<void> bind_text(int index, std::string_view v);
  // Binds without copying: the bytes must stay valid until the statement is reset.
  Result<void> bind_text_static(int index, std::string_view v);
  Result<void> bind_blob(int index, std::span<const uint8_t> v);
  // Binds values[0] to ?1, values[1] to ?2, …
  Result<void> bind_all(std::span<const Value> values);
  Result<void> bind_all(std::initializer_list<Value> values) {
    return bind_all(std::span<const Value>(values.begin(), values.size()));
  }
  int parameter_count() const;

  // Steps once: true when a row is available, false when the statement is done (it
  // is then reset, ready for new bindings).
  Result<bool> step();
  // Steps to the end, ignoring rows; returns the number of rows changed.
  Result<int64_t> execute();
  // Rewinds the statement (bindings stay).
  void reset();
  void clear_bindings();

  // Row access; valid after step() returned true, until the next step or reset.
  int column_count() const;
  // The result column's name as SQLite reports it ("" when none).
  std::string column_name(int i) const;
  std::optional<int> column_index(std::string_view name) const;
  Type column_type(int i) const;
  bool column_is_null(int i) const { return column_type(i) == Type::Null; }
  int64_t column_int64(int i) const;
  double column_double(int i) const;
  // The column as text (SQLite converts numbers); empty for NULL.
  std::string_view column_text(int i) const;
  // The same, or nothing for NULL, and the number or nothing for NULL: each in one
  // look-up of the column, for readers of many columns (without the connection's lock:
  // as every Statement, for one thread at a time).
  std::optional<std::string_view> column_text_or_null(int i) const;
  std::optional<double> column_double_or_null(int i) const;
  std::span<const uint8_t> column_blob(int i) const;
  // The column as a Value of its storage class.
  Value column_value(int i) const;

  std::string_view sql() const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache, CachedStatement* entry);
  base::Error error(int rc) const;
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;   // null: finalized on destruction
  CachedStatement* entry_ = nullptr;  // its place in the cache, when cached
};

class Connection {
 public:
  // Opens (creating when missing) a database file read-write. Nothing else is set;
  // keying and pragmas are the business of sqlite/setup.h. A failure names the file:
  // "{path}: unable to open database file".
  static Result<Connection> open(const std::string& path);
  // The same through the named VFS (registered beforehand).
  static Result<Connection> open(const std::string& path, const char* vfs);
  static Result<Connection> open_in_memory();

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements separated by semicolons; result rows are discarded.
  Result<void> execute_batch(std::string_view sql);
  // Prepares one statement and runs it to the end with the values bound; returns
  // the number of rows changed.
  Result<int64_t> execute(std::string_view sql, std::span<const Value> values = {});
  Result<int64_t> execute(std::string_view sql, std::initializer_list<Value> values) {
    return execute(sql, std::span<const Value>(values.begin(), values.size()));
  }

  // A fresh statement, finalized when dropped.
  Result<Statement> prepare(std::string_view sql);
  // A statement from this connection's cache of prepared statements (keyed by the
  // SQL text); it goes back to the cache when dropped. Use for statements of fixed
  // text; statements whose text varies with their values use prepare().
  Result<Statement> prepare_cached(std::string_view sql);
  size_t cached_statement_count() const;

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // True inside an explicit transaction.
  bool in_transaction() const;
  // Makes the statements running on this connection fail as interrupted soon; safe to
  // call from another thread while the connection is open.
  void interrupt() const;
  std::string path(std::string_view schema = "main") const;
  // A number no other connection of this process has had, kept through moves.
  uint64_t id() const { return id_; }

  // Applies a SQLCipher key to a schema with sqlite3_key_v2 (prefer sqlite/setup.h).
  Result<void> key(std::string_view schema, std::string_view key);

  sqlite3* raw() const { return db_; }

 private:
  Connection(sqlite3* db);
  base::Error error(int rc) const;
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  uint64_t id_ = 0;
};

// The database error for result code rc on db (its message and extended code).
base::Error database_error(sqlite3* db, int rc);

}  // namespace sqlite
