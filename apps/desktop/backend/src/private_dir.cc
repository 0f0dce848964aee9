#include "private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pellum/platform/linux.h"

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

// An existing `dir` is used only when it is a directory of this user's own, never
// through a link: another user who made it (or a link to one) could read the account,
// or plant links inside that the log and the artifact files would be written through.
base::Result<void> check_own_dir(const std::filesystem::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return base::fail(os_error(errno));
  if (S_ISLNK(st.st_mode)) {
    return base::fail(base::ErrorKind::Io, "refusing {}: it is a symbolic link, not a directory", dir.native());
  }
  if (!S_ISDIR(st.st_mode)) return base::fail(os_error(ENOTDIR));
  if (st.st_uid != ::geteuid()) {
    return base::fail(base::ErrorKind::Io, "refusing {}: it belongs to uid {}, not to this user (uid {})", dir.native(),
                      st.st_uid, ::geteuid());
  }
  return {};
}

}  // namespace

base::Result<void> create_private_dir(const std::filesystem::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (const std::error_code ec = pellum::platform::create_private_dirs(dir)) return base::fail(os_error(ec.value()));
  }
  return check_own_dir(dir);
}

void narrow_data_dir_modes(const std::filesystem::path& dir) {
  narrow(dir);
  narrow_entries(dir);
  // Only a log directory of its own: through a link the entries would be elsewhere.
  struct stat st{};
  if (::lstat((dir / "log").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) narrow_entries(dir / "log");
}

base::Result<void> prepare_data_dir(const std::filesystem::path& dir) {
  TRY(create_private_dir(dir));
  narrow_data_dir_modes(dir);
  return {};
}

}  // namespace kelva_lib
