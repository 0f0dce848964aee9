// Installing the real-size dictionary (EDICT + WordNet, built by dictgen) from its
// artifact database, beside the bare copy of the same seven tables into a fresh keyed
// file (no schema, indexes, triggers or full-text rebuild: the floor); goal: at most
// 1.5 times the floor. And provisioning end to end (the download of the sealed
// artifact from nginx, where the fake API redirects, its decryption, decompression and
// install, under the lease), beside curl piping the same zstd stream, unsealed, from
// the same nginx into `zstd -d` (the floor); goal: at most 3 times the floor. Seconds
// per run; the ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include <zstd.h>

#include "base/runtime.h"
#include "bench_data.h"
#include "cipher_utils/payload_cipher.h"
#include "fakes/bench_pair.h"
#include "fakes/fake_api.h"
#include "fakes/nginx.h"
#include "pellum/db/pool.h"
#include "pellum/dict/artifact.h"
#include "pellum/dict/provisioning.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"
#include "vantrel/api/test_hooks.h"

namespace {
namespace fs = std::filesystem;

// The medians of the provisioning pair, for the summary line.
fakes::bench::PairTimes provision_times;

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
      auto pool = pellum::db::open_user_database(
          dir, 1, pellum::dict::attach_dictionary);  // a grace dictionary to install over
      if (!pool) state.SkipWithError(pool.error().chain().c_str());
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = pellum::dict::artifact::install_artifact_file((dir / "dictionary.db").string(), art.string());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!r) state.SkipWithError(r.error().chain().c_str());
    fs::remove_all(dir);
  }
}
BENCHMARK(BM_InstallArtifact)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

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
BENCHMARK(BM_Floor_BareTableCopy)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The artifact as the storage host serves it: the zstd stream (cached beside the
// artifact) and that stream sealed with the payload key.
struct Served {
  std::string zst;
  std::string sealed;
};
const Served& served() {
  static const Served s = [] {
    const fs::path zst_path = artifact().string() + ".zst";
    if (!fs::exists(zst_path)) {
      const std::string plain = read_bytes(artifact());
      std::string z(ZSTD_compressBound(plain.size()), '\0');
      const size_t n = ZSTD_compress(z.data(), z.size(), plain.data(), plain.size(), 9);
      if (ZSTD_isError(n)) {
        std::fprintf(stderr, "bench_install: zstd: %s\n", ZSTD_getErrorName(n));
        std::exit(1);
      }
      z.resize(n);
      std::ofstream(zst_path, std::ios::binary).write(z.data(), static_cast<std::streamsize>(z.size()));
    }
    Served out;
    out.zst = read_bytes(zst_path);
    auto sealed = cipher_utils::encrypt_payload(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.zst.data()), out.zst.size()));
    if (!sealed) {
      std::fprintf(stderr, "bench_install: %s\n", sealed.error().chain().c_str());
      std::exit(1);
    }
    out.sealed.assign(sealed->begin(), sealed->end());
    return out;
  }();
  return s;
}

void BM_ProvisionDownloadToInstalled(benchmark::State& state) {
  const Served& files = served();
  auto storage = fakes::Nginx::start();
  auto api = fakes::FakeApi::start();
  if (!storage || !api) {
    state.SkipWithError("the fake API or nginx did not start");
    return;
  }
  if (!(*storage)->write_file("artifact.sealed", files.sealed) || !(*storage)->write_file("artifact.zst", files.zst)) {
    state.SkipWithError("nginx files");
    return;
  }
  (*api)->set_artifact(files.sealed, "", (*storage)->url("artifact.sealed"));
  vantrel::api::test_hooks::Config config;
  config.api_base_url = (*api)->base_url();
  vantrel::api::test_hooks::install(config);
  auto runtime = base::Runtime::open({.workers = 2});
  if (!runtime) {
    state.SkipWithError(runtime.error().chain().c_str());
    return;
  }
  const fs::path floor_out = fresh_dir("curl") / "artifact.db";
  const std::string floor_command =
      fmt::format("curl -sSf '{}' | zstd -d -q -f -o '{}'", (*storage)->url("artifact.zst"), floor_out.string());
  std::string failure;
  const auto t = fakes::bench::interleave(
      state,
      [&] {
        if (std::system(floor_command.c_str()) != 0) failure = "curl | zstd -d failed";
      },
      [&] {
        const fs::path dir = fresh_dir("provision");
        {
          auto pool = pellum::db::open_user_database(dir, 1, pellum::dict::attach_dictionary);
          if (!pool) {
            failure = pool.error().chain();
            return;
          }
          auto r = pellum::dict::replicator::provision_dictionary_artifact({*pool, **runtime}, nullptr,
                                                                           pellum::dict::ProvisionReason::fresh);
          if (!r) failure = r.error().chain();
        }
        fs::remove_all(dir);
      });
  vantrel::api::test_hooks::reset();
  fs::remove_all(floor_out.parent_path());
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  fakes::bench::report_times(state, t);
  provision_times = t;
}
// Three passes averaged by the benchmark itself, whatever --benchmark_repetitions says.
BENCHMARK(BM_ProvisionDownloadToInstalled)->Iterations(3)->Repetitions(1)->Unit(benchmark::kSecond);

// The mean seconds of each benchmark's repetitions (the one run's with a single one).
class MeanReporter : public benchmark::ConsoleReporter {
 public:
  double mean(const std::string& name) const {
    if (const auto it = means_.find(name); it != means_.end()) return it->second;
    const auto it = runs_.find(name);
    return it == runs_.end() || it->second.second == 0 ? 0 : it->second.first / it->second.second;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name == "mean") {
        means_[r.run_name.function_name] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        auto& [sum, count] = runs_[r.run_name.function_name];
        sum += r.GetAdjustedRealTime();
        ++count;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, double> means_;
  std::map<std::string, std::pair<double, int>> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  // Three repetitions of the install and of its floor unless the command line names a count.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  if (std::none_of(args.begin(), args.end(),
                   [](const char* a) { return std::string_view(a).starts_with("--benchmark_repetitions"); })) {
    args.push_back(repetitions.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  MeanReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double value = reporter.mean("BM_InstallArtifact");
  const double floor = reporter.mean("BM_Floor_BareTableCopy");
  if (value > 0 && floor > 0) {
    std::printf("install: %.2f s; floor (bare table copy): %.2f s; ratio %.2f (goal at most 1.5)\n", value, floor,
                value / floor);
  }
  if (provision_times.floor > 0) {
    std::printf(
        "provisioning, download to installed: %.2f s; floor (curl | zstd -d): %.2f s; ratio %.2f "
        "(goal at most 3)\n",
        provision_times.subject, provision_times.floor, provision_times.subject / provision_times.floor);
  }
  benchmark::Shutdown();
  return 0;
}
