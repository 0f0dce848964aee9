// The SQL query builder: statements composed from table definitions, with every
// identifier in backticks, columns qualified by their table (not in RETURNING lists),
// each comparison and each AND / OR of two conditions in parentheses of its own, and
// every value a bound `?` (LIMIT and OFFSET counts included). An empty IN list is
// written (1=0). Outside text never becomes SQL: names come from the table
// definitions below.
//
//   using namespace pellum::db::sql;
//   auto q = select(kSettings, {"value"}, eq(kSettings, "key", key), {}, 1);
//   // SELECT `settings`.`value` FROM `settings` WHERE (`settings`.`key` = ?) LIMIT ?
//   auto st = TRY(prepare(conn, q));
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "pellum/db/encodings.h"
#include "sqlite/connection.h"

namespace pellum::db::sql {

using base::Result;

struct Table {
  std::string_view name;
  std::span<const std::string_view> columns;
};

// User database.
extern const Table kAccounts, kCards, kReviews, kReviewSessions, kDictionaries, kEventSpool, kSettings, kUserSettings,
    kSyncLease, kMigrations;
// Dictionary database (attached as `dict`; named without a schema prefix).
extern const Table kEntries, kEntryBlobs, kSpellings, kInflectionTexts, kReadings, kInflectionReadings, kLanguages;

// A composed statement: its text and its values in the order of the `?` marks.
struct Statement {
  std::string text;
  std::vector<sqlite::Value> binds;
  // False when the text depends on the number of values (a non-empty IN list): such
  // statements are prepared afresh instead of being kept in the statement cache.
  bool reusable = true;
  friend bool operator==(const Statement&, const Statement&) = default;
};

// "`table`.`column`".
std::string qualified(const Table& t, std::string_view column);
// Every column of the table, qualified, in table order ("`t`.`a`, `t`.`b`"): the
// column list of hand-written statements that decode whole rows.
std::string column_list(const Table& t);

// A condition.
class Expr {
 public:
  const std::string& text() const { return text_; }
  const std::vector<sqlite::Value>& binds() const { return binds_; }
  bool reusable() const { return reusable_; }

  friend Expr operator&&(const Expr& a, const Expr& b);
  friend Expr operator||(const Expr& a, const Expr& b);

  // Building blocks for the functions below.
  Expr(std::string text, std::vector<sqlite::Value> binds, bool reusable = true)
      : text_(std::move(text)), binds_(std::move(binds)), reusable_(reusable) {}

