/*
 * Turns errors, messages and panics into Sentry envelopes and posts them from one background
 * thread. A capture call merges the scope tags, serialises the event on the calling thread and
 * appends it to the client's queue; the sender takes envelopes out in order and makes one HTTP
 * request at a time. The current client and the process-wide scope are guarded by one mutex, while
 * nested scopes are per thread and need no lock. Call init() first and keep its guard: captures
 * without a client return a nil id, and releasing the guard ends the sender.
 */
#include "crash_report.h"

#include <curl/curl.h>

#include <deque>
#include <mutex>
#include <vector>

#include "base/build_settings.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "base/time.h"

namespace kelva_lib::crash_report {
namespace {

constexpr std::string_view kTarget = "kelva_lib::crash_report";

using base::json::Value;

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  // Reached only for a value outside the enum; such an event counts as an error.
  return "error";
}

// Drops the four hyphens of the usual 36-character form, leaving the 32 hex digits that Sentry
// uses for event ids.
std::string hex_id(const base::Uuid& id) {
  std::string s = id.to_string();
  std::erase(s, '-');
  return s;
}

std::string default_environment() {
#ifdef NDEBUG
  return "production";
#else
  return "development";
#endif
}

// Returning the full byte count tells libcurl the data was consumed; a smaller count would abort
// the transfer. Without a callback libcurl would write the response to standard output.
size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

// The queue and the sender thread's state; shared with the thread so that a thread
// still busy when the client closes can be left to finish on its own.
struct Queue {
  base::Mutex mu;
  base::CondVar cv;
  std::deque<std::string> envelopes GUARDED_BY(mu);
  // Needed besides the queue because an envelope is popped before it is sent; flush() would
  // otherwise report completion while the last request is still running.
  bool busy GUARDED_BY(mu) = false;  // the sender holds an envelope
  bool stop GUARDED_BY(mu) = false;
};

// Makes one attempt and returns no result: an envelope that fails or is refused is dropped, with
// only a debug line to show for it.
void send_envelope(const std::string& url, const std::string& auth, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, ("X-Sentry-Auth: " + auth).c_str());
  const std::string agent = fmt::format("kelva/{}", base::build::kVersion);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so body must outlive the perform call.
  // The same holds for the header list, which is freed only afterwards.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Keeps libcurl from using signals for its timeouts, which is required when requests run outside
  // the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // Covers the whole request including the connect phase, so it also bounds how long a detached
  // sender can stay busy.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  CURLcode rc = curl_easy_perform(curl);
  // Stays 0 when no response arrived; the transfer error is tested first, so that case is logged
  // as not sent rather than as refused.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    base::log::debug(kTarget, "crash report not sent: {}", curl_easy_strerror(rc));
  } else if (status < 200 || status > 299) {
    base::log::debug(kTarget, "crash report refused with status {}", status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

// Owns the sender thread and shares the queue with it. enqueue() may be called from several
// threads; close() ends the sender and may run twice, as it does when a guard closes the client
// before the destructor.
class Client {
 public:
  Client(Options options, Dsn dsn) : options_(std::move(options)), dsn_(std::move(dsn)) {
    if (options_.environment.empty()) options_.environment = default_environment();
    // The global libcurl setup runs once per process, however many clients are made, and before
    // the first sender thread starts.
    static std::once_flag curl_once;
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string auth = fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client=kelva/{}", dsn_.public_key,
                                   base::build::kVersion);
    if (!dsn_.secret_key.empty()) auth += ", sentry_secret=" + dsn_.secret_key;
    // Captures copies of the queue pointer, URL and auth text but not this, so the thread can go
    // on after the client is destroyed.
    thread_ = base::Thread("crash-report", [q = queue_, url = dsn_.envelope_url(), auth] {
      base::MutexLock lock(q->mu);
      for (;;) {
        q->cv.wait(lock, [&]() REQUIRES(q->mu) { return q->stop || !q->envelopes.empty(); });
        if (q->stop) return;  // close() gave up waiting: what is left is dropped
        std::string body = std::move(q->envelopes.front());
        q->envelopes.pop_front();
        q->busy = true;
        // The lock is released during the request; otherwise each capture call would block for as
        // long as the network takes.
        lock.unlock();
        send_envelope(url, auth, body);
        lock.lock();
        q->busy = false;
        // Wakes threads waiting in flush(), which use the same condition variable as the sender.
        q->cv.notify_all();
      }
    });
  }

  ~Client() { close(std::chrono::milliseconds(0)); }

  const Options& options() const { return options_; }

  void enqueue(std::string envelope) {
    {
      base::MutexLock lock(queue_->mu);
      if (queue_->stop) return;
      queue_->envelopes.push_back(std::move(envelope));
    }
    // Sender and flush() callers wait on one condition variable, so waking just one could pick a
    // flusher and leave the envelope lying.
    queue_->cv.notify_all();
  }

  bool flush(std::chrono::milliseconds timeout) {
    base::MutexLock lock(queue_->mu);
    return queue_->cv.wait_for(lock, timeout,
                               [&]() REQUIRES(queue_->mu) { return queue_->envelopes.empty() && !queue_->busy; });
  }

  void close(std::chrono::milliseconds timeout) {
    // The queue gets its chance to drain before stop is set, because the sender exits on stop even
    // when envelopes remain. With a timeout of 0 only a queue that is already idle counts as
    // drained.
    const bool drained = flush(timeout);
    {
      base::MutexLock lock(queue_->mu);
      queue_->stop = true;
    }
    queue_->cv.notify_all();
    if (!thread_.joinable()) return;
    if (drained) {
      thread_.join();
    } else {
      thread_.detach();  // a request still running ends on its own timeout
    }
  }

 private:
  Options options_;
  Dsn dsn_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  base::Thread thread_;
};

namespace {

base::Mutex g_mu;
std::shared_ptr<Client> g_client GUARDED_BY(g_mu);
Scope g_scope GUARDED_BY(g_mu);            // the process-wide scope
thread_local std::vector<Scope> t_scopes;  // with_scope() scopes of this thread, innermost last

// Returns a shared copy, so the client stays alive while the caller uses it outside the lock, even
// if the guard is released meanwhile.
std::shared_ptr<Client> current_client() {
  base::MutexLock lock(g_mu);
  return g_client;
}

std::map<std::string, std::string> effective_tags() {
  std::map<std::string, std::string> tags;
  {
    base::MutexLock lock(g_mu);
    tags = g_scope.tags();
  }
  if (!t_scopes.empty()) {
    // The thread's tags win over process-wide ones: {a:1, b:1} with {a:2} gives {a:2, b:1}. The
    // innermost scope suffices because each nested scope starts as a copy of the one around it.
    for (const auto& [k, v] : t_scopes.back().tags()) tags[k] = v;
  }
  return tags;
}

// The envelope's objects have their members in ascending byte order of the keys.
base::Uuid capture(Level level, Value::Object event) {
  auto client = current_client();
  if (!client) return base::Uuid();
  const base::Uuid id = base::Uuid::random_v4();
  const std::string now = base::format_rfc3339(base::Timestamp::now_system());

  // The common fields are set last and overwrite equal keys from the caller. The same id goes into
  // the event and the envelope header.
  event["event_id"] = hex_id(id);
  event["timestamp"] = now;
  event["platform"] = "native";
  event["level"] = level_text(level);
  event["release"] = client->options().release;
  event["environment"] = client->options().environment;
  event["sdk"] = Value::Object{{"name", "kelva.crash_report"}, {"version", base::build::kVersion}};
  if (auto tags = effective_tags(); !tags.empty()) event["tags"] = Value::Object(tags.begin(), tags.end());

  // Invalid UTF-8 in a message is written as U+FFFD rather than failing the whole report.
  const std::string payload = base::json::to_json(Value(std::move(event)));
  std::string envelope;
  base::json::Writer(envelope)
      .begin_object()
      .key("event_id")
      .string(hex_id(id))
      .key("sent_at")
      .string(now)
      .end_object();
  envelope += '\n';
  // The envelope is three lines: header, item header, payload. The length counts the payload's
  // bytes without the newline appended after it.
  base::json::Writer(envelope)
      .begin_object()
      .key("length")
      .u64(payload.size())
      .key("type")
      .string("event")
      .end_object();
  envelope += '\n';
  client->enqueue(envelope + payload + "\n");
  return id;
}

}  // namespace

// ---- Dsn ----

base::Result<Dsn> Dsn::parse(std::string_view text) {
  auto bad = [&](std::string_view why) { return base::fail(base::ErrorKind::Parse, "invalid DSN: {}", why); };
  Dsn d;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return bad("no scheme");
  d.scheme = std::string(text.substr(0, sep));
  if (d.scheme != "https" && d.scheme != "http") return bad("unsupported scheme");
  std::string_view rest = text.substr(sep + 3);
  size_t at = rest.find('@');
  if (at == std::string_view::npos) return bad("no public key");
  std::string_view keys = rest.substr(0, at);
  rest = rest.substr(at + 1);
  size_t colon = keys.find(':');
  // Without a colon the position is npos, so substr() takes the whole text as the public key and
  // the secret stays empty.
  d.public_key = std::string(keys.substr(0, colon));
  if (colon != std::string_view::npos) d.secret_key = std::string(keys.substr(colon + 1));
  if (d.public_key.empty()) return bad("no public key");
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return bad("no host or project");
  d.host = std::string(rest.substr(0, slash));
  std::string_view path = rest.substr(slash);  // "/…/project"
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // For "host:81/pre/42" the path "/pre/42" splits at index 4 into "/pre" and project "42"; for
  // "/42" the prefix is empty. If only slashes were given the path is empty here, npos + 1 wraps
  // to 0, and the empty project id is rejected below.
  size_t last = path.rfind('/');
  d.project_id = std::string(path.substr(last + 1));
  d.path = std::string(path.substr(0, last));
  if (d.project_id.empty()) return bad("no project id");
  for (char c : d.project_id) {
    if (c < '0' || c > '9') return bad("project id is not numeric");
  }
  return d;
}

std::string Dsn::envelope_url() const {
  return fmt::format("{}://{}{}/api/{}/envelope/", scheme, host, path, project_id);
}

// ---- Scope ----

void Scope::set_tag(std::string key, std::string value) { tags_[std::move(key)] = std::move(value); }
void Scope::remove_tag(const std::string& key) { tags_.erase(key); }

// ---- Guard and the process-wide client ----

Guard& Guard::operator=(Guard&& o) noexcept {
  // Without this test, assigning a guard to itself would close its own client.
  if (this != &o) {
    release();
    client_ = std::move(o.client_);
  }
  return *this;
}

Guard::~Guard() { release(); }

void Guard::release() {
  // A default or moved-from guard holds no client and does nothing.
  if (!client_) return;
  {
    base::MutexLock lock(g_mu);
    // Taking the client out first stops new captures from reaching it during the flush. A later
    // init() may have installed another client, which must stay. The lock is dropped before
    // close(), which can wait for the whole shutdown timeout.
    if (g_client == client_) g_client.reset();
  }
  client_->close(client_->options().shutdown_timeout);
  client_.reset();
}

Guard init(Options options) {
  std::shared_ptr<Client> client;
  if (!options.dsn.empty()) {
    auto dsn = Dsn::parse(options.dsn);
    if (dsn) {
      client = std::make_shared<Client>(std::move(options), std::move(*dsn));
    } else {
      base::log::warn(kTarget, "crash reporting off: {}", dsn.error().message());
    }
  }
  // An empty or invalid DSN installs a null client, which turns reporting off even if an earlier
  // client was active. The earlier one is not closed here; its own guard does that.
  base::MutexLock lock(g_mu);
  g_client = client;
  return Guard(client);
}

bool is_enabled() { return current_client() != nullptr; }

void configure_scope(const std::function<void(Scope&)>& fn) {
  if (!t_scopes.empty()) {
    fn(t_scopes.back());
    return;
  }
  base::MutexLock lock(g_mu);
  // fn runs with g_mu held, so it should only edit the scope: a capture or another
  // configure_scope() from inside it could lock the same mutex again.
  fn(g_scope);
}

void with_scope(const std::function<void(Scope&)>& configure, const std::function<void()>& body) {
  t_scopes.push_back(t_scopes.empty() ? Scope() : t_scopes.back());
  // The destructor removes the scope even when configure or body throws, which keeps the thread's
  // stack balanced.
  struct Pop {
    ~Pop() { t_scopes.pop_back(); }
  } pop;
  configure(t_scopes.back());
  body();
}

base::Uuid capture_error(const base::Error& error) {
  Value::Array values;
  const auto messages = error.messages();  // outermost first
  // Walks from the last message to the first. With three messages the indexes are 2, 1, 0: index 2
  // is the root and carries the error kind as its type, the other two are marked "context".
  for (size_t i = messages.size(); i-- > 0;) {
    const bool root = i + 1 == messages.size();
    values.emplace_back(
        Value::Object{{"type", root ? std::string(base::error_kind_name(error.kind())) : std::string("context")},
                      {"value", messages[i]}});
  }
  return capture(Level::Error, {{"exception", Value::Object{{"values", std::move(values)}}}});
}

base::Uuid capture_message(std::string_view message, Level level) {
  return capture(level, {{"message", Value::Object{{"formatted", message}}}});
}

// Only queues the event, marked as unhandled; a caller about to end the process has to flush() for
// it to be sent.
base::Uuid capture_panic(std::string_view message) {
  Value::Object value = {
      {"type", "panic"}, {"value", message}, {"mechanism", Value::Object{{"type", "panic"}, {"handled", false}}}};
  return capture(Level::Fatal, {{"exception", Value::Object{{"values", Value::Array{std::move(value)}}}}});
}

bool flush(std::chrono::milliseconds timeout) {
  auto client = current_client();
  // Without a client there is nothing to wait for, which counts as success.
  return !client || client->flush(timeout);
}

}  // namespace kelva_lib::crash_report
