#include "crash_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kelva_lib::crash_report {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(Dsn, ParsesTheKeyHostAndProject) {
  auto d = Dsn::parse("https://0123456789abcdef0123456789abcdef@o1.ingest.example.invalid/4507");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(d->envelope_url(), "https://o1.ingest.example.invalid/api/4507/envelope/");

  auto prefixed = Dsn::parse("http://key:secret@127.0.0.1:9000/sentry/42");
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->secret_key, "secret");
  EXPECT_EQ(prefixed->envelope_url(), "http://127.0.0.1:9000/sentry/api/42/envelope/");

  for (const char* bad : {"", "key@host/1", "ftp://key@host/1", "https://host/1", "https://key@host/", "https://key@host/abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Dsn::parse(bad));
  }
}

// A loopback stand-in for the error-tracking service's envelope endpoint.
class Receiver {
 public:
  struct Request {
    std::string path;
    std::string auth;
    std::string content_type;
    std::string body;
  };
  Receiver() {
    server_.Post(R"(/api/(\d+)/envelope/)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back({req.path, req.get_header_value("X-Sentry-Auth"), req.get_header_value("Content-Type"), req.body});
      res.set_content(R"({"id":"x"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  std::string dsn() const { return fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/42", port_); }
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Request> requests_;
};

// Parses an envelope with the Sentry SDK of the system's Python and returns what it
// read: the header's event id and the event's level, release, tags and exceptions.
nlohmann::json parse_with_sentry_sdk(const std::string& envelope) {
  TempDir tmp;
  write_file(tmp.path() / "envelope", envelope);
  write_file(tmp.path() / "read.py", R"(
import json, sys
from sentry_sdk.envelope import Envelope
with open(sys.argv[1], "rb") as f:
    env = Envelope.deserialize(f.read())
event = env.get_event()
print(json.dumps({
    "event_id": env.headers.get("event_id"),
    "items": [item.type for item in env.items],
    "level": event.get("level"),
    "release": event.get("release"),
    "tags": event.get("tags", {}),
    "exceptions": [[v["type"], v["value"]] for v in event.get("exception", {}).get("values", [])],
    "message": event.get("message"),
}))
)");
  const std::string cmd = fmt::format("/usr/bin/python3 {} {} 2>&1", (tmp.path() / "read.py").string(),
                                      (tmp.path() / "envelope").string());
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  auto j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

std::string hex(const base::Uuid& id) {
  std::string s = id.to_string();
  std::erase(s, '-');
  return s;
}

TEST(CrashReport, ScopedErrorEventParsesWithTheSentrySdk) {
  Receiver receiver;
  base::Uuid scoped_id;
  base::Uuid plain_id;
  {
    // The guard's flush waits long enough for both sends on a loaded machine.
    Guard guard = init({.dsn = receiver.dsn(), .release = "v0.2.9-linux", .shutdown_timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(is_enabled());
    configure_scope([](Scope& s) { s.set_tag("os.kind", "linux"); });
    const base::Error err = base::Error(base::ErrorKind::Http, "status 500").context("pull cards").context("sync cards");
    with_scope([](Scope& s) { s.set_tag("sync.subsystem", "cards"); }, [&] { scoped_id = capture_error(err); });
    plain_id = capture_message("outside the scope", Level::Warning);
  }  // the guard flushes
  EXPECT_FALSE(is_enabled());

  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.path, "/api/42/envelope/");
    EXPECT_EQ(r.content_type, "application/x-sentry-envelope");
    EXPECT_THAT(r.auth, ::testing::HasSubstr("sentry_key=0123456789abcdef0123456789abcdef"));
    EXPECT_THAT(r.auth, ::testing::HasSubstr("sentry_version=7"));
  }

  auto scoped = parse_with_sentry_sdk(requests[0].body);
  EXPECT_EQ(scoped["event_id"], hex(scoped_id));
  EXPECT_EQ(scoped["items"], nlohmann::json::array({"event"}));
  EXPECT_EQ(scoped["level"], "error");
  EXPECT_EQ(scoped["release"], "v0.2.9-linux");
  EXPECT_EQ(scoped["tags"], (nlohmann::json{{"sync.subsystem", "cards"}, {"os.kind", "linux"}}));
  EXPECT_EQ(scoped["exceptions"],
            nlohmann::json::parse(R"([["http","status 500"],["context","pull cards"],["context","sync cards"]])"));

  auto plain = parse_with_sentry_sdk(requests[1].body);
  EXPECT_EQ(plain["event_id"], hex(plain_id));
  EXPECT_EQ(plain["level"], "warning");
  EXPECT_EQ(plain["tags"], (nlohmann::json{{"os.kind", "linux"}}));  // the scope ended
  EXPECT_EQ(plain["message"]["formatted"], "outside the scope");
}

TEST(CrashReport, EmptyDsnSendsNothing) {
  Receiver receiver;
  {
    Guard guard = init({.dsn = "", .release = "v0.2.9-linux"});
    EXPECT_FALSE(is_enabled());
    EXPECT_TRUE(capture_error(base::Error(base::ErrorKind::Other, "boom")).is_nil());
    EXPECT_TRUE(capture_panic("boom").is_nil());
  }
  // The same capture with the receiver's DSN does arrive, so the silence above is the DSN's doing.
  {
    Guard guard = init({.dsn = receiver.dsn(), .release = "v0.2.9-linux"});
    EXPECT_FALSE(capture_message("hello", Level::Info).is_nil());
    EXPECT_TRUE(flush(std::chrono::seconds(30)));
  }
  EXPECT_EQ(receiver.requests().size(), 1u);
}

// The built executable reports a panic on its main thread as a fatal event.
TEST(CrashReport, ExecutableReportsAPanic) {
#ifndef KELVA_TEST_HOOKS
  GTEST_SKIP() << "needs the test build's DSN seam";
#endif
  Receiver receiver;
  TempDir scratch;
  auto r = test_support::run_process(KELVA_EXE, {"--sync-once"}, {{"KELVA_TEST_SENTRY_DSN", receiver.dsn()}},
                                     scratch.path());
  EXPECT_EQ(r.exit_code, 101);
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto event = parse_with_sentry_sdk(requests[0].body);
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "v0.2.9-linux");
  EXPECT_EQ(event["exceptions"], nlohmann::json::parse(R"([["panic","Could not determine data dir"]])"));
}

}  // namespace
}  // namespace kelva_lib::crash_report
