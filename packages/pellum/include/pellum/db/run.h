// Running a composed statement on a connection and decoding its rows with a row
// decoder (CardRow::decode, decode_count, …). Errors of preparing, binding, stepping
// and decoding are returned unchanged; the first one ends the run.
//
//   auto cards = TRY(fetch_all(conn, statements::cards_by_ids(ids), CardRow::decode));
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "pellum/db/query.h"
#include "pellum/db/row.h"

namespace pellum::db {

template <typename Decode>
using DecodedRow = typename std::invoke_result_t<Decode, const sqlite::Statement&>::value_type;

// Every row, in the order SQLite delivers them.
template <typename Decode>
Result<std::vector<DecodedRow<Decode>>> fetch_all(sqlite::Connection& conn, const sql::Statement& s, Decode&& d) {
  auto st = TRY(sql::prepare(conn, s));
  return load_all(st, d);
}

// The first row, or absent.
template <typename Decode>
Result<std::optional<DecodedRow<Decode>>> fetch_optional(sqlite::Connection& conn, const sql::Statement& s,
                                                         Decode&& d) {
  auto st = TRY(sql::prepare(conn, s));
  return load_optional(st, d);
}

// The first row, or "Record not found".
template <typename Decode>
Result<DecodedRow<Decode>> fetch_one(sqlite::Connection& conn, const sql::Statement& s, Decode&& d) {
  auto st = TRY(sql::prepare(conn, s));
  return load_one(st, d);
}

// Longest IN list one statement carries: SQLite refuses a statement with more bound
// values than its variable limit (32766 in our build) with "too many SQL variables",
// and the statement's other values need room too.
inline constexpr std::size_t kInListChunk = 10'000;

// Calls each_run(const std::vector<T>&) with the values in order, in consecutive runs
// of at most kInListChunk (values that fit in one run are passed as they are, not
// copied); no values make one call with an empty run (the statement then holds 1=0).
// The first error ends the loop and is returned.
template <typename T, typename F>
Result<void> for_each_in_list_run(const std::vector<T>& values, F&& each_run) {
  if (values.size() <= kInListChunk) return each_run(values);
  std::size_t from = 0;
  do {
    const std::size_t n = std::min(kInListChunk, values.size() - from);
    TRY(each_run(std::vector<T>(values.begin() + from, values.begin() + from + n)));
    from += n;
  } while (from < values.size());
  return {};
}

}  // namespace pellum::db
