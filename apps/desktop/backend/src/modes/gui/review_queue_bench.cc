// The list_cards_for_review command with 50,000 due cards (the queue in retrievability
// order, the cards' entries, the pace, the JSON answer), beside the floor: the bare SQL
// of the due cards in due order on the same database, every row stepped. Also printed:
// the same rows in no order, as the command reads them (it orders them itself). All run
// on the pool of a keyed database file with 9,000 dictionary entries; the ratio to the
// floor is printed last. Goal: the command under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/time.h"
#include "bench/seed.h"
#include "modes/gui/dispatch.h"
#include "modes/gui/review_commands.h"
#include "pellum/db/operations.h"
#include "sqlite/connection.h"

namespace {

constexpr int kCards = 50'000;
constexpr int kEntries = 9'000;
constexpr const char* kUser = "5b0b7f3e-1c1d-4e5f-8a9b-0c1d2e3f4a5b";

// The due cards in due order, without the ordering by retrievability, the entries or
// the answer; and the same rows in no order.
#define KELVA_DUE_SQL                                                                      \
  "SELECT * FROM cards WHERE user_id = ?1 AND deleted_at IS NULL AND status = 'learning' " \
  "AND next_review_at IS NOT NULL AND next_review_at <= ?2"
constexpr const char* kDueSql = KELVA_DUE_SQL " ORDER BY next_review_at ASC";
constexpr const char* kDueRowsSql = KELVA_DUE_SQL;
#undef KELVA_DUE_SQL

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::exit(1);
  }
}

// The account and its due cards, in a database of its own.
struct Fixture {
  base::Timestamp now = base::Timestamp::now_system();
  pellum::bench::TempUserDatabase db{2};

  Fixture() {
    must(pellum::db::insert_account(*db.pool, kUser, "bench@example.invalid", "bench", "token").has_value(), "account");
    auto conn = db.pool->get();
    must(conn.has_value(), "connection");
    pellum::bench::add_dictionary_entries(**conn, kEntries);
    pellum::bench::add_due_cards(**conn, kCards, kEntries, kUser, now);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void step_due_sql(benchmark::State& state, const char* sql) {
  auto& f = fixture();
  const std::string cutoff = base::format_db_timestamp(*f.now.plus_seconds(3600));
  for (auto _ : state) {
    auto conn = f.db.pool->get();
    auto st = (*conn)->prepare(sql);
    must(st.has_value() && st->bind_all({std::string(kUser), cutoff}).has_value(), "due sql");
    int rows = 0;
    while (true) {
      auto r = st->step();
      must(r.has_value(), "step");
      if (!*r) break;
      benchmark::DoNotOptimize(st->column_text(0));
      ++rows;
    }
    if (rows != kCards) state.SkipWithError("due rows incomplete");
  }
}

void BM_DueSqlFloor(benchmark::State& state) { step_due_sql(state, kDueSql); }
BENCHMARK(BM_DueSqlFloor)->Unit(benchmark::kMillisecond);

void BM_DueRowsUnordered(benchmark::State& state) { step_due_sql(state, kDueRowsSql); }
BENCHMARK(BM_DueRowsUnordered)->Unit(benchmark::kMillisecond);

void BM_ListCardsForReviewCommand(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto queue = kelva_lib::modes::gui::review::list_cards_for_review(*f.db.pool);
    if (!queue || queue->cards.size() != static_cast<size_t>(kCards)) {
      state.SkipWithError("queue incomplete");
      break;
    }
    auto json = kelva_lib::modes::gui::answer(*queue);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ListCardsForReviewCommand)->Unit(benchmark::kMillisecond);

// Keeps each run's mean real time per iteration, for the ratio line.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.iterations > 0) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto floor = reporter.ms.find("BM_DueSqlFloor");
  const auto unordered = reporter.ms.find("BM_DueRowsUnordered");
  const auto value = reporter.ms.find("BM_ListCardsForReviewCommand");
  if (floor != reporter.ms.end() && unordered != reporter.ms.end() && value != reporter.ms.end() && floor->second > 0 &&
      unordered->second > 0) {
    std::printf(
        "list_cards_for_review, %d due cards: floor (bare due SQL, due order) %.1f ms, the rows unordered %.1f ms, "
        "command %.1f ms (goal: under 100 ms), to the unordered rows %.1fx, ratio %.1fx\n",
        kCards, floor->second, unordered->second, value->second, value->second / unordered->second,
        value->second / floor->second);
  }
  return 0;
}
