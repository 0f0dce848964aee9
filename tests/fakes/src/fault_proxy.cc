/*
 * A TCP proxy on loopback that passes HTTP answers through in random pieces and can drop or stall
 * them at a chosen byte of the body. An acceptor thread takes each connection, pairs it with the
 * next scripted action and hands it to a worker thread of its own, which opens its own upstream
 * connection. A mutex guards the script and the connection count, and an atomic flag ends the
 * loops. Actions must be pushed before the connection they are meant for.
 */
#include "fakes/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace fakes {
namespace {

// Port 0 asks the kernel to pick a free port when binding.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// send may take fewer bytes than asked, so it repeats until all are gone. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The answer's head with its Connection header replaced by "Connection: close".
std::string close_after(const std::string& head) {
  std::string out;
  size_t at = 0;
  while (at < head.size()) {
    size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(at, eol - at);
    at = eol + 2;
    std::string lower = line;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The empty line ending the head is skipped too, since the return adds its own. "HTTP/1.1 200
    // OK", "Connection: keep-alive" and the empty line become "HTTP/1.1 200 OK", "Connection:
    // close" and an empty line.
    if (lower.starts_with("connection:") || line.empty()) continue;
    out += line + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

// Lives on the heap at a fixed address, which the threads point to. The workers vector has no
// lock: the acceptor alone adds to it, and the destructor reads it after joining the acceptor.
struct FaultProxy::Impl {
  int listen_fd = -1;
  int port = 0;
  int upstream = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::deque<ProxyAction> script;
  size_t accepted = 0;
  std::mt19937 rng;
  std::thread acceptor;
  std::vector<std::thread> workers;

  void serve(int client, ProxyAction action, uint32_t seed) {
    // Each worker has its own generator, since a shared one would need a lock and would make piece
    // sizes depend on thread timing.
    std::mt19937 pieces(seed);
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(upstream);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(up);
      ::close(client);
      return;
    }
    // Without TCP_NODELAY the kernel could hold back small pieces and merge them.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head;  // the answer up to the end of its headers
    bool in_body = false;
    size_t body = 0;
    bool stalled = false;
    std::vector<char> buf(65536);
    while (!stopping.load()) {
      // Once stalled, the proxy no longer asks for upstream data but still watches the client, so
      // it notices when the client leaves. The 100 ms timeout lets it see the stopping flag.
      pollfd fds[2] = {{client, POLLIN, 0}, {up, static_cast<short>(stalled ? 0 : POLLIN), 0}};
      if (::poll(fds, 2, 100) < 0) break;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
        if (n <= 0 || !send_all(up, buf.data(), static_cast<size_t>(n))) break;
      }
      if (stalled || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(up, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      size_t start = 0;
      if (!in_body) {
        head.append(buf.data(), static_cast<size_t>(n));
        const size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // The part of this read that is still header.
        start = static_cast<size_t>(n) - (head.size() - (end + 4));
        // One answer per connection, so each request meets the next scripted action.
        const std::string out = close_after(head.substr(0, end + 4));
        if (!send_all(client, out.data(), out.size())) break;
        in_body = true;
      }
      // Example: 100 header bytes came earlier, this read brings 300, and the head ends at byte
      // 150. Then start = 300 - (400 - 150) = 50, and 250 bytes are body.
      size_t avail = static_cast<size_t>(n) - start;
      // A drop wins when both are set. The limit counts body bytes, so 0 cuts right after the
      // headers.
      const std::optional<size_t> cut =
          action.drop_after_body_bytes ? action.drop_after_body_bytes : action.stall_after_body_bytes;
      bool cut_now = false;
      // With a cut at 1000, 900 bytes already sent and 250 available, 1150 >= 1000 reduces avail
      // to 100, so the client gets exactly 1000. Reaching the limit exactly also cuts.
      if (cut && body + avail >= *cut) {
        avail = *cut - body;
        cut_now = true;
      }
      const char* p = buf.data() + start;
      bool ok = true;
      while (avail > 0 && ok) {
        const size_t piece = std::min<size_t>(avail, std::uniform_int_distribution<size_t>(1, 16384)(pieces));
        ok = send_all(client, p, piece);
        p += piece;
        avail -= piece;
        body += piece;
      }
      if (!ok) break;
      // A drop leaves the loop and closes both sockets; a stall keeps them open and sends nothing
      // more to the client.
      if (cut_now) {
        if (action.drop_after_body_bytes) break;
        stalled = true;
      }
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    ::close(up);
  }

  void accept_loop() {
    while (!stopping.load()) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ProxyAction action;
      uint32_t seed = 0;
      {
        std::lock_guard lock(mu);
        ++accepted;
        if (!script.empty()) {
          action = script.front();
          script.pop_front();
        }
        // Drawn in order of acceptance, so with the same starting seed the nth connection gets the
        // same worker seed on each run.
        seed = static_cast<uint32_t>(rng());
      }
      workers.emplace_back([this, client, action, seed] { serve(client, action, seed); });
    }
  }
};

FaultProxy::FaultProxy() : impl_(std::make_unique<Impl>()) {}

base::Result<std::unique_ptr<FaultProxy>> FaultProxy::start(int upstream_port, uint32_t seed) {
  std::unique_ptr<FaultProxy> proxy(new FaultProxy());
  Impl& i = *proxy->impl_;
  i.upstream = upstream_port;
  i.rng.seed(seed);
  i.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (i.listen_fd < 0 || ::bind(i.listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(i.listen_fd, 64) != 0 || ::getsockname(i.listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // The destructor cleans up here: no acceptor is joinable yet, and the socket is closed if it
    // was opened.
    return base::fail(base::ErrorKind::Io, "fault proxy: cannot listen on loopback");
  }
  i.port = ntohs(a.sin_port);
  i.acceptor = std::thread([&i] { i.accept_loop(); });
  return proxy;
}

FaultProxy::~FaultProxy() {
  // The order matters: after the acceptor has ended no worker can be added, so the loop joins them
  // all. The listening socket is closed last, when nothing polls it any more.
  impl_->stopping.store(true);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  for (auto& t : impl_->workers) t.join();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

int FaultProxy::port() const { return impl_->port; }
std::string FaultProxy::url(std::string_view path) const {
  // The slash is added here, so the path comes without a leading one.
  return fmt::format("http://127.0.0.1:{}/{}", impl_->port, path);
}
void FaultProxy::push(ProxyAction action) {
  std::lock_guard lock(impl_->mu);
  impl_->script.push_back(action);
}
size_t FaultProxy::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

}  // namespace fakes
