// The review queue of 50,000 due cards (ordered rows, and the card views with their
// dictionary entries), and grading one card, on an in-memory database holding the user
// tables and 9,000 dictionary entries with their blobs.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "base/time.h"
#include "pellum/db/migrations.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/schema.h"
#include "pellum/models/card.h"
#include "pellum/srs/srs.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace {

using pellum::srs::UserId;

constexpr int kEntries = 9'000;

std::string entry_uuid(int i) { return fmt::format("00000000-0000-4000-8000-{:012x}", i + 1); }

void add_entries(sqlite::Connection& conn) {
  (void)conn.execute_batch(pellum::dict::DICTIONARY_SCHEMA_V6);
  auto tx = *sqlite::Transaction::begin(conn);
  auto entry = *conn.prepare("INSERT INTO entries (id, uuid, lang, headword, updated_at) VALUES (?1, ?2, 'eng', ?3, 0)");
  auto blob = *conn.prepare("INSERT INTO entry_blobs (entry_id, blob) VALUES (?1, ?2)");
  for (int i = 0; i < kEntries; ++i) {
    const std::string headword = "word" + std::to_string(i);
    (void)entry.bind_all({int64_t{i + 1}, entry_uuid(i), headword});
    (void)entry.execute();
    pellum::dict::DeviceEntry e{.id = entry_uuid(i), .lang = "eng", .headword = headword};
    for (int k = 0; k < 2; ++k) {
      pellum::dict::DeviceSense sense{.id = entry_uuid(kEntries + 2 * i + k), .pos = "noun",
                                      .definition = "a meaning of " + headword};
      sense.translations["jpn"].glosses.push_back({.text = "言葉", .readings = {"ことば"}});
      e.senses.push_back(std::move(sense));
    }
    (void)blob.bind_all({int64_t{i + 1}, sqlite::Blob{*pellum::dict::encode_entry_blob(e)}});
    (void)blob.execute();
  }
  (void)tx.commit();
}

sqlite::Connection make_db(int cards, base::Timestamp now) {
  auto conn = *sqlite::Connection::open_in_memory();
  (void)pellum::db::run_pending_migrations(conn);
  add_entries(conn);
  auto tx = *sqlite::Transaction::begin(conn);
  auto st = *conn.prepare(
      "INSERT INTO cards (id, user_id, entry_id, target_lang, next_review_at, inserted_at, updated_at, stability, "
      "difficulty, last_reviewed_at) VALUES (?1, 'u1', ?2, 'eng', ?3, ?4, ?4, ?5, ?6, ?7)");
  const std::string inserted = base::format_db_timestamp(*now.plus_seconds(-400 * 86'400));
  for (int i = 0; i < cards; ++i) {
    (void)st.bind_all({std::string("card-") + std::to_string(i), entry_uuid(i % kEntries),
                       base::format_db_timestamp(*now.plus_seconds(-(i % 5000) * 60)), inserted,
                       // A tenth of the cards were never graded.
                       i % 10 == 0 ? sqlite::Value(nullptr) : sqlite::Value(1.0 + (i % 300)),
                       i % 10 == 0 ? sqlite::Value(nullptr) : sqlite::Value(1.0 + (i % 9)),
                       i % 10 == 0 ? sqlite::Value(nullptr)
                                   : sqlite::Value(base::format_db_timestamp(*now.plus_seconds(-(i % 700) * 3600)))});
    (void)st.execute();
  }
  (void)tx.commit();
  return conn;
}

// The ordered rows alone.
void BM_ScheduleDueCards50k(benchmark::State& state) {
  const auto now = *base::Timestamp::from_unix(1'790'000'000);
  auto conn = make_db(50'000, now);
  for (auto _ : state) {
    auto due = pellum::srs::schedule_due_cards(conn, UserId("u1"), now);
    if (!due || due->size() != 50'000) state.SkipWithError("queue incomplete");
    benchmark::DoNotOptimize(due);
  }
}
BENCHMARK(BM_ScheduleDueCards50k)->Unit(benchmark::kMillisecond);

// The queue as the review screen gets it: ordered rows turned into card views.
void BM_DueCardViews50k(benchmark::State& state) {
  const auto now = *base::Timestamp::from_unix(1'790'000'000);
  auto conn = make_db(50'000, now);
  for (auto _ : state) {
    auto views = pellum::srs::due_card_views(conn, UserId("u1"), now);
    if (!views || views->size() != 50'000) state.SkipWithError("views incomplete");
    benchmark::DoNotOptimize(views);
  }
}
BENCHMARK(BM_DueCardViews50k)->Unit(benchmark::kMillisecond);

void BM_GradeOneCard(benchmark::State& state) {
  const auto now = *base::Timestamp::from_unix(1'790'000'000);
  auto conn = make_db(50'000, now);
  int i = 0;
  for (auto _ : state) {
    const std::string id = "card-" + std::to_string(i % 50'000);
    const bool correct = i % 3 != 0;
    ++i;
    auto graded = pellum::srs::grade_card(conn, UserId("u1"), id, correct,
                                          {.duration_ms = 4000, .mode = pellum::models::ReviewMode::flip}, now);
    if (!graded) state.SkipWithError("grade failed");
  }
}
BENCHMARK(BM_GradeOneCard)->Unit(benchmark::kMicrosecond);

}  // namespace
