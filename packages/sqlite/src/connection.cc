#include "sqlite/connection.h"

#include <sqlite3.h>

#include <atomic>
#include <list>
#include <unordered_map>

#include <fmt/format.h>

namespace sqlite {

// A statement of the cache; `taken` while a Statement holds it.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool taken = false;
  std::list<CachedStatement>::iterator self;
};

// Prepared statements of one connection, keyed by SQL text. A statement in use is
// marked taken and stays in place; a second concurrent user of the same text gets a
// fresh statement, finalized when dropped. Looking one up copies no text and allocates
// nothing.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 128;

  ~StatementCache() { clear(); }

  // The cached statement of `sql`, now taken; null when there is none or it is in use.
  CachedStatement* take(std::string_view sql) {
    auto it = map_.find(sql);
    if (it == map_.end() || it->second->taken) return nullptr;
    it->second->taken = true;
    return &*it->second;
  }

  // Keeps a statement just prepared for `sql`, taken; null (and the statement stays
  // the caller's) when the text has one already, which is then in use.
  CachedStatement* add(std::string_view sql, sqlite3_stmt* stmt) {
    if (map_.contains(sql)) return nullptr;
    lru_.push_front(CachedStatement{.sql = std::string(sql), .stmt = stmt, .taken = true, .self = {}});
    CachedStatement& entry = lru_.front();
    entry.self = lru_.begin();
    map_.emplace(entry.sql, entry.self);
    evict();
    return &entry;
  }

  // A taken statement comes back: reset, its bindings cleared, the most recent.
  void put(CachedStatement* entry) {
    sqlite3_reset(entry->stmt);
    sqlite3_clear_bindings(entry->stmt);
    entry->taken = false;
    lru_.splice(lru_.begin(), lru_, entry->self);
    evict();
  }

  void clear() {
    for (auto& entry : lru_) sqlite3_finalize(entry.stmt);
    map_.clear();
    lru_.clear();
  }

  size_t size() const { return lru_.size(); }

 private:
  // Drops the least recent statements not in use beyond the capacity.
  void evict() {
    auto it = lru_.end();
    while (lru_.size() > kCapacity && it != lru_.begin()) {
      --it;
      if (it->taken) continue;
      sqlite3_finalize(it->stmt);
      map_.erase(std::string_view(it->sql));
      it = lru_.erase(it);
    }
  }

  std::list<CachedStatement> lru_;                                                  // front: most recently returned
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> map_;  // keys: the entries' sql
};

base::Error database_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  // errmsg may describe an older call when rc did not come from db's last API call.
  if ((ext & 0xff) != (rc & 0xff)) {
    msg = sqlite3_errstr(rc);
    ext = rc;
  }
  return base::Error(base::ErrorKind::Database, msg ? msg : sqlite3_errstr(rc)).with_payload(SqliteCode{ext});
}

int error_code(const base::Error& e) {
  const SqliteCode* c = e.find<SqliteCode>();
  return c ? c->extended : 0;
}

// --- Statement ---------------------------------------------------------------

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache, CachedStatement* entry)
    : db_(db), stmt_(stmt), cache_(cache), entry_(entry) {}

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), cache_(o.cache_), entry_(o.entry_) {
  o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    db_ = o.db_;
    stmt_ = o.stmt_;
    cache_ = o.cache_;
    entry_ = o.entry_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (cache_) {
    cache_->put(entry_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

base::Error Statement::error(int rc) const { return database_error(db_, rc); }

#define SQLITE_CHECK(call)                                    \
  do {                                                        \
    int rc_ = (call);                                         \
    if (rc_ != SQLITE_OK) return std::unexpected(error(rc_)); \
  } while (0)

Result<void> Statement::bind_null(int index) {
  SQLITE_CHECK(sqlite3_bind_null(stmt_, index));
  return {};
}
Result<void> Statement::bind_int64(int index, int64_t v) {
  SQLITE_CHECK(sqlite3_bind_int64(stmt_, index, v));
  return {};
}
Result<void> Statement::bind_double(int index, double v) {
  SQLITE_CHECK(sqlite3_bind_double(stmt_, index, v));
  return {};
}
Result<void> Statement::bind_text(int index, std::string_view v) {
  SQLITE_CHECK(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return {};
}
Result<void> Statement::bind_text_static(int index, std::string_view v) {
  SQLITE_CHECK(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
  return {};
}
Result<void> Statement::bind_blob(int index, std::span<const uint8_t> v) {
  // A zero-length blob still needs a non-null pointer, or SQLite binds NULL.
  static const uint8_t kEmpty = 0;
  SQLITE_CHECK(sqlite3_bind_blob64(stmt_, index, v.empty() ? &kEmpty : v.data(), v.size(), SQLITE_TRANSIENT));
  return {};
}

Result<void> Statement::bind(int index, const Value& value) {
  struct Visitor {
    Statement* s;
    int i;
    Result<void> operator()(std::nullptr_t) { return s->bind_null(i); }
    Result<void> operator()(int64_t v) { return s->bind_int64(i, v); }
    Result<void> operator()(double v) { return s->bind_double(i, v); }
    Result<void> operator()(const std::string& v) { return s->bind_text(i, v); }
    Result<void> operator()(const Blob& v) { return s->bind_blob(i, v.bytes); }
  };
  return std::visit(Visitor{this, index}, value);
}

Result<void> Statement::bind_all(std::span<const Value> values) {
  for (size_t i = 0; i < values.size(); ++i) {
    auto r = bind(static_cast<int>(i + 1), values[i]);
    if (!r) return r;
  }
  return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    // Reset at once, so that new values can be bound without a reset() call.
    sqlite3_reset(stmt_);
    return false;
  }
  // With the v2 interface the step's own code says what failed; reset so that the
  // statement can be run again.
  base::Error e = error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

Result<int64_t> Statement::execute() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r).error());
    if (!*r) break;
  }
  return sqlite3_changes64(db_);
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

std::optional<int> Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  return std::nullopt;
}

Type Statement::column_type(int i) const { return static_cast<Type>(sqlite3_column_type(stmt_, i)); }
int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }

