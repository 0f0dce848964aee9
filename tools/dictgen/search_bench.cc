// First-page search latency on the EDICT + WordNet dictionary, per query class, beside
// the bare FTS5 MATCH of the same term on the same database (the floor). Each
// repetition times one call; the aggregates report the median and the 95th percentile.
//
// The database is the benchmarks' shared real-size dictionary (bench_data.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bench_data.h"
#include "pellum/db/pool.h"
#include "pellum/dict/kana.h"
#include "pellum/dict/lookup.h"
#include "pellum/dict/schema.h"

namespace {
namespace fs = std::filesystem;

struct QueryClass {
  const char* name;
  const char* q;
  bool kana;  // the floor matches readings_fts instead of entries_fts
};

constexpr QueryClass kClasses[] = {
    {"kana", "ねこ", true},        {"kanji", "日本", false},
    {"romaji", "taberu", false},   {"english_word", "house", false},
    {"prefix_1", "a", false},      {"prefix_2", "ho", false},
    {"misspelling", "recieve", false},
};

pellum::db::PellumPool& pool() {
  static std::optional<pellum::db::PellumPool> p = [] {
    const fs::path dir = dictgen::ensure_bench_dictionary("bench_search");
    auto opened = pellum::db::open_user_database(dir, 1, pellum::dict::attach_dictionary);
    if (!opened) {
      std::fprintf(stderr, "bench_search: %s\n", opened.error().chain().c_str());
      std::exit(1);
    }
    return std::optional(std::move(*opened));
  }();
  return *p;
}

double p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s[static_cast<size_t>(0.95 * static_cast<double>(s.size() - 1))];
}

void BM_search(benchmark::State& state, QueryClass c) {
  auto& p = pool();
  const pellum::dict::LookupHooks hooks;
  size_t found = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto page = pellum::dict::search_entries(p, "eng-jpn", c.q, 1, 20, hooks);
    const auto end = std::chrono::steady_clock::now();
    if (!page) {
      state.SkipWithError(page.error().chain().c_str());
      return;
    }
    found = page->entries.size() + page->suggestions.size();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["results"] = static_cast<double>(found);
}

void BM_fts_floor(benchmark::State& state, QueryClass c) {
  auto conn = pool().get();
  if (!conn) {
    state.SkipWithError(conn.error().chain().c_str());
    return;
  }
  const std::string phrase = pellum::dict::fts_phrase(c.q);
  const char* sql = c.kana ? "SELECT rowid FROM readings_fts WHERE reading MATCH ?1"
                           : "SELECT rowid FROM entries_fts WHERE headword MATCH ?1";
  const std::string term = c.kana ? phrase : phrase + "*";
  size_t rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto st = (*conn)->prepare_cached(sql);
    if (!st || !st->bind_all({term})) {
      state.SkipWithError("prepare failed");
      return;
    }
    rows = 0;
    while (true) {
      auto r = st->step();
      if (!r || !*r) break;
      ++rows;
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

int register_all() {
  for (const QueryClass& c : kClasses) {
    for (auto [kind, fn] : {std::pair{"search", &BM_search}, std::pair{"fts_floor", &BM_fts_floor}}) {
      benchmark::RegisterBenchmark((std::string(kind) + "/" + c.name).c_str(), fn, c)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(100)
          ->ComputeStatistics("p95", p95)
          ->ReportAggregatesOnly(true);
    }
  }
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
