// A benchmark beside its floor, measured so that a loaded machine cannot tilt the
// verdict: every round runs the floor and the subject back to back (their order
// alternating from round to round), so both meet the same load, and the medians of the
// rounds are compared. Header-only; used by the bench_* executables.
//
//   void BM_Reader(benchmark::State& state) {
//     auto t = fakes::bench::interleave(state, [&] { floor(); }, [&] { subject(); });
//     fakes::bench::report_times(state, t);     // floor_ms, ms, ratio (ratio last)
//   }
//   BENCHMARK(BM_Reader)->Iterations(31)->Unit(benchmark::kMillisecond);
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/uuid.h"

namespace fakes::bench {

// Median seconds of one floor run and of one subject run.
struct PairTimes {
  double floor = 0;
  double subject = 0;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One round per benchmark iteration; each round times `floor()` and `subject()` once.
// The iteration's own time (what Google Benchmark prints as Time) is the pair's.
template <typename Floor, typename Subject>
PairTimes interleave(benchmark::State& state, Floor&& floor, Subject&& subject) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> floors, subjects;
  auto timed = [](auto&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  size_t round = 0;
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      floors.push_back(timed(floor));
      subjects.push_back(timed(subject));
    } else {
      subjects.push_back(timed(subject));
      floors.push_back(timed(floor));
    }
  }
  return {median(floors), median(subjects)};
}

// Counters "floor_ms", "ms" (the subject) and "ratio" (subject / floor; printed last).
inline void report_times(benchmark::State& state, const PairTimes& t) {
  state.counters["floor_ms"] = t.floor * 1e3;
  state.counters["ms"] = t.subject * 1e3;
  state.counters["ratio"] = t.floor > 0 ? t.subject / t.floor : 0;
}

// Counters "MiB/s" (the subject), "floor_MiB/s" and "ratio" (subject throughput /
// floor throughput; printed last), for runs that each read `bytes`.
inline void report_throughput(benchmark::State& state, const PairTimes& t, size_t bytes) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["MiB/s"] = t.subject > 0 ? mib / t.subject : 0;
  state.counters["floor_MiB/s"] = t.floor > 0 ? mib / t.floor : 0;
  state.counters["ratio"] = t.subject > 0 ? t.floor / t.subject : 0;
}

// A version-4 UUID that spells `v` in its last eight bytes and `tag` in its first:
// distinct, repeatable ids for generated records.
inline base::Uuid numbered_uuid(uint64_t v, uint8_t tag) {
  std::array<uint8_t, 16> b{};
  b[0] = tag;
  b[6] = 0x40;
  b[8] = 0x80;
  for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<uint8_t>(v >> (8 * i));
  return base::Uuid(b);
}

}  // namespace fakes::bench
