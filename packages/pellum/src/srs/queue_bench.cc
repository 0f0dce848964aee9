// The review queue of 50,000 due cards (ordered rows, and the card views with their
// dictionary entries), and grading one card, on an in-memory database holding the user
// tables and 9,000 dictionary entries with their blobs. The floor is the bare SQL of the
// due cards in due order on the same database, every row stepped, timed in the same
// iteration as the card views, beside the due query as the queue runs it (the rows in
// no order: the queue orders them itself); the last line gives the medians and the
// ratio to the floor (goal: the views within 100 ms and 3x the floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/time.h"
#include "bench/seed.h"
#include "pellum/db/migrations.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "pellum/dict/schema.h"
#include "pellum/models/card.h"
#include "pellum/srs/queue.h"
#include "pellum/srs/srs.h"
#include "sqlite/connection.h"

namespace {

using pellum::srs::UserId;

constexpr int kEntries = 9'000;
constexpr int kCards = 50'000;

sqlite::Connection make_db(base::Timestamp now) {
  auto conn = *sqlite::Connection::open_in_memory();
  (void)pellum::db::run_pending_migrations(conn);
  (void)conn.execute_batch(pellum::dict::DICTIONARY_SCHEMA_V6);
  pellum::bench::add_dictionary_entries(conn, kEntries);
  pellum::bench::add_due_cards(conn, kCards, kEntries, "u1", now);
  return conn;
}

// The ordered rows alone.
void BM_ScheduleDueCards50k(benchmark::State& state) {
  const auto now = *base::Timestamp::from_unix(1'790'000'000);
  auto conn = make_db(now);
  for (auto _ : state) {
    auto due = pellum::srs::schedule_due_cards(conn, UserId("u1"), now);
    if (!due || due->size() != static_cast<size_t>(kCards)) state.SkipWithError("queue incomplete");
    benchmark::DoNotOptimize(due);
  }
}
BENCHMARK(BM_ScheduleDueCards50k)->Unit(benchmark::kMillisecond);

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> floor_ms, unordered_ms, views_ms;

// The due query of the queue, bare: prepared from the catalogue, every row stepped;
// `in_due_order`: with the rows sorted by due time in SQL.
bool due_sql(sqlite::Connection& conn, base::Timestamp now, bool in_due_order) {
  auto query = pellum::db::statements::due_learning_cards("u1", *pellum::srs::due_cutoff(now));
  if (in_due_order) query.text += " ORDER BY `cards`.`next_review_at` ASC";
  auto st = pellum::db::sql::prepare(conn, query);
  if (!st) return false;
  int rows = 0;
  while (true) {
    auto r = st->step();
    if (!r) return false;
    if (!*r) break;
    benchmark::DoNotOptimize(st->column_text(0));
    ++rows;
  }
  return rows == kCards;
}

// The queue as the review screen gets it: ordered rows turned into card views, each
// iteration after the floor.
void BM_DueCardViews50k(benchmark::State& state) {
  const auto now = *base::Timestamp::from_unix(1'790'000'000);
  auto conn = make_db(now);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!due_sql(conn, now, true)) state.SkipWithError("floor incomplete");
    floor_ms.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    if (!due_sql(conn, now, false)) state.SkipWithError("due rows incomplete");
    unordered_ms.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    auto views = pellum::srs::due_card_views(conn, UserId("u1"), now);
    views_ms.push_back(ms_since(start));
    if (!views || views->size() != static_cast<size_t>(kCards)) state.SkipWithError("views incomplete");
    benchmark::DoNotOptimize(views);
    state.SetIterationTime(views_ms.back() / 1000.0);
  }
}
BENCHMARK(BM_DueCardViews50k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The floor of a grade: its writes as bare SQL on the same database, the card update and
// the review insert, plain statements prepared once and bound afresh, in one BEGIN
// IMMEDIATE transaction. What the grade does beyond them (reading the model's setting and
// the card, the next states, reading the card back) is what the ratio shows.
struct GradeWrites {
  sqlite::Statement begin, update, insert, commit;
  int reviews = 0;

  explicit GradeWrites(sqlite::Connection& conn)
      : begin(*conn.prepare("BEGIN IMMEDIATE")),
        update(
            *conn.prepare("UPDATE cards SET status = 'learning', next_review_at = ?2, stability = ?3, "
                          "difficulty = ?4, last_reviewed_at = ?5, updated_at = ?5, synced_at = NULL WHERE id = ?1")),
        insert(*conn.prepare("INSERT INTO reviews (id, card_id, rating, reviewed_at, synced_at, duration_ms, mode, "
                             "user_id, session_id) VALUES (?1, ?2, 3, ?3, NULL, 4000, 'flip', 'u1', NULL)")),
        commit(*conn.prepare("COMMIT")) {}

  bool write(const std::string& card_id, const std::string& next, const std::string& now) {
    const std::string review_id = "floor-review-" + std::to_string(reviews++);
    return begin.execute().has_value() && update.bind_all({card_id, next, 12.5, 5.25, now}).has_value() &&
           update.execute() == 1 && insert.bind_all({review_id, card_id, now}).has_value() && insert.execute() == 1 &&
           commit.execute().has_value();
  }
};

std::vector<double> grade_floor_us, grade_us;

double us_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Grading one card, each iteration after the floor's writes to another card.
void BM_GradeOneCard(benchmark::State& state) {
  const auto now = *base::Timestamp::from_unix(1'790'000'000);
  auto conn = make_db(now);
  GradeWrites floor(conn);
  const std::string now_text = base::format_db_timestamp(now);
  const std::string next_text = base::format_db_timestamp(*now.plus_seconds(3 * 86'400));
  int i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!floor.write(pellum::bench::card_uuid((i + 25'000) % kCards), next_text, now_text)) {
      state.SkipWithError("floor failed");
    }
    grade_floor_us.push_back(us_since(start));
    const std::string id = pellum::bench::card_uuid(i % kCards);
    const bool correct = i % 3 != 0;
    ++i;
    start = std::chrono::steady_clock::now();
    auto graded = pellum::srs::grade_card(conn, UserId("u1"), id, correct,
                                          {.duration_ms = 4000, .mode = pellum::models::ReviewMode::flip}, now);
    grade_us.push_back(us_since(start));
    if (!graded) state.SkipWithError("grade failed");
    state.SetIterationTime(grade_us.back() / 1e6);
  }
}
BENCHMARK(BM_GradeOneCard)->Unit(benchmark::kMicrosecond)->UseManualTime();

void print_grade_ratio() {
  if (grade_floor_us.empty() || grade_us.empty()) return;
  const double f = median(grade_floor_us);
  const double v = median(grade_us);
  std::printf(
      "grading one card, medians of %zu runs: floor (bare SQL of its writes) %.1f us, grade %.1f us, "
      "ratio %.2f\n",
      grade_us.size(), f, v, f > 0 ? v / f : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!floor_ms.empty() && !views_ms.empty()) {
    const double f = median(floor_ms);
    const double u = median(unordered_ms);
    const double v = median(views_ms);
    std::printf(
        "due card views, 50,000 cards, medians of %zu runs: floor (bare due SQL, due order) %.1f ms, the rows "
        "unordered %.1f ms, views %.1f ms (goal: <= 100 ms and <= 3x), to the unordered rows %.2f, ratio %.2f\n",
        views_ms.size(), f, u, v, u > 0 ? v / u : 0.0, f > 0 ? v / f : 0.0);
  }
  print_grade_ratio();
  return 0;
}
