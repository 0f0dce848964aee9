// The first `kelva --sync-once` of an account with N cards and 5N reviews: the real
// executable against the standalone fake server (its pages of 100 records), on a data
// directory that holds only the signed-in account (and an empty dictionary), beside its floor: the same rows
// inserted in one transaction into a fresh keyed database. Rounds alternate the two;
// the medians are compared. Sizes 10,000 and 50,000 cards show whether the pass is
// linear (us_per_row stays put). Goal: ratio at most 3 at every size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "bench/seed.h"
#include "fakes/bench_pair.h"
#include "fakes/fake_server.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "pellum/dict/schema.h"
#include "pellum/flash/pull_worker.h"
#include "pellum/flash/review_pull_worker.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"
#include "test_support.h"

namespace {

namespace rec = vantrel::records;
namespace fs = std::filesystem;
namespace ts = kelva_lib::test_support;

constexpr char kUser[] = "3f0c8a52-6b1e-4c1f-9a55-1d2e3f4a5b6c";  // the fake's default user
constexpr char kToken[] = "tok-bench";

using fakes::bench::numbered_uuid;

// The account's server data: `cards` cards and five reviews of each.
struct Data {
  std::vector<rec::Card> cards;
  std::vector<rec::Review> reviews;
  explicit Data(int64_t n) {
    const auto t0 = *base::Timestamp::from_unix(1790000000, 0);
    for (int64_t i = 0; i < n; ++i) {
      rec::Card c;
      c.id = numbered_uuid(static_cast<uint64_t>(i), 1);
      c.entry_id = numbered_uuid(static_cast<uint64_t>(i), 2);
      c.inserted_at = *t0.plus_seconds(i);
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
    for (int64_t i = 0; i < 5 * n; ++i) {
      rec::Review r;
      r.id = numbered_uuid(static_cast<uint64_t>(i), 3);
      r.card_id = cards[static_cast<size_t>(i % n)].id;
      r.rating = static_cast<decltype(r.rating)>(1 + i % 4);
      r.reviewed_at = *t0.plus_seconds(i);
      r.inserted_at = r.reviewed_at;
      r.updated_at = *r.reviewed_at.plus_seconds(1);
      r.duration_ms = 4000;
      r.mode = rec::ReviewMode::flip;
      r.session_id = numbered_uuid(static_cast<uint64_t>(i / 20), 4);
      reviews.push_back(std::move(r));
    }
  }
  size_t rows() const { return cards.size() + reviews.size(); }
};

// The fake server's seed: the token and the records in their wire form.
std::string seed_text(const Data& data) {
  auto list = [](std::string& out, const auto& records) {
    for (size_t i = 0; i < records.size(); ++i) {
      if (i) out += ',';
      out += base::json::to_json(records[i]);
    }
  };
  std::string s = std::string(R"({"tokens":[")") + kToken + R"("],"cards":[)";
  list(s, data.cards);
  s += R"(],"reviews":[)";
  list(s, data.reviews);
  return s + "]}";
}

// A data directory that holds only the signed-in account, and an installed dictionary
// without languages (its empty schema marked current), so the pass's dictionary phase
// has nothing to do.
void sign_in(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  auto pool = pellum::bench::open_pool(data_dir);
  if (!pellum::db::insert_account(pool, kUser, "r@example.invalid", "r", kToken)) throw std::runtime_error("account");
  auto conn = pool.get();
  if (!conn || !sqlite::set_user_version(**conn, "dict", pellum::dict::kDictionarySchemaVersion)) {
    throw std::runtime_error("dictionary version");
  }
}

void sync_once(const fs::path& root, const std::string& api_url) {
  const auto r = ts::run_process(
      KELVA_EXE, {"--sync-once"},
      {{"XDG_DATA_HOME", (root / "data").string()}, {"KELVA_TEST_API_URL", api_url}, {"KELVA_LOG", "warn"}}, root);
  const std::string log = ts::read_file(root / "data" / "kelva" / "log" / "kelva.log");
  if (r.exit_code != 0 || log.find("phases failed") != std::string::npos) {
    throw std::runtime_error("the pass failed: " + r.stderr_text + log);
  }
}

// The rows as the pulls write them.
struct Rows {
  std::vector<pellum::db::CardRow> cards;
  std::vector<pellum::db::ReviewRow> reviews;
  explicit Rows(const Data& data) {
    const std::optional<std::string> user = kUser;
    for (const auto& c : data.cards) cards.push_back(pellum::flash::pull_worker::card_row_from_wire(c, user));
    for (const auto& r : data.reviews) {
      reviews.push_back(pellum::flash::review_pull_worker::review_row_from_wire(r, user));
    }
  }
};

// The floor: a fresh keyed database opened and the rows inserted in one transaction.
void insert_in_one_transaction(const Rows& rows, const fs::path& data_dir) {
  auto pool = pellum::bench::open_pool(data_dir);
  auto conn = pool.get();
  if (!conn) throw std::runtime_error(conn.error().chain());
  auto done = sqlite::run_in_transaction(**conn, [&](sqlite::Connection& c) -> base::Result<void> {
    for (const auto& row : rows.cards) {
      TRY(pellum::db::sql::execute(c, pellum::db::statements::insert_card_from_wire(row)));
    }
    for (const auto& row : rows.reviews) {
      TRY(pellum::db::sql::execute(c, pellum::db::statements::insert_review(row, true)));
    }
    return {};
  });
  if (!done) throw std::runtime_error(done.error().chain());
}

void BM_FirstSyncOnce(benchmark::State& state) {
  const Data data(state.range(0));
  const Rows rows(data);
  ts::TempDir scratch;
  auto server = fakes::FakeServerProcess::start(seed_text(data));
  if (!server) {
    state.SkipWithError(server.error().chain().c_str());
    return;
  }
  // Every round's directories are made before the timing starts: empty ones for the
  // floor, signed-in ones for the pass.
  const auto rounds = static_cast<size_t>(state.max_iterations);
  std::vector<fs::path> floor_dirs, pass_roots;
  try {
    for (size_t i = 0; i < rounds; ++i) {
      floor_dirs.push_back(scratch.path() / ("floor-" + std::to_string(i)) / "kelva");
      fs::create_directories(floor_dirs.back());
      pass_roots.push_back(scratch.path() / ("pass-" + std::to_string(i)));
      sign_in(pass_roots.back() / "data" / "kelva");
    }
    size_t floors = 0, passes = 0;
    const auto t = fakes::bench::interleave(
        state, [&] { insert_in_one_transaction(rows, floor_dirs.at(floors++)); },
        [&] { sync_once(pass_roots.at(passes++), (*server)->api_url()); });
    state.counters["rows"] = static_cast<double>(data.rows());
    state.counters["us_per_row"] = t.subject * 1e6 / static_cast<double>(data.rows());
    state.counters["floor_s"] = t.floor;
    state.counters["s"] = t.subject;
    state.counters["ratio"] = t.floor > 0 ? t.subject / t.floor : 0;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_FirstSyncOnce)->ArgName("cards")->Arg(10'000)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstSyncOnce)->ArgName("cards")->Arg(50'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
