/*
 * Keeps a package in a temporary file, copies it over an installed executable and starts an
 * executable in place of the running process. A PackageFile comes from create, grows by append and
 * is read back by offset, so reading never disturbs the position where append writes.
 * replace_executable pulls the bytes through PackageFile::read into a second temporary file and
 * renames that one as its last step that can fail. Errors come back as base::Result carrying the
 * system's text.
 */
#include "modes/gui/updater/install.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace kelva_lib::modes::gui::updater {
namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Owns one descriptor. close() leaves -1 behind, so a caller can check the close itself and still
// rely on the destructor for early returns.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The close's own error (0 when it worked or nothing was open).
  int close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    // Cleared even when the close failed: Linux has given the number up by then, and a second
    // close could hit a descriptor that another thread has just opened.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// A write may take only part of the bytes; the loop drops that part and goes on with the rest.
// `path` is used for the error text alone.
base::Result<void> write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::ErrorKind::Io, "write {}: {}", path, os_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Caps the buffer of PackageFile::read at 1 MiB, however large the package is.
constexpr size_t kPiece = 1 << 20;

}  // namespace

base::Result<PackageFile> PackageFile::create(const std::filesystem::path& dir) {
  std::filesystem::path where = dir;
  if (where.empty()) {
    std::error_code ec;
    where = std::filesystem::temp_directory_path(ec);
    if (ec) return base::fail(base::ErrorKind::Io, "no temporary directory: {}", ec.message());
  }
  // mkostemp fills in the X's in place, so the string must be writable; afterwards it holds the
  // real name, which unlink needs.
  std::string temp = (where / "kelva-package-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600 whatever the umask
  if (fd < 0) return base::fail(base::ErrorKind::Io, "create {}: {}", temp, os_error(errno));
  ::unlink(temp.c_str());
  return PackageFile(fd);
}

PackageFile& PackageFile::operator=(PackageFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so the descriptor keeps a single owner and is closed once.
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void> PackageFile::append(std::string_view bytes) {
  TRY(write_all(fd_, bytes, "the package file"));
  // Counts a piece only after all of it is written; read stops at this size.
  size_ += bytes.size();
  return {};
}

base::Result<void> PackageFile::read(const std::function<base::Result<void>(std::string_view)>& fn) const {
  // A package of 2.5 MiB goes out as 1, 1 and 0.5 MiB when no read falls short. An empty one never
  // enters the loop.
  std::string buf(static_cast<size_t>(std::min<uint64_t>(size_, kPiece)), '\0');
  for (uint64_t at = 0; at < size_;) {
    const ssize_t n = ::pread(fd_, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size_ - at)),
                              static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::ErrorKind::Io, "read the package file: {}", os_error(errno));
    // Without this check a file shorter than size_ would keep the loop running forever.
    if (n == 0) return base::fail(base::ErrorKind::Io, "the package file ended after {} bytes", at);
    // The view is valid only during the call, since the next read reuses the buffer. An error from
    // `fn` ends the reading.
    TRY(fn(std::string_view(buf.data(), static_cast<size_t>(n))));
    at += static_cast<uint64_t>(n);
  }
  return {};
}

base::Result<std::string> PackageFile::read_all() const {
  std::string out;
  out.reserve(static_cast<size_t>(size_));
  TRY(read([&](std::string_view piece) -> base::Result<void> {
    out += piece;
    return {};
  }));
  return out;
}

base::Result<void> replace_executable(const std::filesystem::path& target, const PackageFile& package) {
  struct stat st{};
  // A target that does not exist fails here, before a temporary file is made.
  if (::stat(target.c_str(), &st) != 0) {
    return base::fail(base::ErrorKind::Io, "stat {}: {}", target.native(), os_error(errno));
  }
  // Appended piecewise: g++ 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
  std::string name(1, '.');
  name += target.filename().string();
  name += ".update-XXXXXX";
  // For /opt/app/tool the pattern is /opt/app/.tool.update-XXXXXX. rename cannot cross file
  // systems, hence the target's own directory.
  std::string temp = (target.parent_path() / name).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return base::fail(base::ErrorKind::Io, "create {}: {}", temp, os_error(errno));
  // Gathers the steps that can fail, so that one place below removes the temporary file for all of
  // them.
  auto written = [&]() -> base::Result<void> {
    // mkostemp made the file 0600, which nobody could execute. The mask drops the file type:
    // 0100755 becomes 0755.
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) {
      return base::fail(base::ErrorKind::Io, "chmod {}: {}", temp, os_error(errno));
    }
    TRY(package.read([&](std::string_view piece) { return write_all(fd.get(), piece, temp); }));
    // The contents must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return base::fail(base::ErrorKind::Io, "fsync {}: {}", temp, os_error(errno));
    // Closed before the rename so that a late write error still counts, and because Linux refuses
    // to execute a file that is open for writing.
    if (const int err = fd.close(); err != 0) {
      return base::fail(base::ErrorKind::Io, "close {}: {}", temp, os_error(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      return base::fail(base::ErrorKind::Io, "rename {} to {}: {}", temp, target.native(), os_error(errno));
    }
    return {};
  }();
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself reaches the disk with the directory.
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure is ignored: the rename has already taken effect, so an error would wrongly tell the
  // caller that the target is untouched.
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

base::Result<void> exec_self(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back(exe.string());
  std::vector<char*> argv;
  argv.reserve(copy.size() + 1);
  // argv points into the strings of `copy`, which must not change from here on.
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Nothing of this process (sockets, database files, the display) leaks into the new one.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(exe.c_str(), argv.data());
  // Reached only when execv failed. The descriptors were merely marked to close on exec, so they
  // are still open for the caller.
  return base::fail(base::ErrorKind::Io, "exec {}: {}", exe.native(), os_error(errno));
}

}  // namespace kelva_lib::modes::gui::updater
