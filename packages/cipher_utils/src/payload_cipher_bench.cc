// Throughput of the streaming open of the artifact beside OpenSSL's one-call
// ChaCha20-Poly1305 open of the same bytes (the floor the streaming open is held to).
#include <benchmark/benchmark.h>

#include <random>

#include <openssl/evp.h>

#include "aead.h"
#include "cipher_utils/payload_cipher.h"

namespace cipher_utils {
namespace {

// 64 MiB, or 67,108,864 bytes. The length must stay below 2^31, since the OpenSSL benchmark passes
// it as an int.
constexpr size_t kBodyPlain = size_t{64} << 20;

struct Fixture {
  KeyBytes key{};
  std::vector<uint8_t> body;
  Fixture() {
    std::mt19937 rng(42);
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> plain(kBodyPlain);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    std::array<uint8_t, kNonceLen> nonce{};
    body = *detail::seal_with_key(key, {}, nonce, plain);
  }
};
// Built on the first call and then shared by both benchmarks. Each calls it ahead of its timing
// loop, so filling and sealing the body are not measured.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_StreamingOpen(benchmark::State& state) {
  const Fixture& f = fixture();
  const size_t chunk = static_cast<size_t>(state.range(0));
  uint64_t sunk = 0;
  PlaintextSink sink = [&](std::span<const uint8_t> p) -> base::Result<void> {
    sunk += p.size();
    return {};
  };
  for (auto _ : state) {
    // finish_artifact_tag uses the decryptor up, so each iteration needs a new one.
    ArtifactDecryptor d = DecryptorAccess::with_key(f.key);
    std::span<const uint8_t> body(f.body);
    // The body is 28 bytes longer than the plaintext, so no chunk size here divides it evenly: 16
    // KiB chunks make 4096 full pieces and a last one of 28 bytes.
    for (size_t at = 0; at < body.size(); at += chunk) {
      (void)decrypt_artifact_chunk(d, body.subspan(at, std::min(chunk, body.size() - at)), sink);
    }
    if (!finish_artifact_tag(std::move(d))) state.SkipWithError("tag mismatch");
  }
  benchmark::DoNotOptimize(sunk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.body.size()));
}
BENCHMARK(BM_StreamingOpen)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// OpenSSL's AEAD in one update into a buffer allocated once (page faults of a fresh
// 64 MiB buffer would otherwise dominate).
void BM_OpenSslOneCallOpen(benchmark::State& state) {
  const Fixture& f = fixture();
  const size_t n = f.body.size() - kMinPayloadLen;
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int outl = 0;
    // The order matters: key and nonce first, then the ciphertext, then the expected tag, which
    // has to be set before the final call compares it. That call writes no bytes for this stream
    // cipher, so an output pointer at the end of the buffer is enough.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, f.key.data(), f.body.data()) == 1 &&
              EVP_DecryptUpdate(ctx, out.data(), &outl, f.body.data() + kNonceLen, static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagLen),
                                  const_cast<uint8_t*>(f.body.data() + kNonceLen + n)) == 1 &&
              EVP_DecryptFinal_ex(ctx, out.data() + n, &outl) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) state.SkipWithError("tag mismatch");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts nonce and tag too, as the streaming benchmark does, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.body.size()));
}
BENCHMARK(BM_OpenSslOneCallOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cipher_utils
