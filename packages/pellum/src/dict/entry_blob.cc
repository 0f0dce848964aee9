#include "pellum/dict/entry_blob.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_findDecompressedSize
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/mutex.h"

extern "C" const unsigned char kelva_entry_blob_dictionary[];
extern "C" const unsigned long long kelva_entry_blob_dictionary_size;

namespace pellum::dict {
namespace {

constexpr int kCompressionLevel = 3;

base::Error zstd_error(size_t code) { return base::Error(base::ErrorKind::Parse, ZSTD_getErrorName(code)); }
base::Error zstd_error(ZSTD_ErrorCode code) { return base::Error(base::ErrorKind::Parse, ZSTD_getErrorString(code)); }

base::Error out_of_memory() { return base::Error(base::ErrorKind::Other, "out of memory"); }

// The prepared dictionaries are built once per process on first use and never freed;
// zstd lets any number of contexts use one prepared dictionary at a time.
const ZSTD_DDict* decompression_dictionary() {
  static const ZSTD_DDict* const ddict = [] {
    auto dict = entry_blob_dictionary();
    return ZSTD_createDDict(dict.data(), dict.size());
  }();
  return ddict;
}

const ZSTD_CDict* compression_dictionary() {
  static const ZSTD_CDict* const cdict = [] {
    auto dict = entry_blob_dictionary();
    return ZSTD_createCDict(dict.data(), dict.size(), kCompressionLevel);
  }();
  return cdict;
}

// Decompression contexts for the whole process: making one costs more than decoding a
// small entry. A thread takes one on its first blob and puts it back when it ends, so
// the short-lived threads that decode a long list in parallel reuse them.
class DCtxShelf {
 public:
  ZSTD_DCtx* take() {
    {
      base::MutexLock lock(mu_);
      if (!free_.empty()) {
        ZSTD_DCtx* c = free_.back();
        free_.pop_back();
        return c;
      }
    }
    return ZSTD_createDCtx();
  }
  void put_back(ZSTD_DCtx* c) {
    base::MutexLock lock(mu_);
    free_.push_back(c);
  }

 private:
  base::Mutex mu_;
  std::vector<ZSTD_DCtx*> free_ GUARDED_BY(mu_);
};

// Never destroyed: threads may end after the static objects are gone.
DCtxShelf& dctx_shelf() {
  static DCtxShelf* const shelf = new DCtxShelf;
  return *shelf;
}

struct ThreadDCtx {
  ZSTD_DCtx* const ctx = dctx_shelf().take();
  ThreadDCtx() = default;
  ThreadDCtx(const ThreadDCtx&) = delete;
  ThreadDCtx& operator=(const ThreadDCtx&) = delete;
  ~ThreadDCtx() {
    if (ctx) dctx_shelf().put_back(ctx);
  }
};
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Resizes without zero-filling: the bytes are overwritten by the decoder.
void resize_uninitialised(std::string& s, size_t n) {
  s.resize_and_overwrite(n, [](char*, size_t len) { return len; });
}

// Content without a declared size: decode as a stream into a buffer that grows with
// the output, up to the cap. A frame still open when the input ends is an error.
base::Result<std::string> decompress_stream(ZSTD_DCtx* ctx, std::span<const uint8_t> blob) {
  ZSTD_inBuffer in{blob.data(), blob.size(), 0};
  std::string out;
  size_t produced = 0;
  resize_uninitialised(out,
                       std::min(kMaxEntryBlobContent + 1, std::max<size_t>(ZSTD_DStreamOutSize(), blob.size() * 4)));
  for (;;) {
    if (produced == out.size()) {
      if (out.size() > kMaxEntryBlobContent) return base::fail(zstd_error(ZSTD_error_dstSize_tooSmall));
      resize_uninitialised(out, std::min(kMaxEntryBlobContent + 1, out.size() * 2));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    size_t ret = ZSTD_decompressStream(ctx, &o, &in);
    if (ZSTD_isError(ret)) return base::fail(zstd_error(ret));
    produced = o.pos;
    if (produced > kMaxEntryBlobContent) return base::fail(zstd_error(ZSTD_error_dstSize_tooSmall));
    if (in.pos == in.size) {
      if (ret == 0) break;  // the last frame is complete
      // All input is consumed, the frame is not finished and the decoder had room to
      // write: the blob was cut short.
      if (o.pos < o.size) return base::fail(zstd_error(ZSTD_error_srcSize_wrong));
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace

std::span<const uint8_t> entry_blob_dictionary() {
  return {kelva_entry_blob_dictionary, static_cast<size_t>(kelva_entry_blob_dictionary_size)};
}

base::Result<std::string> decompress_entry_blob(std::span<const uint8_t> blob) {
  std::string out;
  TRY(decompress_entry_blob_into(blob, out));
  return out;
}

base::Result<void> decompress_entry_blob_into(std::span<const uint8_t> blob, std::string& out) {
  out.clear();
  if (blob.empty()) return {};
  const ZSTD_DDict* ddict = decompression_dictionary();
  if (!ddict) return base::fail(out_of_memory());
  // One context per thread, reset for each blob.
  thread_local const ThreadDCtx held;
  ZSTD_DCtx* const ctx = held.ctx;
  if (!ctx) return base::fail(out_of_memory());
  size_t r = ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  if (!ZSTD_isError(r)) r = ZSTD_DCtx_refDDict(ctx, ddict);
  if (ZSTD_isError(r)) return base::fail(zstd_error(r));

  // When every frame declares its size the output is allocated exactly and decoded in
  // one call; otherwise (or for malformed data, whose error the stream reports) stream.
  unsigned long long total = ZSTD_findDecompressedSize(blob.data(), blob.size());
  if (total == ZSTD_CONTENTSIZE_UNKNOWN || total == ZSTD_CONTENTSIZE_ERROR) {
    out = TRY(decompress_stream(ctx, blob));
    return {};
  }
  if (total > kMaxEntryBlobContent) return base::fail(zstd_error(ZSTD_error_dstSize_tooSmall));
  resize_uninitialised(out, static_cast<size_t>(total));
  size_t n = ZSTD_decompressDCtx(ctx, out.data(), out.size(), blob.data(), blob.size());
  if (ZSTD_isError(n)) return base::fail(zstd_error(n));
  out.resize(n);
  return {};
}

base::Result<Blob> compress_entry_json(std::string_view json) {
  if (json.size() > kMaxEntryBlobContent) {
    return base::fail(base::ErrorKind::InvalidArgument,
                      "stored entry of {} bytes exceeds the {}-byte limit of an entry blob", json.size(),
                      kMaxEntryBlobContent);
  }
  const ZSTD_CDict* cdict = compression_dictionary();
  if (!cdict) return base::fail(out_of_memory());
  std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
  if (!ctx) return base::fail(out_of_memory());
  Blob out(ZSTD_compressBound(json.size()));
  size_t n = ZSTD_compress_usingCDict(ctx.get(), out.data(), out.size(), json.data(), json.size(), cdict);
  if (ZSTD_isError(n)) return base::fail(zstd_error(n));
  out.resize(n);
  return out;
}

}  // namespace pellum::dict