std::string_view Statement::column_text(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, i))};
}

std::optional<std::string_view> Statement::column_text_or_null(int i) const {
  // One look-up of the column; the value calls that follow are plain reads.
  sqlite3_value* v = sqlite3_column_value(stmt_, i);
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  const unsigned char* p = sqlite3_value_text(v);
  if (!p) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
}

std::optional<double> Statement::column_double_or_null(int i) const {
  sqlite3_value* v = sqlite3_column_value(stmt_, i);
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_double(v);
}

std::span<const uint8_t> Statement::column_blob(int i) const {
  const void* p = sqlite3_column_blob(stmt_, i);
  if (!p) return {};
  return {static_cast<const uint8_t*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, i))};
}

Value Statement::column_value(int i) const {
  switch (column_type(i)) {
    case Type::Integer: return column_int64(i);
    case Type::Real: return column_double(i);
    case Type::Text: return std::string(column_text(i));
    case Type::Blob: {
      auto b = column_blob(i);
      return Blob{std::vector<uint8_t>(b.begin(), b.end())};
    }
    case Type::Null: break;
  }
  return nullptr;
}

std::string_view Statement::sql() const {
  const char* s = sqlite3_sql(stmt_);
  return s ? s : "";
}

// --- Connection --------------------------------------------------------------

namespace {
std::atomic<uint64_t> last_connection_id{0};
}  // namespace

Connection::Connection(sqlite3* db)
    : db_(db), cache_(std::make_unique<StatementCache>()), id_(last_connection_id.fetch_add(1) + 1) {}

Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)), id_(o.id_) {
  o.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    id_ = o.id_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) cache_->clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

base::Error Connection::error(int rc) const { return database_error(db_, rc); }

Result<Connection> Connection::open(const std::string& path) { return open(path, nullptr); }

Result<Connection> Connection::open(const std::string& path, const char* vfs) {
  sqlite3* db = nullptr;
  // NOMUTEX: a connection is used by one thread at a time (see the header), which is
  // all SQLite's multi-thread mode asks; the per-connection mutex of serialized mode
  // would otherwise be taken and released by every step and every column read.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, vfs);
  if (rc != SQLITE_OK) {
    // "unable to open database file" alone does not say which.
    const base::Error e = database_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(
        base::Error(e.kind(), fmt::format("{}: {}", path, e.message())).with_payload(SqliteCode{error_code(e)}));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<Connection> Connection::open_in_memory() { return open(":memory:"); }

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec wants a NUL-terminated text.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(
        base::Error(base::ErrorKind::Database, std::move(m)).with_payload(SqliteCode{sqlite3_extended_errcode(db_)}));
  }
  return {};
}

Result<int64_t> Connection::execute(std::string_view sql, std::span<const Value> values) {
  auto st = prepare_cached(sql);
  if (!st) return std::unexpected(std::move(st).error());
  auto b = st->bind_all(values);
  if (!b) return std::unexpected(std::move(b).error());
  return st->execute();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  if (!st) {
    return std::unexpected(
        base::Error(base::ErrorKind::Database, "empty statement").with_payload(SqliteCode{SQLITE_MISUSE}));
  }
  return Statement(db_, st, nullptr, nullptr);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (CachedStatement* entry = cache_->take(sql)) return Statement(db_, entry->stmt, cache_.get(), entry);
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  CachedStatement* entry = cache_->add(sql, fresh->stmt_);
  if (!entry) return fresh;  // the text's cached statement is in use
  fresh->stmt_ = nullptr;
  return Statement(db_, entry->stmt, cache_.get(), entry);
}

size_t Connection::cached_statement_count() const { return cache_->size(); }

int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
void Connection::interrupt() const { sqlite3_interrupt(db_); }

std::string Connection::path(std::string_view schema) const {
  std::string s(schema);
  const char* p = sqlite3_db_filename(db_, s.c_str());
  return p ? p : "";
}

Result<void> Connection::key(std::string_view schema, std::string_view key) {
  std::string s(schema);
  SQLITE_CHECK(sqlite3_key_v2(db_, s.c_str(), key.data(), static_cast<int>(key.size())));
  return {};
}

}  // namespace sqlite