 private:
  std::string text_;
  std::vector<sqlite::Value> binds_;
  bool reusable_ = true;
};

Expr eq(const Table& t, std::string_view col, sqlite::Value v);
Expr ne(const Table& t, std::string_view col, sqlite::Value v);
Expr lt(const Table& t, std::string_view col, sqlite::Value v);
Expr le(const Table& t, std::string_view col, sqlite::Value v);
Expr gt(const Table& t, std::string_view col, sqlite::Value v);
Expr ge(const Table& t, std::string_view col, sqlite::Value v);
Expr is_null(const Table& t, std::string_view col);
Expr is_not_null(const Table& t, std::string_view col);
// (`t`.`col` IN (?, ?)); with no values (1=0).
Expr in(const Table& t, std::string_view col, std::vector<sqlite::Value> values);
// The owner of a row: (`t`.`user_id` = ?) for a signed-in user, else (`t`.`user_id` IS NULL).
Expr owner(const Table& t, const std::optional<std::string>& user_id);

struct Order {
  const Table* table;
  std::string_view column;
  bool descending = false;
  bool asc_written = false;  // ascending with the word ASC written out
};
inline Order asc(const Table& t, std::string_view c, bool written = false) {
  return {.table = &t, .column = c, .descending = false, .asc_written = written};
}
inline Order desc(const Table& t, std::string_view c) { return {.table = &t, .column = c, .descending = true}; }

// SELECT the columns (empty: every column of the table, in table order).
Statement select(const Table& t, std::vector<std::string_view> columns, const std::optional<Expr>& where = std::nullopt,
                 std::vector<Order> order = {}, std::optional<int64_t> limit = std::nullopt,
                 std::optional<int64_t> offset = std::nullopt);
// SELECT COUNT(*).
Statement count(const Table& t, const std::optional<Expr>& where = std::nullopt);
// SELECT max(`t`.`col`) [LIMIT ?]: one row, NULL over no rows.
Statement select_max(const Table& t, std::string_view col, std::optional<int64_t> limit = std::nullopt);
Statement delete_from(const Table& t, Expr where);

// One element of a changeset.
struct Set {
  enum class Kind { Plain, Nullable, Skippable };
  std::string_view column;
  std::optional<sqlite::Value> value;  // absent: NULL when Nullable, left out when Skippable
  Kind kind = Kind::Plain;
};
inline Set plain(std::string_view c, sqlite::Value v) {
  return {.column = c, .value = std::move(v), .kind = Set::Kind::Plain};
}
template <typename T>
Set nullable(std::string_view c, const std::optional<T>& v) {
  return {.column = c,
          .value = v ? std::optional<sqlite::Value>(bind_value(*v)) : std::nullopt,
          .kind = Set::Kind::Nullable};
}
template <typename T>
Set skippable(std::string_view c, const std::optional<T>& v) {
  return {.column = c,
          .value = v ? std::optional<sqlite::Value>(bind_value(*v)) : std::nullopt,
          .kind = Set::Kind::Skippable};
}
// UPDATE … SET … WHERE …; a changeset that would write nothing fails with
// "There are no changes to save. This query cannot be built".
Result<Statement> update(const Table& t, std::vector<Set> changes, Expr where);

// INSERT INTO t (present columns, in the order given) VALUES (?, …) [conflict] [RETURNING
// every column of t, unqualified].
struct Conflict {
  enum class Kind { None, DoNothing, DoUpdate };
  Kind kind = Kind::None;
  std::optional<std::string_view> target;                               // ON CONFLICT (`target`)
  std::vector<std::pair<std::string_view, sqlite::Value>> assignments;  // DO UPDATE SET
};
inline Conflict do_nothing(std::optional<std::string_view> target = std::nullopt) {
  return {.kind = Conflict::Kind::DoNothing, .target = target, .assignments = {}};
}
Conflict do_update(std::string_view target, std::vector<std::pair<std::string_view, sqlite::Value>> set);
Statement insert(const Table& t, std::vector<std::pair<std::string_view, std::optional<sqlite::Value>>> values,
                 Conflict conflict = {}, bool returning = false);

// insert() into every column of a table, for a statement run once per record of a long
// write: the conflict clause (without assignments) and RETURNING are fixed, so the text
// depends only on which columns have a value, and the text of each such set is built
// once and kept. Gives the statement insert() gives for the same values. Thread-safe.
class InsertForm {
 public:
  explicit InsertForm(const Table& t, Conflict conflict = {}, bool returning = false);
  // values[i] is the value of the table's column i (absent: the column is left out);
  // they are moved into the statement.
  Statement operator()(std::span<std::optional<sqlite::Value>> values) const;

 private:
  const Table& table_;
  Conflict conflict_;
  bool returning_;
  mutable std::mutex mu_;
  mutable std::unordered_map<uint64_t, std::string> texts_;  // by the set of columns with a value
};

// A statement whose text the caller wrote (placeholders included), sent unchanged,
// with the values bound to its placeholders in order; prepared afresh at each run.
// Outside input goes into `binds`, never into `text`.
Statement raw(std::string text, std::vector<sqlite::Value> binds = {});

// Prepares (from the connection's cache when reusable) and binds.
Result<sqlite::Statement> prepare(sqlite::Connection& conn, const Statement& s);
// Runs a statement that returns no rows; the number of rows changed.
Result<int64_t> execute(sqlite::Connection& conn, const Statement& s);

}  // namespace pellum::db::sql
