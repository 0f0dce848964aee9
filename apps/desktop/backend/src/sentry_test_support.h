// A loopback stand-in for the error-tracking service, and the reading of its envelopes
// with the Sentry SDK of the system's Python.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kelva_lib::test_support {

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
      requests_.push_back({.path = req.path,
                           .auth = req.get_header_value("X-Sentry-Auth"),
                           .content_type = req.get_header_value("Content-Type"),
                           .body = req.body});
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
inline nlohmann::json parse_with_sentry_sdk(const std::string& envelope) {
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
  const std::string cmd =
      fmt::format("/usr/bin/python3 {} {} 2>&1", (tmp.path() / "read.py").string(), (tmp.path() / "envelope").string());
  const std::string out = test_support::shell_output(cmd).value_or(test_support::ShellOutput{}).text;
  auto j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

}  // namespace kelva_lib::test_support
