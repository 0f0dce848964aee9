// Reading result rows into row types, by position or by column name.
//
//   By position (statements composed by the query builder):
//     PositionalRow r(st);
//     row.id = TRY(r.get<std::string>());
//     row.user_id = TRY(r.get_opt<std::string>());
//   fails with "Unexpected end of row", "Unexpected null for non-null column" or
//   "Error deserializing field '{column}': {encoding error}".
//
//   By name (hand-written SQL):
//     NamedRow r(st);
//     row.ms = TRY(r.get<int64_t>("ms"));
//   fails with "Column `{}` was not present in query", the unexpected null, or the
//   encoding's text as it is.
//
// Stepping: load_all / load_each / load_one / load_optional / next_row over a prepared
// and bound statement. A decoding failure fails the whole load.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "pellum/db/encodings.h"

namespace pellum::db {

class PositionalRow {
 public:
  explicit PositionalRow(const sqlite::Statement& st) : st_(st) {}

  template <typename T>
  Result<T> get() {
    int i = next_;
    auto v = TRY(read<T>(i, false));
    return std::move(*v);
  }
  template <typename T>
  Result<std::optional<T>> get_opt() {
    return read<T>(next_, true);
  }

 private:
  template <typename T>
  Result<std::optional<T>> read(int i, bool optional) {
    ++next_;
    if (i >= st_.column_count()) return base::fail(base::ErrorKind::Parse, "Unexpected end of row");
    if (st_.column_is_null(i)) {
      if (optional) return std::optional<T>();
      return base::fail(base::ErrorKind::Parse, "{}", kUnexpectedNull);
    }
    auto v = Column<T>::decode(st_, i);
    if (!v) return std::unexpected(wrap(i, v.error()));
    return std::optional<T>(std::move(*v));
  }
  base::Error wrap(int i, const base::Error& e) const;

  const sqlite::Statement& st_;
  int next_ = 0;
};

class NamedRow {
 public:
  explicit NamedRow(const sqlite::Statement& st) : st_(st) {}

  template <typename T>
  Result<T> get(std::string_view column) {
    auto v = TRY(read<T>(column, false));
    return std::move(*v);
  }
  template <typename T>
  Result<std::optional<T>> get_opt(std::string_view column) {
    return read<T>(column, true);
  }

 private:
  template <typename T>
  Result<std::optional<T>> read(std::string_view column, bool optional) {
    auto i = st_.column_index(column);
    if (!i) return base::fail(base::ErrorKind::Parse, "Column `{}` was not present in query", column);
    if (st_.column_is_null(*i)) {
      if (optional) return std::optional<T>();
      return base::fail(base::ErrorKind::Parse, "{}", kUnexpectedNull);
    }
    return std::optional<T>(TRY(Column<T>::decode(st_, *i)));
  }

  const sqlite::Statement& st_;
};

// Steps once: nothing at the end, else the row decoded with decode(st).
template <typename Decode>
auto next_row(sqlite::Statement& st, Decode&& decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, const sqlite::Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Decode, const sqlite::Statement&>::value_type;
  if (!TRY(st.step())) return std::optional<T>();
  auto row = decode(static_cast<const sqlite::Statement&>(st));
  if (!row) {
    st.reset();
    return std::unexpected(std::move(row).error());
  }
  return std::optional<T>(std::move(*row));
}

// Steps to the end, handing each row to each(T&&) as soon as it is decoded, so a row
// is moved once on its way to where the caller keeps it. A decoding failure resets
// the statement and ends the run.
template <typename Decode, typename Each>
Result<void> load_each(sqlite::Statement& st, Decode&& decode, Each&& each) {
  while (TRY(st.step())) {
    auto row = decode(static_cast<const sqlite::Statement&>(st));
    if (!row) {
      st.reset();
      return std::unexpected(std::move(row).error());
    }
    each(std::move(*row));
  }
  return {};
}

template <typename Decode>
auto load_all(sqlite::Statement& st, Decode&& decode)
    -> Result<std::vector<typename std::invoke_result_t<Decode, const sqlite::Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Decode, const sqlite::Statement&>::value_type;
  std::vector<T> out;
  TRY(load_each(st, decode, [&](T&& row) { out.push_back(std::move(row)); }));
  return out;
}

// The first row, or absent; the statement is reset afterwards.
template <typename Decode>
auto load_optional(sqlite::Statement& st, Decode&& decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, const sqlite::Statement&>::value_type>> {
  auto row = next_row(st, decode);
  st.reset();
  return row;
}

// The first row, or the not-found error "Record not found".
template <typename Decode>
auto load_one(sqlite::Statement& st, Decode&& decode)
    -> Result<typename std::invoke_result_t<Decode, const sqlite::Statement&>::value_type> {
  auto row = TRY(load_optional(st, decode));
  if (!row) return std::unexpected(not_found_error());
  return std::move(*row);
}

}  // namespace pellum::db
