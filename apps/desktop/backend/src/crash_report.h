// The crash-report client: events in the Sentry envelope protocol, sent over HTTP(S)
// from a thread of its own.
//
// init() installs the process-wide client and returns its guard; while the guard
// lives, capture_*() queue events, and destroying the guard flushes the queue within
// the shutdown timeout (2 s). An empty DSN disables the client: nothing is queued or
// sent. Tags come from scopes:
//
//   crash_report::with_scope([&](crash_report::Scope& s) { s.set_tag("sync.subsystem", "cards"); },
//                            [&] { crash_report::capture_error(err); });
//
// Secrets (tokens, keys, login codes) must never be put into an event.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/uuid.h"

namespace kelva_lib::crash_report {

enum class Level { Debug, Info, Warning, Error, Fatal };

// A parsed DSN: {scheme}://{public_key}[:{secret}]@{host}[:{port}]{/path}/{project_id}
struct Dsn {
  std::string scheme;  // "https" or "http"
  std::string public_key;
  std::string secret_key;
  std::string host;  // with ":port" when given
  std::string path;  // "" or "/prefix"
  std::string project_id;

  static base::Result<Dsn> parse(std::string_view text);
  // {scheme}://{host}{path}/api/{project_id}/envelope/
  std::string envelope_url() const;
};

class Scope {
 public:
  void set_tag(std::string key, std::string value);
  void remove_tag(const std::string& key);
  const std::map<std::string, std::string>& tags() const { return tags_; }

 private:
  std::map<std::string, std::string> tags_;
};

struct Options {
  std::string dsn;  // empty: reporting off
  std::string release;
  std::string environment{};  // empty: "production" in optimised builds, else "development"
  std::chrono::milliseconds shutdown_timeout{2000};
};

class Client;

// Keeps the client running; its destruction flushes (up to the shutdown timeout) and
// closes the client.
class Guard {
 public:
  Guard() = default;
  explicit Guard(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  Guard(Guard&&) noexcept = default;
  Guard& operator=(Guard&& o) noexcept;
  ~Guard();

 private:
  void release();
  std::shared_ptr<Client> client_;
};

// Starts the process-wide client (replacing a previous one).
[[nodiscard]] Guard init(Options options);
bool is_enabled();

// Changes the current scope: the innermost with_scope() of this thread, else the
// process-wide scope.
void configure_scope(const std::function<void(Scope&)>& fn);
// Runs `body` with a new scope (a copy of the current one changed by `configure`) on
// this thread.
void with_scope(const std::function<void(Scope&)>& configure, const std::function<void()>& body);

// One event of level error whose exceptions are the error's chain (root cause first,
// the outermost context last). Returns the event id (nil when nothing was queued).
base::Uuid capture_error(const base::Error& error);
base::Uuid capture_message(std::string_view message, Level level);
// A fatal "panic" event, as the default panic integration sends.
base::Uuid capture_panic(std::string_view message);

// Waits until queued events are sent (or dropped), at most `timeout`. True when the
// queue is empty.
bool flush(std::chrono::milliseconds timeout);

}  // namespace kelva_lib::crash_report
