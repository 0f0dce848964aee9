/*
 * Lists, looks up, enables and disables dictionary language pairs, and turns stored rows into
 * DictionaryInfo records with a readable key and the synced times of both languages. Lookups and
 * enables end in dictionary_rows_to_records, which joins the rows with their language rows in
 * memory, on the same connection that fetched them. Disabling returns no record: it runs its check
 * and its delete in one transaction, so that the last pair cannot go.
 */
#include "pellum/dict/pairs.h"

#include <fmt/format.h>

#include <set>
#include <unordered_map>

#include "pellum/db/operations.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "sqlite/transaction.h"

namespace pellum::dict {
namespace {

namespace st = db::statements;

constexpr std::string_view kLogTarget = "pellum::dict::pairs";

base::Result<db::DictionaryRow> select_pair(sqlite::Connection& conn, std::string_view a, std::string_view b) {
  return db::fetch_one(conn, st::dictionary_for_pair(std::string(a), std::string(b)), db::DictionaryRow::decode);
}

// One row in gives exactly one record out, so front() has an element; a failed language lookup
// returns through TRY before that.
base::Result<DictionaryInfo> one_record(sqlite::Connection& conn, db::DictionaryRow row) {
  auto records = TRY(dictionary_rows_to_records(conn, {std::move(row)}));
  return std::move(records.front());
}

std::optional<base::Timestamp> synced_time(const std::unordered_map<std::string, db::LanguageRow>& languages,
                                           const std::string& name) {
  auto it = languages.find(name);
  if (it == languages.end() || !it->second.synced_at) return std::nullopt;
  return base::Timestamp::from_unix_micros(*it->second.synced_at);
}

}  // namespace

base::Result<std::vector<DictionaryInfo>> dictionary_rows_to_records(sqlite::Connection& conn,
                                                                     const std::vector<db::DictionaryRow>& rows) {
  // A set, because pairs share languages: eng-jpn and eng-eng together ask for two names, not
  // four.
  std::set<std::string> codes;
  for (const auto& r : rows) {
    codes.insert(r.lang_alpha);
    codes.insert(r.lang_beta);
  }
  std::unordered_map<std::string, db::LanguageRow> languages;
  // A language row that cannot be read is skipped with a warning: its pairs still
  // list, without that language's synced time.
  auto found =
      TRY(db::load_readable_language_rows(conn, st::languages_by_names({codes.begin(), codes.end()}), kLogTarget));
  for (auto& row : found) {
    std::string name = row.name;
    languages.emplace(std::move(name), std::move(row));
  }
  std::vector<DictionaryInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // Records keep the order and number of the rows. Rows eng/jpn and eng/eng get the keys
    // "eng-jpn" and "eng".
    out.push_back(DictionaryInfo{
        .id = r.id,
        .key = r.lang_alpha == r.lang_beta ? r.lang_alpha : fmt::format("{}-{}", r.lang_alpha, r.lang_beta),
        .lang_alpha = r.lang_alpha,
        .lang_beta = r.lang_beta,
        .lang_alpha_synced_at = synced_time(languages, r.lang_alpha),
        .lang_beta_synced_at = synced_time(languages, r.lang_beta)});
  }
  return out;
}

base::Result<DictionaryInfo> dictionary_for_pair(const db::PellumPool& pool, std::string_view lang_alpha,
                                                 std::string_view lang_beta) {
  auto conn = TRY(pool.get());
  return one_record(*conn, TRY(select_pair(*conn, lang_alpha, lang_beta)));
}

base::Result<DictionaryInfo> enable_dictionary_pair(const db::PellumPool& pool, std::string_view lang_alpha,
                                                    std::string_view lang_beta) {
  auto conn = TRY(pool.get());
  auto row = TRY(db::fetch_optional(*conn, st::enable_dictionary_pair(std::string(lang_alpha), std::string(lang_beta)),
                                    db::DictionaryRow::decode));
  // No row comes back when the pair was enabled before, so the stored one is read and a repeated
  // call returns the same id.
  if (!row) row = TRY(select_pair(*conn, lang_alpha, lang_beta));
  return one_record(*conn, std::move(*row));
}

base::Result<std::vector<DictionaryInfo>> list_dictionary_pairs(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  auto rows = TRY(db::fetch_all(*conn, st::list_dictionary_pairs(), db::DictionaryRow::decode));
  return dictionary_rows_to_records(*conn, rows);
}

base::Result<void> disable_dictionary_pair(sqlite::Connection& conn, std::string_view lang_alpha,
                                           std::string_view lang_beta) {
  // Immediate takes the write lock before the count. With only eng and jpn left and two processes
  // each disabling one, the second waits, then counts 0 others and is refused. With a later lock
  // both could count 1 and delete.
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> base::Result<void> {
        const std::string a(lang_alpha), b(lang_beta);
        std::int64_t others = TRY(db::fetch_one(c, st::count_other_dictionary_pairs(a, b), db::decode_count));
        // The count leaves out the given pair and does not ask whether it is enabled: an empty
        // table refuses, while a pair that is not enabled passes if another one exists.
        if (others == 0) {
          return base::fail(base::ErrorKind::InvalidArgument, "at least one dictionary must stay enabled");
        }
        TRY(db::sql::execute(c, st::delete_dictionary_pair(a, b)));
        return {};
      },
      sqlite::TxMode::Immediate);
}

base::Result<void> disable_dictionary_pair_pooled(const db::PellumPool& pool, std::string_view lang_alpha,
                                                  std::string_view lang_beta) {
  auto conn = TRY(pool.get());
  return disable_dictionary_pair(*conn, lang_alpha, lang_beta);
}

}  // namespace pellum::dict
