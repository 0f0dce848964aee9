#include "pellum/dict/pairs.h"

#include <fmt/format.h>

#include <set>
#include <unordered_map>

#include "sqlite/transaction.h"

namespace pellum::dict {
namespace {

constexpr const char kSelectPair[] =
    "SELECT id, lang_alpha, lang_beta FROM dictionaries "
    "WHERE lang_alpha = ?1 AND lang_beta = ?2 LIMIT 1";

base::Result<db::DictionaryRow> select_pair(sqlite::Connection& conn, std::string_view a,
                                        std::string_view b) {
  auto st = TRY(conn.prepare_cached(kSelectPair));
  TRY(st.bind_all({std::string(a), std::string(b)}));
  if (!TRY(st.step())) return std::unexpected(db::not_found_error());
  return db::DictionaryRow::decode(st);
}

base::Result<DictionaryInfo> one_record(sqlite::Connection& conn, db::DictionaryRow row) {
  auto records = TRY(dictionary_rows_to_records(conn, {std::move(row)}));
  return std::move(records.front());
}

std::optional<base::Timestamp> synced_time(
    const std::unordered_map<std::string, db::LanguageRow>& languages, const std::string& name) {
  auto it = languages.find(name);
  if (it == languages.end() || !it->second.synced_at) return std::nullopt;
  return base::Timestamp::from_unix_micros(*it->second.synced_at);
}

}  // namespace

base::Result<std::vector<DictionaryInfo>> dictionary_rows_to_records(
    sqlite::Connection& conn, const std::vector<db::DictionaryRow>& rows) {
  std::set<std::string> codes;
  for (const auto& r : rows) {
    codes.insert(r.lang_alpha);
    codes.insert(r.lang_beta);
  }
  std::unordered_map<std::string, db::LanguageRow> languages;
  if (!codes.empty()) {
    std::string sql = "SELECT name, synced_at, synced_id FROM languages WHERE name IN (";
    std::vector<sqlite::Value> values;
    for (const auto& c : codes) {
      sql += values.empty() ? "?" : ", ?";
      values.emplace_back(c);
    }
    sql += ")";
    auto st = TRY(conn.prepare(sql));
    TRY(st.bind_all(values));
    while (TRY(st.step())) {
      db::LanguageRow row = TRY(db::LanguageRow::decode(st));
      std::string name = row.name;
      languages.emplace(std::move(name), std::move(row));
    }
  }
  std::vector<DictionaryInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(DictionaryInfo{
        r.id,
        r.lang_alpha == r.lang_beta ? r.lang_alpha : fmt::format("{}-{}", r.lang_alpha, r.lang_beta),
        r.lang_alpha, r.lang_beta, synced_time(languages, r.lang_alpha),
        synced_time(languages, r.lang_beta)});
  }
  return out;
}

base::Result<DictionaryInfo> dictionary_for_pair(const db::PellumPool& pool,
                                                 std::string_view lang_alpha,
                                                 std::string_view lang_beta) {
  auto conn = TRY(pool.get());
  return one_record(*conn, TRY(select_pair(*conn, lang_alpha, lang_beta)));
}

base::Result<DictionaryInfo> enable_dictionary_pair(const db::PellumPool& pool,
                                                    std::string_view lang_alpha,
                                                    std::string_view lang_beta) {
  auto conn = TRY(pool.get());
  std::optional<db::DictionaryRow> row;
  {
    auto st = TRY(conn->prepare_cached(
        "INSERT INTO dictionaries (lang_alpha, lang_beta) VALUES (?1, ?2) "
        "ON CONFLICT DO NOTHING RETURNING id, lang_alpha, lang_beta"));
    TRY(st.bind_all({std::string(lang_alpha), std::string(lang_beta)}));
    if (TRY(st.step())) row = TRY(db::DictionaryRow::decode(st));
    while (TRY(st.step())) {
    }
  }
  if (!row) row = TRY(select_pair(*conn, lang_alpha, lang_beta));
  return one_record(*conn, std::move(*row));
}

base::Result<std::vector<DictionaryInfo>> list_dictionary_pairs(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  std::vector<db::DictionaryRow> rows;
  {
    auto st = TRY(conn->prepare_cached("SELECT id, lang_alpha, lang_beta FROM dictionaries"));
    while (TRY(st.step())) rows.push_back(TRY(db::DictionaryRow::decode(st)));
  }
  return dictionary_rows_to_records(*conn, rows);
}

base::Result<void> disable_dictionary_pair(sqlite::Connection& conn, std::string_view lang_alpha,
                                           std::string_view lang_beta) {
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> base::Result<void> {
        const std::string a(lang_alpha), b(lang_beta);
        std::int64_t others = 0;
        {
          auto st = TRY(c.prepare_cached(
              "SELECT COUNT(*) FROM dictionaries WHERE lang_alpha != ?1 OR lang_beta != ?2"));
          TRY(st.bind_all({a, b}));
          if (TRY(st.step())) others = st.column_int64(0);
        }
        if (others == 0) {
          return base::fail(base::ErrorKind::InvalidArgument,
                            "at least one dictionary must stay enabled");
        }
        TRY(c.execute("DELETE FROM dictionaries WHERE lang_alpha = ?1 AND lang_beta = ?2", {a, b}));
        return {};
      },
      sqlite::TxMode::Immediate);
}

base::Result<void> disable_dictionary_pair_pooled(const db::PellumPool& pool,
                                                  std::string_view lang_alpha,
                                                  std::string_view lang_beta) {
  auto conn = TRY(pool.get());
  return disable_dictionary_pair(*conn, lang_alpha, lang_beta);
}

}  // namespace pellum::dict
