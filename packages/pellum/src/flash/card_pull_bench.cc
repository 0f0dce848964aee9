// One first pull of 10,000 cards and 50,000 reviews from the loopback fake API (every
// page requested, read and applied as the workers do), beside the floor: the same rows
// inserted directly through the database layer, one statement each committing on its
// own as the workers' writes do. A second floor puts each kind in one transaction.
// Each iteration times all three on fresh databases and reports seconds and ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "base/json_record.h"
#include "fakes/fake_api.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "pellum/dict/schema.h"
#include "pellum/flash/pull_worker.h"
#include "pellum/flash/review_pull_worker.h"
#include "sqlite/transaction.h"
#include "vantrel/api/test_hooks.h"

namespace {

namespace rec = vantrel::records;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCards = 10'000;
// Five reviews for each card.
constexpr int kReviews = 50'000;

// Makes repeatable ids: the tag in the first byte keeps the kinds apart, and v fills the last
// eight bytes with the highest byte first. Tag 3 with v = 258 starts with 03 and ends in 01 02.
base::Uuid uuid(uint64_t v, uint8_t tag) {
  std::array<uint8_t, 16> b{};
  b[0] = tag;
  b[6] = 0x40;
  b[8] = 0x80;
  for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<uint8_t>(v >> (8 * i));
  return base::Uuid(b);
}

// The one data set behind all three measurements: it seeds the fake API and is also inserted
// directly. Every value follows from the loop index, so each run works on the same rows.
struct Data {
  std::vector<rec::Card> cards;
  std::vector<rec::Review> reviews;
  Data() {
    const auto t0 = *base::Timestamp::from_unix(1790000000, 0);
    for (int i = 0; i < kCards; ++i) {
      rec::Card c;
      c.id = uuid(static_cast<uint64_t>(i), 1);
      c.entry_id = uuid(static_cast<uint64_t>(i), 2);
      c.inserted_at = *t0.plus_seconds(i);
      // Card 0 is inserted at t0, updated 0.25 s later, stamped by the server at t0 + 1.25 s and
      // due one day after its update. Each following card is shifted by one second.
      c.updated_at = *c.inserted_at.plus_nanos(250'000'000);
      c.server_updated_at = *c.updated_at.plus_seconds(1);
      c.next_review_at = *c.updated_at.plus_seconds(86'400);
      c.last_reviewed_at = c.updated_at;
      c.stability = 3.25;
      c.difficulty = 5.5;
      c.accepted_answers = {"answer"};
      c.original_sentence = "The quick brown fox jumps over the lazy dog.";
      c.original_url = "https://example.invalid/article";
      cards.push_back(std::move(c));
    }
    for (int i = 0; i < kReviews; ++i) {
      rec::Review r;
      r.id = uuid(static_cast<uint64_t>(i), 3);
      // Reviews i and i + 10,000 share a card. The cards must already be in place, as their ids
      // are read here.
      r.card_id = cards[static_cast<size_t>(i % kCards)].id;
      // Ratings cycle through 1 to 4.
      r.rating = 1 + i % 4;
      r.reviewed_at = *t0.plus_seconds(i);
      r.inserted_at = r.reviewed_at;
      r.updated_at = *r.reviewed_at.plus_seconds(1);
      r.duration_ms = 4000;
      r.mode = rec::ReviewMode::flip;
      // Twenty consecutive reviews form a session, which makes 2,500 sessions.
      r.session_id = uuid(static_cast<uint64_t>(i / 20), 4);
      reviews.push_back(std::move(r));
    }
  }
};

// A user database in its own temporary directory, deleted with the object. Both kinds of
// measurement construct one before starting their clock, so set-up costs are left out of the
// times.
struct Db {
  fs::path dir;
  std::optional<pellum::db::PellumPool> pool;
  explicit Db(const std::string& token) {
    std::random_device rd;
    // The process id and a random number keep the directories of successive and parallel runs
    // apart.
    dir = fs::temp_directory_path() / ("kelva-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    auto p = pellum::db::open_user_database(dir, 1, pellum::dict::attach_dictionary);
    if (!p) throw std::runtime_error(p.error().chain());
    pool.emplace(std::move(*p));
    // The account has the same id that insert_directly gives to its rows as the user.
    if (!pellum::db::insert_account(*pool, "3f0c8a52-6b1e-4c1f-9a55-1d2e3f4a5b6c", "r@example.invalid", "r", token)) {
      throw std::runtime_error("account");
    }
  }
  ~Db() {
    // Members are destroyed only after this body, so the pool has to be released by hand to let go
    // of the database files before their directory is removed.
    pool.reset();
    fs::remove_all(dir);
  }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The rows as the pull writes them, inserted statement by statement (`one_transaction`:
// each kind inside one transaction).
double insert_directly(const Data& data, const std::string& token, bool one_transaction) {
  Db db(token);
  std::vector<pellum::db::CardRow> cards;
  std::vector<pellum::db::ReviewRow> reviews;
  const std::optional<std::string> user = "3f0c8a52-6b1e-4c1f-9a55-1d2e3f4a5b6c";
  // Wire records are converted before the clock starts; the floor covers getting a connection,
  // building the statements and running them.
  for (const auto& c : data.cards) cards.push_back(pellum::flash::pull_worker::card_row_from_wire(c, user));
  for (const auto& r : data.reviews) reviews.push_back(pellum::flash::review_pull_worker::review_row_from_wire(r, user));
  const auto start = Clock::now();
  auto conn = db.pool->get();
  if (!conn) throw std::runtime_error(conn.error().chain());
  // Runs one kind of row, either inside a transaction or bare. The body ignores the connection the
  // transaction passes in and uses conn, which is the same one.
  auto run = [&](auto&& body) {
    auto done = one_transaction ? sqlite::run_in_transaction(**conn, [&](sqlite::Connection&) { return body(); })
                                : body();
    if (!done) throw std::runtime_error(done.error().chain());
  };
  run([&]() -> base::Result<void> {
    // The first failing insert ends the loop, and run turns its error into an exception.
    for (const auto& row : cards) TRY(pellum::db::sql::execute(**conn, pellum::db::statements::insert_card(row)));
    return {};
  });
  run([&]() -> base::Result<void> {
    for (const auto& row : reviews) {
      TRY(pellum::db::sql::execute(**conn, pellum::db::statements::insert_review(row, true)));
    }
    return {};
  });
  // The elapsed time is computed before db is destroyed, so closing and deleting the database are
  // not counted.
  return seconds_since(start);
}

// Times the real workers, cards first and then reviews, on an empty database with no starting
// cursor.
double pull(const std::string& token) {
  Db db(token);
  const auto start = Clock::now();
  auto cards = pellum::flash::pull_worker::pull_cards(*db.pool, token, std::nullopt);
  // Two failures are told apart: the pull itself failed, or it succeeded without giving a cursor.
  // The second also stops the benchmark, since the API was seeded with rows.
  if (!cards || !*cards) throw std::runtime_error(cards ? "no card cursor" : cards.error().chain());
  auto reviews = pellum::flash::review_pull_worker::pull_reviews(*db.pool, token, std::nullopt);
  if (!reviews || !*reviews) throw std::runtime_error(reviews ? "no review cursor" : reviews.error().chain());
  // Taken before the connection check below, which stays out of the result.
  const double s = seconds_since(start);
  auto conn = db.pool->get();
  if (!conn) throw std::runtime_error("pool");
  return s;
}

void BM_FirstPullOfCardsAndReviews(benchmark::State& state) {
  auto api = fakes::FakeApi::start();
  if (!api) {
    state.SkipWithError(api.error().chain().c_str());
    return;
  }
  vantrel::api::test_hooks::Config config;
  config.api_base_url = (*api)->base_url();
  // Must come before the first pull, because it points the API client at the loopback server.
  vantrel::api::test_hooks::install(config);
  const Data data;
  // Seeding happens outside the measured loop, so turning the records into JSON is not part of any
  // time.
  for (const auto& c : data.cards) (*api)->seed_card(base::json::to_json(c));
  for (const auto& r : data.reviews) (*api)->seed_review(base::json::to_json(r));
  const std::string token = (*api)->issue_token();
  double pulled = 0, floor = 0, floor_tx = 0;
  try {
    // The library's own time for an iteration spans all three runs together with their set-up; the
    // separate figures come from the sums kept here.
    for (auto _ : state) {
      pulled += pull(token);
      floor += insert_directly(data, token, false);
      floor_tx += insert_directly(data, token, true);
    }
  } catch (const std::exception& e) {
    // Reports the error through the benchmark and falls through, so the hooks are still reset
    // below.
    state.SkipWithError(e.what());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["pull_s"] = pulled / n;
  state.counters["floor_s"] = floor / n;
  // The ratios divide totals, as the iteration count would cancel out. A pull of 6 s over a floor
  // of 4 s gives 1.5.
  state.counters["ratio"] = pulled / floor;
  state.counters["floor_one_tx_s"] = floor_tx / n;
  state.counters["ratio_to_one_tx"] = pulled / floor_tx;
  vantrel::api::test_hooks::reset();
}
// Fixes the count at one; otherwise the library would choose how often to repeat this long run.
BENCHMARK(BM_FirstPullOfCardsAndReviews)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
