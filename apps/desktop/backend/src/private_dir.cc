#include "private_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kelva_lib {
namespace {

base::Error os_error(int err) {
  return base::Error::make(base::ErrorKind::Io, "{} (os error {})", std::strerror(err), err);
}

// Drops the group and other bits of `path` unless it is a symbolic link.
void narrow(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 07700);
}

void narrow_entries(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) narrow(it->path());
}

}  // namespace

base::Result<void> create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return base::fail(os_error(ec.value()));
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  const int err = errno;
  struct stat st{};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(os_error(ENOTDIR));
  }
  return base::fail(os_error(err));
}

void narrow_data_dir_modes(const std::filesystem::path& dir) {
  narrow(dir);
  narrow_entries(dir);
  narrow_entries(dir / "log");
}

base::Result<void> prepare_data_dir(const std::filesystem::path& dir) {
  TRY(create_private_dir(dir));
  narrow_data_dir_modes(dir);
  return {};
}

}  // namespace kelva_lib
