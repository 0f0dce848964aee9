// Installing the real-size dictionary (EDICT + WordNet, built by dictgen) from its
// artifact database, beside the bare copy of the same seven tables into a fresh keyed
// file (no schema, indexes, triggers or full-text rebuild: the floor). Seconds per
// install; the goal is under 60 s. The ratio is printed after the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "bench_data.h"
#include "pellum/db/pool.h"
#include "pellum/dict/artifact.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"

namespace {
namespace fs = std::filesystem;

const fs::path& artifact() {
  static const fs::path a = [] {
    const fs::path dir = dictgen::ensure_bench_dictionary("bench_install");
    const fs::path out = dir / "artifact.db";
    if (!fs::exists(out)) {
      if (auto e = dictgen::export_artifact(dir / "dictionary.db", out); !e) {
        std::fprintf(stderr, "bench_install: %s\n", e.error().chain().c_str());
        std::exit(1);
      }
    }
    return out;
  }();
  return a;
}

fs::path fresh_dir(const char* name) {
  const fs::path d = fs::temp_directory_path() / fmt::format("kelva-bench-install-{}-{}", name, ::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void BM_InstallArtifact(benchmark::State& state) {
  const fs::path& art = artifact();
  for (auto _ : state) {
    const fs::path dir = fresh_dir("install");
    {
      auto pool = pellum::db::open_user_database(dir, 1, pellum::dict::attach_dictionary);  // a grace dictionary to install over
      if (!pool) state.SkipWithError(pool.error().chain().c_str());
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = pellum::dict::artifact::install_artifact_file((dir / "dictionary.db").string(), art.string());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!r) state.SkipWithError(r.error().chain().c_str());
    fs::remove_all(dir);
  }
}
BENCHMARK(BM_InstallArtifact)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

void BM_Floor_BareTableCopy(benchmark::State& state) {
  const fs::path& art = artifact();
  for (auto _ : state) {
    const fs::path dir = fresh_dir("floor");
    const auto start = std::chrono::steady_clock::now();
    auto r = [&]() -> base::Result<void> {
      auto conn = TRY(sqlite::open_keyed_connection((dir / "copy.db").string()));
      TRY(sqlite::set_synchronous_off(conn));
      TRY(sqlite::attach_database(conn, art.string(), "src", false));
      return sqlite::run_in_transaction(conn, [](sqlite::Connection& c) -> base::Result<void> {
        for (const char* t : {"entries", "entry_blobs", "spellings", "inflection_texts", "readings",
                              "inflection_readings", "languages"}) {
          TRY(c.execute_batch(fmt::format("CREATE TABLE main.{0} AS SELECT * FROM src.{0}", t)));
        }
        return {};
      });
    }();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!r) state.SkipWithError(r.error().chain().c_str());
    fs::remove_all(dir);
  }
}
BENCHMARK(BM_Floor_BareTableCopy)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

class MeanReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name == "mean") seconds[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MeanReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double value = reporter.seconds["BM_InstallArtifact"];
  const double floor = reporter.seconds["BM_Floor_BareTableCopy"];
  if (value > 0 && floor > 0) {
    std::printf("install: %.1f s (goal < 60 s); floor (bare table copy): %.1f s; ratio %.2f\n", value, floor,
                value / floor);
  }
  benchmark::Shutdown();
  return 0;
}
