// Installing a package on Linux: the package is the new executable itself. It replaces
// ours atomically (a temporary file in the same directory, written whole and synced,
// then renamed over the old one), so the path holds either the old or the new file,
// never a part of one; processes still running the old file keep it until they end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelva_lib::modes::gui::updater {

// A downloaded package on disk: a temporary file, 0600 and unlinked as soon as it is
// made, so only this process can reach it and nothing is left when it ends. The
// package never sits whole in memory.
class PackageFile {
 public:
  // A new empty file in `dir` (empty: the system's temporary directory).
  static base::Result<PackageFile> create(const std::filesystem::path& dir);
  PackageFile(PackageFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  PackageFile& operator=(PackageFile&& o) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  base::Result<void> append(std::string_view bytes);
  uint64_t size() const { return size_; }
  // Calls `fn` with the file's bytes in pieces, from the start.
  base::Result<void> read(const std::function<base::Result<void>(std::string_view)>& fn) const;
  // The whole file in memory (for checks of small files).
  base::Result<std::string> read_all() const;

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Replaces `target` with the bytes of `package`, keeping its permission bits. On
// failure `target` is untouched and no temporary file is left behind.
base::Result<void> replace_executable(const std::filesystem::path& target, const PackageFile& package);

// Replaces this process with `exe` run with `args` (the program name first). Every
// descriptor is closed across the exec. Returns only when the exec fails.
base::Result<void> exec_self(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace kelva_lib::modes::gui::updater
