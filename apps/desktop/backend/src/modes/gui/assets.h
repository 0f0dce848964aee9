#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelva_lib::modes::gui {

// One file of the embedded web UI, stored compressed with brotli.
struct Asset {
  std::string_view path;       // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view mime_type;  // the Content-Type to serve it with
  std::span<const std::uint8_t> compressed;
};

// Every embedded asset, sorted by path. Empty when the build left the UI out.
std::span<const Asset> assets();

// The asset with exactly this path, or nullptr.
const Asset* find_asset(std::string_view path);

// The asset a request path is answered with: the path itself, else the path
// followed by ".html", else followed by "/index.html", else "/index.html" (so a
// reload on a client-side route loads the application). nullptr only when no
// asset is embedded at all. A query or fragment is not part of the path.
const Asset* resolve_asset(std::string_view request_path);

// The asset's original bytes.
base::Result<std::string> decompress(const Asset& asset);

// Starts decompressing every asset on a thread of its own, the document first, for
// the window's first load: its requests come while setup runs, and decompressing the
// script then, on the window's thread, was on the way to the first paint. Once only;
// later calls do nothing.
void start_preparing_assets();

// The asset's bytes as start_preparing_assets decompressed them (waiting while that is
// under way), once: the bytes are handed over, not kept. Nothing when the preparation
// has not started or the bytes were taken before; the caller decompresses then.
std::optional<base::Result<std::string>> take_prepared(const Asset& asset);

}  // namespace kelva_lib::modes::gui
