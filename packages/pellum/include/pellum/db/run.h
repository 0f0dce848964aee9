// Running a composed statement on a connection and decoding its rows with a row
// decoder (CardRow::decode, decode_count, …). Errors of preparing, binding, stepping
// and decoding are returned unchanged; the first one ends the run.
//
//   auto cards = TRY(fetch_all(conn, statements::cards_by_ids(ids), CardRow::decode));
#pragma once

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

}  // namespace pellum::db
