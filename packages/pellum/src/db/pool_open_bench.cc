// Opening the database: the GUI's pool of four connections beside its floor, one keyed
// connection (user.db with dictionary.db attached) set up as the pool sets up each;
// then the whole open path with the migration check beside the same floor. Ratio:
// pool / one connection, target at most 1.3.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "db/test_support.h"
#include "fakes/bench_pair.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"

namespace {

struct Dir {
  pellum::db::testing::TempDir tmp;
  Dir() {
    // A migrated database, as every start after the first finds it.
    auto pool = pellum::db::open_user_database(tmp.path, 1, pellum::dict::attach_dictionary);
    if (!pool) std::abort();
  }
  std::string user() const { return tmp.file("user.db"); }
  std::string dict() const { return tmp.file("dictionary.db"); }
};

Dir& dir() {
  static Dir d;
  return d;
}

// The floor of every pool: one connection opened and set up as the pool sets up each.
void open_one_connection(bool& failed) {
  auto conn = sqlite::Connection::open(dir().user());
  failed |= !conn || !sqlite::customize_connection({dir().dict()}, *conn);
}

// One round: one connection, then the GUI's pool of four (built and closed again).
void BM_BuildPoolOfFour(benchmark::State& state) {
  bool failed = false;
  const auto t = fakes::bench::interleave(
      state, [&] { open_one_connection(failed); },
      [&] {
        sqlite::forget_derived_keys();  // a start's first open
        failed |= !pellum::db::build_pool(dir().user(), dir().dict(), 4).has_value();
      });
  if (failed) state.SkipWithError("open failed");
  fakes::bench::report_times(state, t);
}
BENCHMARK(BM_BuildPoolOfFour)->Unit(benchmark::kMillisecond)->Iterations(15);

// The same with the whole open path of the GUI: the pool of four and the migration check.
void BM_OpenUserDatabaseOfFour(benchmark::State& state) {
  bool failed = false;
  const auto t = fakes::bench::interleave(
      state, [&] { open_one_connection(failed); },
      [&] {
        sqlite::forget_derived_keys();
        failed |= !pellum::db::open_user_database(dir().tmp.path, 4, pellum::dict::attach_dictionary).has_value();
      });
  if (failed) state.SkipWithError("open failed");
  fakes::bench::report_times(state, t);
}
BENCHMARK(BM_OpenUserDatabaseOfFour)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
