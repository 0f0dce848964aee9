// The set-up the benchmarks share: a user database on disk (the dictionary attached),
// and the dictionary entries and due cards that the review-queue benchmarks read.
// Header-only, for the bench_* executables; a step that fails throws
// std::runtime_error with its error, so a benchmark never times a half-made database.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/dict/device_entry.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/schema.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace pellum::bench {

template <typename T>
T must(base::Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().chain());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The user database of `data_dir`, on a pool of `size` connections.
inline db::PellumPool open_pool(const std::filesystem::path& data_dir, size_t size = 1) {
  return must(db::open_user_database(data_dir, size, dict::attach_dictionary), "open the user database");
}

// A fresh directory under the temporary directory with its user database open; the
// directory goes with it.
struct TempUserDatabase {
  std::filesystem::path dir;
  std::optional<db::PellumPool> pool;

  explicit TempUserDatabase(size_t size = 1) {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() /
          ("kelva-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    pool.emplace(open_pool(dir, size));
  }
  ~TempUserDatabase() {
    pool.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempUserDatabase(const TempUserDatabase&) = delete;
  TempUserDatabase& operator=(const TempUserDatabase&) = delete;
};

// Entry i (from 0) has id i + 1, this UUID and the headword "word<i>".
inline std::string entry_uuid(int i) { return fmt::format("00000000-0000-4000-8000-{:012x}", i + 1); }
// Card i (from 0).
inline std::string card_uuid(int i) { return fmt::format("00000000-0000-4000-9000-{:012x}", i); }

// `count` English entries with their blobs (two senses, each with a Japanese gloss), in
// one transaction, on a connection whose entries and entry_blobs tables are empty.
inline void add_dictionary_entries(sqlite::Connection& conn, int count) {
  auto tx = must(sqlite::Transaction::begin(conn), "begin");
  auto entry =
      must(conn.prepare("INSERT INTO entries (id, uuid, lang, headword, updated_at) VALUES (?1, ?2, 'eng', ?3, 0)"),
           "entry statement");
  auto blob = must(conn.prepare("INSERT INTO entry_blobs (entry_id, blob) VALUES (?1, ?2)"), "blob statement");
  for (int i = 0; i < count; ++i) {
    const std::string headword = "word" + std::to_string(i);
    must(entry.bind_all({int64_t{i + 1}, entry_uuid(i), headword}), "entry");
    must(entry.execute(), "entry");
    dict::DeviceEntry e{.id = entry_uuid(i), .lang = "eng", .headword = headword};
    for (int k = 0; k < 2; ++k) {
      dict::DeviceSense sense{
          .id = entry_uuid(count + 2 * i + k), .pos = "noun", .definition = "a meaning of " + headword};
      sense.translations["jpn"].glosses.push_back({.text = "言葉", .readings = {"ことば"}});
      e.senses.push_back(std::move(sense));
    }
    must(blob.bind_all({int64_t{i + 1}, sqlite::Blob{must(dict::encode_entry_blob(e), "blob")}}), "blob");
    must(blob.execute(), "blob");
  }
  must(tx.commit(), "commit");
}

// `count` learning cards of `user` in one transaction, all due by `now`: card i is for
// entry i modulo `entries` and was due (i % 5000) minutes before `now`; a tenth were
// never graded, the others carry a memory state and a last review.
inline void add_due_cards(sqlite::Connection& conn, int count, int entries, const std::string& user,
                          base::Timestamp now) {
  auto tx = must(sqlite::Transaction::begin(conn), "begin");
  auto card = must(conn.prepare("INSERT INTO cards (id, user_id, entry_id, target_lang, next_review_at, "
                                "inserted_at, updated_at, stability, difficulty, last_reviewed_at) "
                                "VALUES (?1, ?2, ?3, 'jpn', ?4, ?5, ?5, ?6, ?7, ?8)"),
                   "card statement");
  const std::string inserted = base::format_db_timestamp(*now.plus_seconds(-400 * 86'400));
  for (int i = 0; i < count; ++i) {
    const bool fresh = i % 10 == 0;
    must(card.bind_all({card_uuid(i), user, entry_uuid(i % entries),
                        base::format_db_timestamp(*now.plus_seconds(-(i % 5000) * 60)), inserted,
                        fresh ? sqlite::Value(nullptr) : sqlite::Value(1.0 + (i % 300)),
                        fresh ? sqlite::Value(nullptr) : sqlite::Value(1.0 + (i % 9)),
                        fresh ? sqlite::Value(nullptr)
                              : sqlite::Value(base::format_db_timestamp(*now.plus_seconds(-(i % 700) * 3600)))}),
         "card");
    must(card.execute(), "card");
  }
  must(tx.commit(), "commit");
}

}  // namespace pellum::bench
