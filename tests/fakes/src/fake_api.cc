// The fake API's public side: start and stop, the listeners and the spare ports, and the
// test's access to the journal, the faults and the stored data. The requests are handled
// in fake_api_faults.cc, fake_api_routes.cc and a file per resource.
#include "fakes/fake_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "fake_api_impl.h"

namespace fakes {

// Runs two HTTP listeners on one shared port, one per loopback address, over a single Impl that
// holds the script, the journal and the records. start() binds every socket first, then launches a
// thread per listener, and hands the object out only after both have answered a request. The
// destructor wakes held requests, stops the servers and joins the threads, in that order.
// Accessors for changing state lock impl_->mu and return copies, while the ports are fixed before
// start() returns and are read without it.
std::optional<std::string> JournalEntry::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The size test comes first because this form of std::equal reads as many characters of `name`
    // as `k` has. It also keeps "ETag" from matching "ETags".
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(),
                                              [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return v;
    }
  }
  return std::nullopt;
}

namespace {

// Binds `s` to loopback (port 0: any free one) and, with `do_listen`, listens; a bound
// socket that does not listen keeps its port taken and refuses connections.
bool bind_raw(RawSocket& s, bool v6, int port, bool do_listen) {
  // SOCK_CLOEXEC keeps programs launched by the test from inheriting the descriptor and holding
  // the port.
  s.fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return false;
  int one = 1;
  if (v6) ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) return false;
  // Nothing in this file accepts on these sockets: the kernel completes the handshake and queues
  // the connection, so a client connects and then waits for an answer.
  if (do_listen && ::listen(s.fd, 64) != 0) return false;
  // With port 0 the kernel picks the number at bind, so it has to be read back. sockaddr_storage
  // has room for either address family.
  sockaddr_storage got{};
  socklen_t len = sizeof got;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&got), &len);
  s.port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
              : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  return true;
}

}  // namespace

FakeApi::Impl::Impl() {
  // Copies the user's fields once. A later PUT /account changes only this profile, so
  // default_user() keeps its original values.
  profile = json{{"bio", nullptr},         {"confirmed_at", "2024-01-01T00:00:00Z"},
                 {"developer", false},     {"email", user.email},
                 {"family_name", nullptr}, {"given_name", nullptr},
                 {"has_password", false},  {"id", user.id},
                 {"locale", "en"},         {"role", nullptr},
                 {"time_zone", nullptr},   {"username", user.username}};
}

FakeApi::FakeApi() : impl_(std::make_unique<Impl>()) {}

base::Result<std::unique_ptr<FakeApi>> FakeApi::start() {
  std::unique_ptr<FakeApi> api(new FakeApi());
  Impl& i = *api->impl_;
  bool bound = false;
  for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
    i.v4 = std::make_unique<httplib::Server>();
    i.v6 = std::make_unique<httplib::Server>();
    i.setup(*i.v4);
    i.setup(*i.v6);
    const int port = i.v4->bind_to_any_port("127.0.0.1");
    if (port > 0 && i.v6->bind_to_port("::1", port)) {
      i.port = port;
      bound = true;
    }
  }
  if (!bound) return base::fail(base::ErrorKind::Io, "fake API: no free loopback port on both addresses");
  if (!bind_raw(i.silent4, false, 0, true) || !bind_raw(i.silent6, true, 0, true)) {
    return base::fail(base::ErrorKind::Io, "fake API: cannot open the silent ports");
  }
  // A bound socket that does not listen keeps the port taken and refuses connections.
  bool closed = false;
  for (int attempt = 0; attempt < 20 && !closed; ++attempt) {
    RawSocket a;
    if (!bind_raw(a, false, 0, false)) continue;
    RawSocket b;
    if (bind_raw(b, true, a.port, false)) {
      // The swap moves the descriptor into Impl and leaves the old value in the local, so each
      // descriptor has one holder when the locals go out of scope.
      std::swap(i.closed4.fd, a.fd);
      i.closed4.port = a.port;
      std::swap(i.closed6.fd, b.fd);
      i.closed6.port = b.port;
      closed = true;
    }
  }
  if (!closed) return base::fail(base::ErrorKind::Io, "fake API: cannot reserve a closed port");
  // The threads refer to Impl, which lives on the heap, so the reference survives handing `api` to
  // the caller. The destructor joins them before Impl is destroyed.
  i.t4 = std::thread([&i] { i.v4->listen_after_bind(); });
  i.t6 = std::thread([&i] { i.v6->listen_after_bind(); });
  while (!i.v4->is_running() || !i.v6->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One request on each listener, so its worker threads are up before a test's
  // deadline starts counting.
  for (const char* host : {"127.0.0.1", "::1"}) {
    httplib::Client c(host, i.port);
    c.set_connection_timeout(30);  // the listener's 32 workers may be slow to start on a loaded machine
    c.set_read_timeout(30);
    // Any HTTP status counts as an answer; the result is false only when the exchange itself
    // fails. Returning here destroys `api`, which stops and joins the running threads.
    if (!c.Get("/__fake_ready"))
      return base::fail(base::ErrorKind::Io, "fake API: the {} listener does not answer", host);
  }
  return api;
}

