// Opening the database: one keyed connection (two key derivations: user.db and the
// attached dictionary.db) next to the GUI's pool of four, whose connections are
// opened in parallel, and the whole open path with the migration check.
#include <unistd.h>

#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "pellum/db/pool.h"
#include "sqlite/setup.h"

namespace {

namespace fs = std::filesystem;

struct Dir {
  fs::path path;
  Dir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("kelva-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path);
    // A migrated database, as every start after the first finds it.
    auto pool = pellum::db::open_user_database(path, 1);
    if (!pool) std::abort();
  }
  ~Dir() { fs::remove_all(path); }
  std::string user() const { return (path / "user.db").string(); }
  std::string dict() const { return (path / "dictionary.db").string(); }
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
    auto pool = pellum::db::open_user_database(dir().path, static_cast<size_t>(state.range(0)));
    if (!pool) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenUserDatabase)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
