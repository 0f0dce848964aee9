// First-page search latency on the EDICT + WordNet dictionary, per query class, beside
// the bare FTS5 MATCH of the same term on the same database (the floor). Each
// iteration times the floor and then one search_entries call, so both see the same
// load; the table printed last gives p50/p95/p99 of both and the p50 ratio.
//
// Targets: p99 of every class within 10 ms; p50 within 5x its floor. The entries'
// ranking keys and the suggestion index are built in the background once the pool is
// open: "at once" is one search of the class issued right after the builds started
// (answered from the tables while they run), "first" the class's first timed call,
// made once they have finished. The romaji class is floored by the MATCH of its kana
// form, the misspellings (no hit, then suggestions: a word, and a phrase of 20
// characters) by the MATCH that finds nothing.
//
// Also printed: what the builds report of their structures (the bytes each holds) and
// this process's resident memory before and after them (the peak includes what the
// builds held only while building).
//
// The database is the benchmarks' shared real-size dictionary (bench_data.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "bench_data.h"
#include "pellum/db/pool.h"
#include "pellum/dict/kana.h"
#include "pellum/dict/lookup.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search_builds.h"

namespace {
namespace fs = std::filesystem;

enum class FloorIndex { Headwords, Readings, Inflections };

struct QueryClass {
  const char* name;
  const char* q;
  FloorIndex floor;
  const char* floor_text;  // the term the floor matches (the kana form for romaji)
};

constexpr QueryClass kClasses[] = {
    {.name = "kana", .q = "ねこ", .floor = FloorIndex::Readings, .floor_text = "ねこ"},
    {.name = "kanji", .q = "日本", .floor = FloorIndex::Headwords, .floor_text = "日本"},
    {.name = "romaji", .q = "taberu", .floor = FloorIndex::Readings, .floor_text = "たべる"},
    {.name = "english_word", .q = "house", .floor = FloorIndex::Headwords, .floor_text = "house"},
    {.name = "prefix_1", .q = "a", .floor = FloorIndex::Headwords, .floor_text = "a"},
    {.name = "prefix_2", .q = "ho", .floor = FloorIndex::Headwords, .floor_text = "ho"},
    {.name = "misspelling", .q = "recieve", .floor = FloorIndex::Headwords, .floor_text = "recieve"},
    {.name = "misspelt_phrase",
     .q = "book of laemntations",
     .floor = FloorIndex::Headwords,
     .floor_text = "book of laemntations"},
    {.name = "inflected", .q = "houses", .floor = FloorIndex::Inflections, .floor_text = "houses"},
};

constexpr int kIterations = 200;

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

struct Samples {
  std::vector<double> floor_ms, search_ms;
  size_t floor_rows = 0, results = 0;
  double at_once_ms = 0;
};
std::map<std::string, Samples>& samples() {
  static std::map<std::string, Samples> s;
  return s;
}

// A field of /proc/self/status, in MiB.
double status_mib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// The lines the search structures' builds log.
std::vector<std::string> build_lines;
std::mutex build_lines_mu;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The bare MATCH: the rowids of the one index the class is found through, every row
// stepped.
std::optional<size_t> run_floor(sqlite::Connection& conn, const QueryClass& c) {
  const std::string phrase = pellum::dict::fts_phrase(c.floor_text);
  const char* sql = nullptr;
  std::string term = phrase;
  switch (c.floor) {
    case FloorIndex::Headwords:
      sql = "SELECT rowid FROM entries_fts WHERE headword MATCH ?1";
      term += "*";
      break;
    case FloorIndex::Readings: sql = "SELECT rowid FROM readings_fts WHERE reading MATCH ?1"; break;
    case FloorIndex::Inflections: sql = "SELECT rowid FROM inflections_fts WHERE text MATCH ?1"; break;
  }
  auto st = conn.prepare_cached(sql);
  if (!st || !st->bind_all({term})) return std::nullopt;
  size_t rows = 0;
  while (true) {
    auto r = st->step();
    if (!r) return std::nullopt;
    if (!*r) break;
    benchmark::DoNotOptimize(st->column_int64(0));
    ++rows;
  }
  return rows;
}

void BM_search(benchmark::State& state, QueryClass c) {
  auto& p = pool();
  const pellum::dict::LookupHooks hooks;
  Samples& s = samples()[c.name];
  for (auto _ : state) {
    {
      auto conn = p.get();
      if (!conn) {
        state.SkipWithError(conn.error().chain().c_str());
        return;
      }
      const auto start = std::chrono::steady_clock::now();
      const auto rows = run_floor(**conn, c);
      s.floor_ms.push_back(ms_since(start));
      if (!rows) {
        state.SkipWithError("floor statement failed");
        return;
      }
      s.floor_rows = *rows;
    }
    const auto start = std::chrono::steady_clock::now();
    auto page = pellum::dict::search_entries(p, "eng-jpn", c.q, 1, 20, hooks);
    const double ms = ms_since(start);
    if (!page) {
      state.SkipWithError(page.error().chain().c_str());
      return;
    }
    s.search_ms.push_back(ms);
    s.results = page->entries.size() + page->suggestions.size();
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["results"] = static_cast<double>(s.results);
  state.counters["floor_rows"] = static_cast<double>(s.floor_rows);
}

int register_all() {
  for (const QueryClass& c : kClasses) {
    benchmark::RegisterBenchmark((std::string("search/") + c.name).c_str(), BM_search, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kIterations);
  }
  return 0;
}
const int registered = register_all();

}  // namespace

// Starts the background builds as the application does when its pool opens, times one
// search per class at once, and waits for the builds; the builds' wall time in ms.
double start_builds_and_search_at_once(base::Runtime& runtime, std::optional<pellum::dict::SearchBuilds>& builds) {
  auto& p = pool();
  builds.emplace(runtime);
  const auto started = std::chrono::steady_clock::now();
  pellum::dict::refresh_search_structures(p);
  for (const QueryClass& c : kClasses) {
    const auto start = std::chrono::steady_clock::now();
    auto page = pellum::dict::search_entries(p, "eng-jpn", c.q, 1, 20, {});
    samples()[c.name].at_once_ms = ms_since(start);
    if (!page) {
      std::fprintf(stderr, "bench_search: %s\n", page.error().chain().c_str());
      std::exit(1);
    }
  }
  const auto until = started + std::chrono::minutes(5);
  while (builds->completed() < 2) {
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "bench_search: the background builds did not finish\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ms_since(started);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  base::log::install(*base::log::Filter::parse("warn,pellum::dict::search=debug"),
                     [](base::log::Level, std::string_view, std::string_view message) {
                       std::lock_guard lock(build_lines_mu);
                       build_lines.emplace_back(message);
                     });
  auto runtime = base::Runtime::open();
  if (!runtime) {
    std::fprintf(stderr, "bench_search: %s\n", runtime.error().chain().c_str());
    return 1;
  }
  std::optional<pellum::dict::SearchBuilds> builds;
  pool();
  const double rss_before = status_mib("VmRSS");
  const double hwm_before = status_mib("VmHWM");
  const double build_ms = start_builds_and_search_at_once(**runtime, builds);
  const double rss_after = status_mib("VmRSS");
  const double hwm_after = status_mib("VmHWM");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nfirst-page search, eng-jpn, %d runs per class; ms; targets: p99 <= 10, p50 ratio <= 5\n", kIterations);
  std::printf("background builds (ranking keys, suggestion index): %.0f ms\n", build_ms);
  {
    std::lock_guard lock(build_lines_mu);
    for (const std::string& line : build_lines) std::printf("  %s\n", line.c_str());
  }
  std::printf("resident memory: %.1f MiB before the builds (peak %.1f), %.1f MiB after (peak %.1f)\n", rss_before,
              hwm_before, rss_after, hwm_after);
  std::printf("%-13s %6s %6s %8s %8s | %8s %8s %8s %8s %8s | %7s\n", "class", "rows", "hits", "floor50", "floor99",
              "at once", "first", "p50", "p95", "p99", "ratio50");
  for (const QueryClass& c : kClasses) {
    const auto it = samples().find(c.name);
    if (it == samples().end() || it->second.search_ms.empty()) continue;
    const Samples& s = it->second;
    const double f50 = percentile(s.floor_ms, 0.5);
    const double p50 = percentile(s.search_ms, 0.5);
    std::printf("%-13s %6zu %6zu %8.3f %8.3f | %8.3f %8.3f %8.3f %8.3f %8.3f | %7.1f\n", c.name, s.floor_rows,
                s.results, f50, percentile(s.floor_ms, 0.99), s.at_once_ms, s.search_ms.front(), p50,
                percentile(s.search_ms, 0.95), percentile(s.search_ms, 0.99), f50 > 0 ? p50 / f50 : 0.0);
  }
  builds.reset();
  return 0;
}
