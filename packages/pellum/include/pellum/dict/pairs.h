// The enabled dictionary pairs (eng/eng, jpn/jpn, eng/jpn) of the user database.
//
// Enabling is idempotent (the unique index on the pair keeps one row). Disabling runs
// its check and delete in one BEGIN IMMEDIATE transaction, so two disables from two
// windows or two processes cannot both pass the check and leave no pair enabled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "sqlite/connection.h"

namespace pellum::dict {

// One enabled pair as the UI sees it. `key` is the language argument of the search
// for this pair: "eng", "jpn" or "eng-jpn".
struct DictionaryInfo {
  std::int64_t id = 0;
  std::string key;
  std::string lang_alpha;
  std::string lang_beta;
  std::optional<base::Timestamp> lang_alpha_synced_at;
  std::optional<base::Timestamp> lang_beta_synced_at;
  bool operator==(const DictionaryInfo&) const = default;
};

// The enabled pair, or the not-found error ("Record not found").
base::Result<DictionaryInfo> dictionary_for_pair(const db::PellumPool& pool, std::string_view lang_alpha,
                                                 std::string_view lang_beta);
// Enables the pair (a no-op when it is enabled) and returns it.
base::Result<DictionaryInfo> enable_dictionary_pair(const db::PellumPool& pool, std::string_view lang_alpha,
                                                    std::string_view lang_beta);
// Every enabled pair, in the order the database returns them.
base::Result<std::vector<DictionaryInfo>> list_dictionary_pairs(const db::PellumPool& pool);

// Disables the pair unless no other pair would stay enabled ("at least one dictionary
// must stay enabled"); disabling a pair that is not enabled changes nothing.
base::Result<void> disable_dictionary_pair(sqlite::Connection& conn, std::string_view lang_alpha,
                                           std::string_view lang_beta);
base::Result<void> disable_dictionary_pair_pooled(const db::PellumPool& pool, std::string_view lang_alpha,
                                                  std::string_view lang_beta);

// The records of the rows, in order, with each language's synced time from `languages`.
base::Result<std::vector<DictionaryInfo>> dictionary_rows_to_records(sqlite::Connection& conn,
                                                                     const std::vector<db::DictionaryRow>& rows);

}  // namespace pellum::dict
