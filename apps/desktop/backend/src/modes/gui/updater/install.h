// Installing a package on Linux: the package is the new executable itself. It replaces
// ours atomically (a temporary file in the same directory, written whole and synced,
// then renamed over the old one), so the path holds either the old or the new file,
// never a part of one; processes still running the old file keep it until they end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelva_lib::modes::gui::updater {

// Replaces `target` with `bytes`, keeping its permission bits. On failure `target` is
// untouched and no temporary file is left behind.
base::Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

// Replaces this process with `exe` run with `args` (the program name first). Every
// descriptor is closed across the exec. Returns only when the exec fails.
base::Result<void> exec_self(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace kelva_lib::modes::gui::updater
