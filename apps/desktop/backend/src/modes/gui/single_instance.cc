#include "modes/gui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/thread.h"
#include "pellum/platform/linux.h"

namespace kelva_lib::modes::gui {
namespace {

constexpr std::string_view kTarget = "kelva_lib::modes::gui";
constexpr size_t kMaxMessage = 1 << 20;
// How long a start waits for the lock, and for its connection to the instance to be
// taken and its arguments read. The lock is held for a check and a bind, or for one
// hand-off (bounded by kSendWait twice), so a longer wait means a stuck start or
// another user holding it.
constexpr std::chrono::seconds kLockWait{10};
constexpr std::chrono::seconds kSendWait{4};

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

base::Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) {
    return base::fail(base::ErrorKind::Io, "instance socket path {} is too long", p);
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void serve(int fd, const std::function<void(std::vector<std::string>)>& on_args) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    base::log::warn(kTarget, "instance socket: refused a connection from another user");
    return;
  }
  timeval tv{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string message;
  char buf[4096];
  while (message.size() <= kMaxMessage) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buf, static_cast<size_t>(n));
  }
  // Reading stops past the limit; the sender, which checks the limit itself, then
  // sees its connection closed and ends with that error.
  if (message.size() > kMaxMessage) {
    base::log::warn(kTarget, "instance socket: refused an argument list of more than {} bytes", kMaxMessage);
    return;
  }
  auto args = base::json::parse<std::vector<std::string>>(message);
  if (!args) {
    base::log::warn(kTarget, "instance socket: unreadable argument list: {}", args.error());
    return;
  }
  on_args(std::move(*args));
}

struct HandOffFailed {};
struct UnsafePlace {};

base::Error hand_off_failed(base::Error e) { return std::move(e).with_payload(HandOffFailed{}); }
base::Error unsafe_place(base::Error e) { return std::move(e).with_payload(UnsafePlace{}); }

// Takes the lock within kLockWait.
base::Result<void> take_lock(int fd, const std::string& lock_path) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return base::fail(base::ErrorKind::Io, "lock {}: {}", lock_path, os_error(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::fail(unsafe_place(base::Error::make(
          base::ErrorKind::Timeout,
          "the instance lock {} was still held after {} s (another start of kelva is stuck, or another user holds "
          "it)",
          lock_path, kLockWait.count())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

}  // namespace

bool is_hand_off_failure(const base::Error& e) { return e.find<HandOffFailed>() != nullptr; }
bool is_unsafe_instance_place(const base::Error& e) { return e.find<UnsafePlace>() != nullptr; }

base::Result<SingleInstance::Acquired> SingleInstance::acquire(const std::filesystem::path& socket_path,
                                                               const std::vector<std::string>& args) {
  const sockaddr_un addr = TRY(address_of(socket_path));
  (void)pellum::platform::create_private_dirs(socket_path.parent_path());

  const std::string lock_path = socket_path.native() + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.fd < 0) return base::fail(base::ErrorKind::Io, "open {}: {}", lock_path, os_error(errno));
  TRY(take_lock(lock.fd, lock_path));

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return base::fail(base::ErrorKind::Io, "instance socket: {}", os_error(errno));
  // Bounds the wait for the connection to be taken, and for the arguments to be read.
  const timeval send_wait{.tv_sec = kSendWait.count(), .tv_usec = 0};
  ::setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // Only an instance of this user gets the arguments (a sign-in link among them):
    // where the directory is shared, another user may listen at this name.
    ucred peer{};
    socklen_t peer_len = sizeof peer;
    if (::getsockopt(client.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0) {
      return base::fail(
          hand_off_failed(base::Error::make(base::ErrorKind::Io, "instance socket {}: cannot tell who listens: {}",
                                            socket_path.native(), os_error(errno))));
    }
    if (peer.uid != ::geteuid()) {
      return base::fail(unsafe_place(
          base::Error::make(base::ErrorKind::Io,
                            "the instance socket {} is another user's (uid {}): this start's arguments were not sent",
                            socket_path.native(), peer.uid)));
    }
    std::string message;
    base::json::Writer w(message);
    w.begin_array();
    for (const auto& a : args) w.string(a);
    w.end_array();
    if (message.size() > kMaxMessage) {
      return base::fail(hand_off_failed(base::Error::make(
          base::ErrorKind::InvalidArgument, "the argument list is {} bytes; the running instance takes at most {}",
          message.size(), kMaxMessage)));
    }
    if (!write_all(client.fd, message)) {
      return base::fail(hand_off_failed(
          base::Error::make(base::ErrorKind::Io, "send arguments to the running instance: {}", os_error(errno))));
    }
    ::shutdown(client.fd, SHUT_WR);
    return Acquired{};
  }
  const int connect_err = errno;
  if (connect_err != ECONNREFUSED && connect_err != ENOENT) {
    // Something holds the socket (a busy instance, a file we may not use): this start
    // cannot tell that no instance runs.
    return base::fail(hand_off_failed(
        base::Error::make(base::ErrorKind::Io, "connect {}: {}", socket_path.native(), os_error(connect_err))));
  }
  // Nobody listens: a socket file left behind is stale (we hold the lock).
  ::unlink(socket_path.c_str());
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd < 0) return base::fail(base::ErrorKind::Io, "instance socket: {}", os_error(errno));
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(server.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_err = errno;
  ::umask(old_mask);
  if (bound != 0) return base::fail(base::ErrorKind::Io, "bind {}: {}", socket_path.native(), os_error(bind_err));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(server.fd, 16) != 0) {
    return base::fail(base::ErrorKind::Io, "listen {}: {}", socket_path.native(), os_error(errno));
  }
  return Acquired{std::unique_ptr<SingleInstance>(new SingleInstance(server.release(), socket_path))};
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  // The accept thread may still block in accept(); it is detached and ends with the
  // process. Shutting the socket down wakes it with an error and it returns.
  if (released_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::unlink(path_.c_str());
}

void SingleInstance::listen(std::function<void(std::vector<std::string>)> on_args) {
  base::Thread("instance-listen", [fd = fd_, on_args = std::move(on_args)] {
    while (true) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Fd conn(c);
      serve(conn.fd, on_args);
    }
  }).detach();
}

}  // namespace kelva_lib::modes::gui