FakeApi::~FakeApi() {
  {
    // Set under the mutex so that a waiter cannot check the flag, miss the change and then sleep
    // through the notify.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  // Must come before the joins: a handler still waiting in a stall would keep its listener from
  // finishing.
  impl_->stall_cv.notify_all();
  if (impl_->v4) impl_->v4->stop();
  if (impl_->v6) impl_->v6->stop();
  // Not joinable when start() failed before launching the threads.
  if (impl_->t4.joinable()) impl_->t4.join();
  if (impl_->t6.joinable()) impl_->t6.join();
}

int FakeApi::port() const { return impl_->port; }
std::string FakeApi::base_url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string FakeApi::base_url_v6() const { return fmt::format("http://[::1]:{}", impl_->port); }
int FakeApi::silent_port() const { return impl_->silent4.port; }
int FakeApi::silent_port_v6() const { return impl_->silent6.port; }
// The IPv6 socket was bound to this same number, so one value serves both addresses.
int FakeApi::closed_port() const { return impl_->closed4.port; }

void FakeApi::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(std::move(fault));
}
// Drops the script only; requests already held stay held until release_stalls().
void FakeApi::clear_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}
void FakeApi::release_stalls() {
  {
    std::lock_guard lock(impl_->mu);
    // A count that only grows lets a waiter that noted the earlier value see the release even if
    // it wakes late.
    ++impl_->stall_generation;
  }
  impl_->stall_cv.notify_all();
}

std::vector<JournalEntry> FakeApi::journal() const {
  std::lock_guard lock(impl_->mu);
  return impl_->journal;
}
void FakeApi::clear_journal() {
  std::lock_guard lock(impl_->mu);
  impl_->journal.clear();
}

FakeApi::User FakeApi::default_user() const { return impl_->user; }
std::string FakeApi::issue_token() {
  // issue() does not lock, so the caller must hold the mutex.
  std::lock_guard lock(impl_->mu);
  return impl_->issue();
}
void FakeApi::add_login_code(std::string code, std::string verifier) {
  std::lock_guard lock(impl_->mu);
  // Adding the same pair twice leaves one entry, and a successful exchange erases it.
  impl_->login_codes[{std::move(code), std::move(verifier)}] = true;
}
std::string FakeApi::authorize(std::string_view challenge) {
  std::lock_guard lock(impl_->mu);
  return impl_->new_login_code(challenge);
}
void FakeApi::add_token(std::string token) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens.insert(std::move(token));
}
bool FakeApi::token_valid(std::string_view token) const {
  std::lock_guard lock(impl_->mu);
  return impl_->tokens.count(std::string(token)) > 0;
}

namespace {
// The caller holds the mutex. Malformed text throws before the store is touched, a known id
// replaces its record, and records without an id share the key "", so the last one wins.
void seed(FakeApi::Impl& impl, std::map<std::string, json>& store, const std::string& text) {
  json j = json::parse(text);
  // Read before `j` is moved from.
  const std::string id = j.value("id", "");
  store[id] = std::move(j);
  ++impl.data_generation;
}
std::vector<std::string> dump_all(const std::map<std::string, json>& store) {
  std::vector<std::string> out;
  // Records come out in id order, not in the order they were added.
  for (const auto& [id, v] : store) out.push_back(v.dump());
  return out;
}
}  // namespace

void FakeApi::seed_card(std::string j) {
  std::lock_guard lock(impl_->mu);
  seed(*impl_, impl_->cards, j);
}
void FakeApi::seed_review(std::string j) {
  std::lock_guard lock(impl_->mu);
  seed(*impl_, impl_->reviews, j);
}
void FakeApi::seed_review_session(std::string j) {
  std::lock_guard lock(impl_->mu);
  seed(*impl_, impl_->sessions, j);
}
void FakeApi::set_settings(std::string j) {
  std::lock_guard lock(impl_->mu);
  // Replaces the whole document; a parse error throws and leaves the old one in place.
  impl_->settings = json::parse(j);
}
void FakeApi::set_fsrs_parameters(std::string j) {
  std::lock_guard lock(impl_->mu);
  impl_->fsrs = json::parse(j);
}
std::vector<std::string> FakeApi::cards() const {
  std::lock_guard lock(impl_->mu);
  return dump_all(impl_->cards);
}
std::vector<std::string> FakeApi::reviews() const {
  std::lock_guard lock(impl_->mu);
  return dump_all(impl_->reviews);
}
std::vector<std::string> FakeApi::review_sessions() const {
  std::lock_guard lock(impl_->mu);
  return dump_all(impl_->sessions);
}
std::string FakeApi::settings() const {
  std::lock_guard lock(impl_->mu);
  return impl_->settings.dump();
}
void FakeApi::set_page_size(size_t n) {
  std::lock_guard lock(impl_->mu);
  // Zero becomes 1, since a page of size zero could carry no record.
  impl_->page_size = std::max<size_t>(1, n);
}
void FakeApi::set_dictionary_feed(std::string lang, std::vector<std::string> pages) {
  std::lock_guard lock(impl_->mu);
  impl_->feeds[std::move(lang)] = std::move(pages);
}
void FakeApi::set_artifact(std::string bytes, std::string etag, std::optional<std::string> redirect) {
  // One lock covers all three values, so a reader holding it cannot pair new bytes with an old
  // ETag. Leaving out `redirect` clears an earlier one.
  std::lock_guard lock(impl_->mu);
  impl_->artifact = std::move(bytes);
  impl_->artifact_etag = std::move(etag);
  impl_->artifact_redirect = std::move(redirect);
}

}  // namespace fakes
