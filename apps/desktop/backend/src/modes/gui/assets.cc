/*
 * Serves the web UI that is built into the executable. The generated raw entries become one sorted
 * table on first use, and lookups search it and hand out pointers into it. Bytes are decompressed
 * either on demand or ahead of time by a background thread, which leaves each result in a shared
 * slot until a request takes it. Slots are matched to assets by position, so the table must never
 * change once it is built, and a caller must pass an entry of the table itself to get prepared
 * bytes.
 */
#include "modes/gui/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <system_error>
#include <vector>

#include "base/mutex.h"
#include "base/thread.h"

namespace kelva_lib::modes::gui {

namespace detail {
// Generated from the UI build (apps/desktop/ui/cmake/asset_table.cmake).
struct RawAsset {
  const char* path;
  const char* mime_type;
  const unsigned char* data;
  // Points to the length and is not the length itself; assets() reads through it once while
  // building the table.
  const unsigned long long* size;
};
extern const RawAsset kRawAssets[];
extern const std::size_t kRawAssetCount;
}  // namespace detail

std::span<const Asset> assets() {
  static const std::vector<Asset> table = [] {
    std::vector<Asset> out;
    out.reserve(detail::kRawAssetCount);
    for (std::size_t i = 0; i < detail::kRawAssetCount; ++i) {
      const auto& raw = detail::kRawAssets[i];
      out.push_back(Asset{.path = raw.path,
                          .mime_type = raw.mime_type,
                          .compressed = std::span<const std::uint8_t>(raw.data, static_cast<std::size_t>(*raw.size))});
    }
    // The binary search in find_asset relies on this order.
    std::sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return out;
  }();
  return table;
}

const Asset* find_asset(std::string_view path) {
  const auto table = assets();
  const auto it =
      std::lower_bound(table.begin(), table.end(), path, [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the wanted one, which may be just a neighbour,
  // so equality is still checked.
  return it != table.end() && it->path == path ? &*it : nullptr;
}

const Asset* resolve_asset(std::string_view request_path) {
  // Without a query or fragment `cut` is npos and the whole path is kept; "/dict/eng?q=run"
  // becomes "/dict/eng".
  const auto cut = request_path.find_first_of("?#");
  const std::string path(request_path.substr(0, cut));
  if (!path.empty()) {
    if (const auto* a = find_asset(path)) return a;
    if (const auto* a = find_asset(path + ".html")) return a;
    // Dropping the slash avoids a double one: "/wordbook/" is tried as "/wordbook/index.html", and
    // "/" leaves an empty `dir`, which gives "/index.html".
    const std::string dir = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    if (const auto* a = find_asset(dir + "/index.html")) return a;
  }
  return find_asset("/index.html");
}

base::Result<std::string> decompress(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return base::fail(base::ErrorKind::Other, "brotli decoder unavailable");
  std::string out;
  std::size_t available_in = asset.compressed.size();
  const std::uint8_t* next_in = asset.compressed.data();
  // Set so that the loop runs at least once. All input is offered at once, so a truncated stream
  // ends the loop with a request for more input, which counts as a failure below.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[64 * 1024];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after a complete stream are an error too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return base::fail(base::ErrorKind::Parse, "embedded asset {} is not valid brotli data", asset.path);
  }
  return out;
}

namespace {

// The bytes start_preparing_assets decompressed, by index in assets(). Never freed:
// the thread may still run when the process exits, and it touches nothing else (it
// holds copies of the table's entries, which point into the executable).
struct Prepared {
  base::Mutex mu;
  base::CondVar cv;
  bool started GUARDED_BY(mu) = false;
  // An empty slot is not decompressed yet; a filled one holds the bytes or the error.
  std::vector<std::optional<base::Result<std::string>>> bodies GUARDED_BY(mu);
  // Needed besides `bodies` because a slot that was handed over is empty again, and a second
  // caller would otherwise wait for it forever.
  std::vector<bool> taken GUARDED_BY(mu);
};

Prepared& prepared() {
  static auto* p = new Prepared;
  return *p;
}

}  // namespace

void start_preparing_assets() {
  const auto table = assets();
  Prepared& p = prepared();
  base::MutexLock lock(p.mu);
  if (p.started || table.empty()) return;
  p.bodies.resize(table.size());
  p.taken.assign(table.size(), false);
  // The document is asked for first, then the script and the stylesheet it links.
  std::vector<std::pair<std::size_t, Asset>> order;
  order.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) order.emplace_back(i, table[i]);
  // Each entry carries its table index, so moving the document to the front does not change which
  // slot a body goes to.
  std::stable_partition(order.begin(), order.end(), [](const auto& e) { return e.second.path == "/index.html"; });
  try {
    base::Thread("asset-prepare", [&p, order] {
      for (const auto& [i, asset] : order) {
        // Done before locking, so a request for a finished asset is not held up by the one in
        // progress.
        auto body = decompress(asset);
        base::MutexLock hold(p.mu);
        p.bodies[i] = std::move(body);
        // Waiters may want different slots, so waking just one could wake the wrong one.
        p.cv.notify_all();
      }
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: each request decompresses its asset as it comes
  }
  // Set while the lock is still held, so the thread cannot store a body before it; after a failed
  // start it stays false and take_prepared answers nothing.
  p.started = true;
}

std::optional<base::Result<std::string>> take_prepared(const Asset& asset) {
  const auto table = assets();
  // std::less orders pointers even when they point into different objects, which the built-in <
  // does not promise.
  const std::less<const Asset*> before;
  if (table.empty() || before(&asset, table.data()) || !before(&asset, table.data() + table.size())) {
    return std::nullopt;
  }
  const auto i = static_cast<std::size_t>(&asset - table.data());
  Prepared& p = prepared();
  base::MutexLock lock(p.mu);
  if (!p.started || p.taken[i]) return std::nullopt;
  p.cv.wait(lock, [&]() REQUIRES(p.mu) { return p.bodies[i].has_value(); });
  p.taken[i] = true;
  auto body = std::move(p.bodies[i]);
  // An optional that was moved from still counts as filled, so it is emptied explicitly.
  p.bodies[i].reset();
  return body;
}

}  // namespace kelva_lib::modes::gui
