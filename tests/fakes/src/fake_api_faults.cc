// The fault layer in front of every request: the journal, the scripted faults and the
// transport they disturb (a close before the headers, a cut, stalled, huge or dripped
// body), and the listeners' set-up.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "fake_api_impl.h"

namespace fakes {
namespace {

// Puts each request through the scripted faults before it is answered. handle() journals the
// request, picks a fault and runs the router under `mu`, then releases the lock before it waits or
// writes the answer. Plain answers are set at once; cut, stalled, huge and dripped bodies go out
// through content providers, which run after handle() has returned. Waits sleep on stall_cv and
// end when `stopping` is set; holds and stalls also end when stall_generation changes.
int sock_port(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

// The server side of the request's connection, found by its two ports. httplib does
// not expose it; shutting it down makes the client see the connection end before
// any answer.
void shutdown_connection(const httplib::Request& req) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    // Skips the standard streams, and also "." and "..", which atoi turns into 0.
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // The remote port tells apart connections that share the listener's port. A client socket in
    // this same process has the two ports swapped and is not matched. The descriptor is only shut
    // down, not closed, because httplib still owns it.
    if (sock_port(local) == req.local_port && sock_port(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  ::closedir(d);
}

}  // namespace

void FakeApi::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  std::optional<Fault> fault;
  Answer answer;
  uint64_t hold_generation = 0;  // taken with the journal entry: a release seen after it frees the hold
  // Answered before the journal and the faults, so a readiness probe neither shows up in the
  // journal nor uses up a fault.
  if (req.path == "/__fake_ready") {
    res.status = 204;
    return;
  }
  {
    std::lock_guard lock(mu);
    JournalEntry e{.method = req.method,
                   .target = req.target,
                   .path = req.path,
                   .headers = {},
                   .body = req.body,
                   .local_addr = req.local_addr};
    for (const auto& [k, v] : req.headers) e.headers.emplace_back(k, v);
    journal.push_back(std::move(e));
    hold_generation = stall_generation;
    // The first fault that applies wins. With skip 2 and times 1, two matching requests pass on to
    // the later faults, the third gets this one, and from then on it is ignored. A negative
    // `times` never runs out.
    for (Fault& f : faults) {
      if ((!f.method.empty() && f.method != req.method) || (!f.path.empty() && f.path != req.path)) continue;
      if (f.skip > 0) {
        --f.skip;
        continue;
      }
      if (f.times == 0) continue;
      if (f.times > 0) --f.times;
      // Copied, because the fault is used below after the lock is released.
      fault = f;
      break;
    }
    // A fault without a status still lets the handler run, so stored data changes even if the
    // client never sees the answer. With a status set, the handler is not run.
    if (!fault || fault->status == 0) answer = route(req);
  }
  if (fault) {
    if (fault->delay.count() > 0) {
      std::unique_lock lock(mu);
      stall_cv.wait_for(lock, fault->delay, [&] { return stopping; });
    }
    if (fault->hold) {
      std::unique_lock lock(mu);
      stall_cv.wait(lock, [&] { return stopping || stall_generation != hold_generation; });
    }
    if (fault->close_before_headers) {
      shutdown_connection(req);
      return;
    }
    if (fault->redirect_to) {
      answer = Answer{.status = fault->status ? fault->status : 302,
                      .body = "",
                      .content_type = "",
                      .headers = {},
                      .redirect = fault->redirect_to};
    } else if (fault->endless_feed) {
      // Each page carries a fresh, non-null `after` ("endless 1", then "endless 2"), so a client
      // that follows it never reaches a last page.
      std::lock_guard lock(mu);
      const json page{{"entries", json::array()},
                      {"metadata",
                       {{"after", "endless " + std::to_string(++endless_pages)},
                        {"artifact", nullptr},
                        {"before", nullptr},
                        {"limit", 100},
                        {"remaining", nullptr}}}};
      answer = json_answer(200, page);
    } else if (fault->status != 0) {
      answer = Answer{.status = fault->status,
                      .body = fault->body,
                      .content_type = fault->content_type,
                      .headers = {},
                      .redirect = {}};
    }
    for (auto& h : fault->headers) answer.headers.push_back(h);
  }
  for (const auto& [k, v] : answer.headers) res.set_header(k, v);
  if (answer.redirect) {
    res.set_redirect(*answer.redirect, answer.status);
    return;
  }
  res.status = answer.status;
  if (fault && hostile_body(*fault, answer, res)) return;
  // When both are set, the stall wins over the drop.
  const std::optional<size_t> cut =
      fault ? (fault->stall_after_bytes ? fault->stall_after_bytes : fault->drop_after_bytes) : std::nullopt;
  if (!cut) {
    if (answer.content_type.empty()) {
      res.body = std::move(answer.body);
    } else {
      res.set_content(std::move(answer.body), answer.content_type);
    }
    return;
  }
  const bool stall = fault->stall_after_bytes.has_value();
  // Shared with the provider, which still needs the body after this function has returned.
  auto body = std::make_shared<std::string>(std::move(answer.body));
  const size_t limit = std::min(*cut, body->size());
  res.set_content_provider(body->size(), answer.content_type.empty() ? "application/octet-stream" : answer.content_type,
                           [this, body, limit, stall](size_t offset, size_t, httplib::DataSink& sink) {
                             // The full size is announced but only `limit` bytes are sent: for
                             // 1000 bytes cut at 300, the first call writes 300 and the next, at
                             // offset 300, stalls or drops.
                             if (offset < limit) {
                               sink.write(body->data() + offset, limit - offset);
                               return true;
                             }
                             if (stall) {
                               std::unique_lock lock(mu);
                               // Read when the stall begins, so only a later release ends it.
                               const uint64_t gen = stall_generation;
                               stall_cv.wait(lock, [&] { return stopping || stall_generation != gen; });
                             }
                             return false;  // drops the connection mid-body
                           });
}

bool FakeApi::Impl::hostile_body(const Fault& fault, Answer& answer, httplib::Response& res) {
  if (!fault.huge_body_bytes && !fault.drip_every) return false;
  auto body = std::make_shared<std::string>(std::move(answer.body));
  // Never shorter than the real body. With huge_body_bytes at 1000 and a 40-byte body, 960 blanks
  // follow it.
  const size_t length = std::max(fault.huge_body_bytes.value_or(0), body->size());
  const auto every = fault.drip_every;
  const std::string type = answer.content_type.empty() ? "application/octet-stream" : answer.content_type;
  res.set_content_provider(length, type, [this, body, every](size_t offset, size_t want, httplib::DataSink& sink) {
    if (every) {
      std::unique_lock lock(mu);
      // True only when stopping, which ends the body early; a timeout means the next byte is due.
      if (stall_cv.wait_for(lock, *every, [&] { return stopping; })) return false;
      const char c = offset < body->size() ? (*body)[offset] : ' ';
      return sink.write(&c, 1);
    }
    // `want` is what remains of the announced length, so the write must not exceed it.
    if (offset < body->size()) return sink.write(body->data() + offset, std::min(want, body->size() - offset));
    static const std::string spaces(65536, ' ');
    return sink.write(spaces.data(), std::min(want, spaces.size()));
  });
  return true;
}

void FakeApi::Impl::setup(httplib::Server& s) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  s.Get(".*", h);
  s.Post(".*", h);
  s.Put(".*", h);
  s.Delete(".*", h);
  s.Patch(".*", h);
  s.set_keep_alive_timeout(2);
  // An answer goes out in several writes (headers, then the body): with Nagle's
  // algorithm the last one waits for the client's delayed ACK, about 40 ms.
  s.set_tcp_nodelay(true);
  // A held, stalled or dripped request occupies its worker thread, so the pool needs spare ones
  // for other requests. httplib takes ownership of the pool.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
}

}  // namespace fakes
