// Opening the database: one keyed connection (two key derivations: user.db and the
// attached dictionary.db) next to the GUI's pool of four, whose connections are
// opened in parallel, and the whole open path with the migration check.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "db/test_support.h"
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

void BM_OpenOneConnection(benchmark::State& state) {
  for (auto _ : state) {
    auto conn = sqlite::Connection::open(dir().user());
    if (!conn || !sqlite::customize_connection({dir().dict()}, *conn)) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenOneConnection)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BuildPool(benchmark::State& state) {
  for (auto _ : state) {
    auto pool = pellum::db::build_pool(dir().user(), dir().dict(), static_cast<size_t>(state.range(0)));
    if (!pool) state.SkipWithError("pool failed");
  }
}
BENCHMARK(BM_BuildPool)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenUserDatabase(benchmark::State& state) {
  for (auto _ : state) {
    auto pool = pellum::db::open_user_database(dir().tmp.path, static_cast<size_t>(state.range(0)), pellum::dict::attach_dictionary);
    if (!pool) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenUserDatabase)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
