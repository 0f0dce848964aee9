// The review queue of 50,000 due cards, and grading one card, on an in-memory user
// database.
#include <benchmark/benchmark.h>

#include <string>

#include "base/time.h"
#include "pellum/srs/srs.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"
#include "pellum/db/migrations.h"

namespace {

using pellum::srs::UserId;

sqlite::Connection make_db(int cards, base::Timestamp now) {
  auto conn = *sqlite::Connection::open_in_memory();
  (void)pellum::db::run_pending_migrations(conn);
  auto tx = *sqlite::Transaction::begin(conn);
  auto st = *conn.prepare(
      "INSERT INTO cards (id, user_id, entry_id, target_lang, next_review_at, inserted_at, updated_at, stability, "
      "difficulty, last_reviewed_at) VALUES (?1, 'u1', ?2, 'eng', ?3, ?4, ?4, ?5, ?6, ?7)");
  const std::string inserted = base::format_db_timestamp(*now.plus_seconds(-400 * 86'400));
  for (int i = 0; i < cards; ++i) {
    (void)st.bind_all({std::string("card-") + std::to_string(i), std::string("entry-") + std::to_string(i % 9000),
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

void BM_GradeOneCard(benchmark::State& state) {
  const auto now = *base::Timestamp::from_unix(1'790'000'000);
  auto conn = make_db(50'000, now);
  int i = 0;
  for (auto _ : state) {
    const std::string id = "card-" + std::to_string(i % 50'000);
    const bool correct = i % 3 != 0;
    ++i;
    auto graded = pellum::srs::grade_card(conn, UserId("u1"), id, correct, {.duration_ms = 4000, .mode = pellum::models::ReviewMode::flip}, now);
    if (!graded) state.SkipWithError("grade failed");
  }
}
BENCHMARK(BM_GradeOneCard)->Unit(benchmark::kMicrosecond);

}  // namespace
