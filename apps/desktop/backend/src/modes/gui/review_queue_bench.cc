// The list_cards_for_review command with 50,000 due cards (the queue in retrievability
// order, the cards' entries, the pace, the JSON answer), beside the floor: the bare SQL
// of the due query on the same database, every row stepped. Both run on the pool of a
// keyed database file with 9,000 dictionary entries; the ratio is printed at the end.
// Goal: the command under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "base/time.h"
#include "modes/gui/review_commands.h"
#include "pellum/dict/schema.h"
#include "pellum/db/operations.h"
#include "pellum/dict/device_entry.h"
#include "pellum/dict/entry_blob.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace {

constexpr int kCards = 50'000;
constexpr int kEntries = 9'000;
constexpr const char* kUser = "5b0b7f3e-1c1d-4e5f-8a9b-0c1d2e3f4a5b";

// The due query as the queue runs it, without the ordering by retrievability, the
// entries or the answer.
constexpr const char* kDueSql =
    "SELECT * FROM cards WHERE user_id = ?1 AND deleted_at IS NULL AND status = 'learning' "
    "AND next_review_at IS NOT NULL AND next_review_at <= ?2 ORDER BY next_review_at ASC";

std::string entry_uuid(int i) { return fmt::format("00000000-0000-4000-8000-{:012x}", i + 1); }

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::exit(1);
  }
}

struct Fixture {
  std::filesystem::path dir;
  std::optional<pellum::db::PellumPool> pool;
  base::Timestamp now = base::Timestamp::now_system();

  Fixture() {
    char tmpl[] = "/tmp/kelva-bench-XXXXXX";
    must(::mkdtemp(tmpl) != nullptr, "temp dir");
    dir = tmpl;
    auto p = pellum::db::open_user_database(dir, 2, pellum::dict::attach_dictionary);
    must(p.has_value(), "open");
    pool.emplace(std::move(*p));
    must(pellum::db::insert_account(*pool, kUser, "bench@example.invalid", "bench", "token").has_value(), "account");
    auto conn = pool->get();
    must(conn.has_value(), "connection");
    auto& c = **conn;
    auto tx = sqlite::Transaction::begin(c);
    must(tx.has_value(), "begin");
    auto entry = c.prepare("INSERT INTO entries (id, uuid, lang, headword, updated_at) VALUES (?1, ?2, 'eng', ?3, 0)");
    auto blob = c.prepare("INSERT INTO entry_blobs (entry_id, blob) VALUES (?1, ?2)");
    must(entry.has_value() && blob.has_value(), "entry statements");
    for (int i = 0; i < kEntries; ++i) {
      const std::string headword = "word" + std::to_string(i);
      must(entry->bind_all({int64_t{i + 1}, entry_uuid(i), headword}).has_value() && entry->execute().has_value(),
           "entry");
      pellum::dict::DeviceEntry e{.id = entry_uuid(i), .lang = "eng", .headword = headword};
      for (int k = 0; k < 2; ++k) {
        pellum::dict::DeviceSense sense{.id = entry_uuid(kEntries + 2 * i + k), .pos = "noun",
                                        .definition = "a meaning of " + headword};
        sense.translations["jpn"].glosses.push_back({.text = "言葉", .readings = {"ことば"}});
        e.senses.push_back(std::move(sense));
      }
      auto bytes = pellum::dict::encode_entry_blob(e);
      must(bytes.has_value(), "blob");
      must(blob->bind_all({int64_t{i + 1}, sqlite::Blob{*bytes}}).has_value() && blob->execute().has_value(), "blob");
    }
    auto card = c.prepare(
        "INSERT INTO cards (id, user_id, entry_id, target_lang, next_review_at, inserted_at, updated_at, stability, "
        "difficulty, last_reviewed_at) VALUES (?1, ?2, ?3, 'jpn', ?4, ?5, ?5, ?6, ?7, ?8)");
    must(card.has_value(), "card statement");
    const std::string inserted = base::format_db_timestamp(*now.plus_seconds(-400 * 86'400));
    for (int i = 0; i < kCards; ++i) {
      const bool fresh = i % 10 == 0;  // a tenth never graded
      must(card->bind_all({fmt::format("00000000-0000-4000-9000-{:012x}", i), std::string(kUser),
                           entry_uuid(i % kEntries), base::format_db_timestamp(*now.plus_seconds(-(i % 5000) * 60)),
                           inserted, fresh ? sqlite::Value(nullptr) : sqlite::Value(1.0 + (i % 300)),
                           fresh ? sqlite::Value(nullptr) : sqlite::Value(1.0 + (i % 9)),
                           fresh ? sqlite::Value(nullptr)
                                 : sqlite::Value(base::format_db_timestamp(*now.plus_seconds(-(i % 700) * 3600)))})
                   .has_value() &&
               card->execute().has_value(),
           "card");
    }
    must(tx->commit().has_value(), "commit");
  }
  ~Fixture() {
    pool.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DueSqlFloor(benchmark::State& state) {
  auto& f = fixture();
  const std::string cutoff = base::format_db_timestamp(*f.now.plus_seconds(3600));
  for (auto _ : state) {
    auto conn = f.pool->get();
    auto st = (*conn)->prepare(kDueSql);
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
BENCHMARK(BM_DueSqlFloor)->Unit(benchmark::kMillisecond);

void BM_ListCardsForReviewCommand(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto queue = kelva_lib::modes::gui::review::list_cards_for_review(*f.pool);
    if (!queue || queue->cards.size() != static_cast<size_t>(kCards)) {
      state.SkipWithError("queue incomplete");
      break;
    }
    auto json = pellum::models::answer_json(*queue);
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
  const auto value = reporter.ms.find("BM_ListCardsForReviewCommand");
  if (floor != reporter.ms.end() && value != reporter.ms.end() && floor->second > 0) {
    std::printf("list_cards_for_review, %d due cards: floor (bare due SQL) %.1f ms, command %.1f ms, ratio %.1fx "
                "(goal: under 100 ms)\n",
                kCards, floor->second, value->second, value->second / floor->second);
  }
  return 0;
}
