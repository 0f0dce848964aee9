// Throughput of the artifact pipeline (streaming open, streaming zstd decompression and
// the writes of the artifact file, in 64 KiB chunks as a download hands them over)
// beside OpenSSL's one-call ChaCha20-Poly1305 open plus a one-shot zstd decompression of
// the same bytes into memory (the floor). MB/s of the sealed body in wall time (the
// pipeline decompresses on a thread of its own); the ratio is printed
// after the table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zstd.h>

#include "cipher_utils/payload_cipher.h"
#include "pellum/dict/artifact.h"

namespace {

namespace fs = std::filesystem;
namespace art = pellum::dict::artifact;

// The text comes to 96 MiB, 100663296 bytes, before compression. The floor passes lengths to
// OpenSSL as int, so a much larger value has to keep the sealed body within that range.
constexpr size_t kPlain = size_t{96} << 20;
constexpr size_t kChunk = size_t{64} << 10;

// Dictionary-like text: words, numbers and separators, compressing about 4:1.
struct Fixture {
  std::string sealed;
  size_t plain_size = 0;
  // The process id in the name keeps two runs at the same time from writing to one file.
  std::string path = (fs::temp_directory_path() / fmt::format("kelva-bench-{}.artifact", ::getpid())).string();
  Fixture() {
    // A fixed seed, with plain modulo instead of a library distribution, gives the same text on
    // every run.
    std::mt19937 rng(7);
    static const char* words[] = {"house", "ねこ", "taberu", "receive", "日本", "light", "run", "の", "ocean", "kana"};
    std::string plain;
    plain.reserve(kPlain);
    // The size is tested before a whole record is added, so the text can end up to 13 bytes past
    // kPlain (the longest record is 7+1+5+1 bytes). That is why plain_size is taken from the
    // result and not from the constant.
    while (plain.size() < kPlain) {
      plain += words[rng() % 10];
      plain += static_cast<char>('a' + rng() % 26);
      plain += std::to_string(rng() % 100000);
      plain += '|';
    }
    plain_size = plain.size();
    std::string z(ZSTD_compressBound(plain.size()), '\0');
    z.resize(ZSTD_compress(z.data(), z.size(), plain.data(), plain.size(), 19));
    auto s =
        cipher_utils::encrypt_payload(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(z.data()), z.size()));
    sealed.assign(s->begin(), s->end());
  }
  ~Fixture() { fs::remove(path); }
};
// Built on the first call, which both benchmarks make before their timed loop, so the slow level
// 19 compression is never measured. Later calls share the same bytes.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ArtifactPipeline(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto* body = reinterpret_cast<const uint8_t*>(f.sealed.data());
  for (auto _ : state) {
    auto file = art::create_artifact_file(f.path);
    auto w = art::ArtifactBody::open(std::move(*file), [](pellum::sync::SyncEvent) {});
    bool ok = true;
    // The second argument is the running total including this chunk. A body of 150000 bytes would
    // go in as 65536, 65536 and 18928, with totals 65536, 131072 and 150000. The first failure
    // ends the loop, and finish is then not called.
    for (size_t at = 0; at < f.sealed.size() && ok; at += kChunk) {
      const size_t n = std::min(kChunk, f.sealed.size() - at);
      ok = bool(w->consume({body + at, n}, at + n, f.sealed.size()));
    }
    if (!ok || !w->finish({.bytes = f.sealed.size()})) state.SkipWithError("pipeline failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.sealed.size()));
}
// Real time is needed because the default CPU time counts the benchmark's own thread and would
// miss work done on another.
BENCHMARK(BM_ArtifactPipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Floor_OneCallOpenAndOneShotZstd(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto key = cipher_utils::payload_key();
  // The offsets below read the body as nonce, ciphertext, tag. n is the ciphertext length, and
  // also the compressed length, since this cipher does not change the size.
  const size_t n = f.sealed.size() - cipher_utils::kMinPayloadLen;
  const auto* body = reinterpret_cast<const uint8_t*>(f.sealed.data());
  // Both buffers are allocated once, outside the loop, so the floor does not pay for allocation.
  std::vector<uint8_t> z(n);
  std::vector<uint8_t> plain(f.plain_size);
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int outl = 0;
    // The tag has to be set before the final call, which is where it is checked. That call also
    // overwrites outl, so the decompression uses n.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key->bytes().data(), body) == 1 &&
              EVP_DecryptUpdate(ctx, z.data(), &outl, body + cipher_utils::kNonceLen, static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(cipher_utils::kTagLen),
                                  const_cast<uint8_t*>(body + cipher_utils::kNonceLen + n)) == 1 &&
              EVP_DecryptFinal_ex(ctx, z.data() + n, &outl) == 1;
    EVP_CIPHER_CTX_free(ctx);
    const size_t got = ZSTD_decompress(plain.data(), plain.size(), z.data(), n);
    if (!ok || ZSTD_isError(got) || got != f.plain_size) state.SkipWithError("floor failed");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.sealed.size()));
}
BENCHMARK(BM_Floor_OneCallOpenAndOneShotZstd)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each run's bytes per second for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The counter exists because the benchmarks call SetBytesProcessed. A later run with the
      // same name replaces the earlier rate.
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](std::string_view name) {
    for (const auto& [k, v] : reporter.rates) {
      // Matched by prefix because the library appends options such as the minimum time and
      // real_time to the registered name.
      if (k.starts_with(name)) return v;
    }
    return 0.0;
  };
  const double value = rate("BM_ArtifactPipeline");
  const double floor = rate("BM_Floor_OneCallOpenAndOneShotZstd");
  // A benchmark that was filtered out yields 0, so the ratio line is dropped and nothing is
  // divided by zero.
  if (value > 0 && floor > 0) {
    std::printf("artifact pipeline: %.0f MB/s; floor (one-call open + one-shot zstd): %.0f MB/s; ratio %.2f\n",
                value / 1e6, floor / 1e6, value / floor);
  }
  benchmark::Shutdown();
  return 0;
}
