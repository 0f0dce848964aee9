// The fake API as a process of its own, for tests that run the real `kelva`
// executable against it (end-to-end, crash injection, the window tests).
//
// The executable `kelva_fake_server` (built beside the fakes library) runs a FakeApi on
// loopback and, when the seed asks for it, an nginx storage host that the artifact
// request redirects to. It prints one JSON line on stdout once it answers:
//   {"api":"http://127.0.0.1:P","api_v6":"http://[::1]:P","control":"http://127.0.0.1:C",
//    "storage":"http://127.0.0.1:N" or null,"silent_port":S,"closed_port":X}
// and runs until SIGTERM or SIGINT.
//
//   kelva_fake_server --seed seed.json
//
// Seed (every member optional):
//   "tokens": ["tok-1"]                 tokens valid for the default user
//   "cards", "reviews", "review_sessions": [record objects in the wire form]
//   "settings": {"settings":[...]}, "fsrs_parameters": {"parameters": ...}
//   "page_size": 100                    page size of the modification feeds
//   "login_codes": [{"code":"c","verifier":"v"}]
//   "dictionary_feeds": {"eng": [page, ...]}   pages as JSON objects or texts
//   "artifact": {"file": "/path/sealed.bin", "etag": "\"e1\"", "storage": true}
//               with "storage", GET /dictionary/artifact without via=api redirects to
//               the nginx storage host serving the same bytes
//   "faults": [{"method","path","times","skip","status","body","delay_ms",
//               "close_before_headers","stall_after_bytes","drop_after_bytes",
//               "huge_body_bytes","drip_ms","endless_feed"}]
//
// The control port (plain HTTP on 127.0.0.1) reads and changes the running fake:
//   GET  /state      {"cards":[...],"reviews":[...],"review_sessions":[...],
//                     "settings":{...},"event_uploads":[raw bodies],
//                     "events":[opened inner JSON texts],"journal":[{"method","target",
//                     "path","headers":{...},"body"}]}
//   POST /seed       applies a seed document as above (adds to what is there)
//   POST /token      {"token": a new valid token}
//   DELETE /faults, DELETE /journal, POST /release-stalls
//
// FakeServerProcess starts the executable from a test and talks to its control port.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fakes {

// The built executable's path.
std::string fake_server_exe();

class FakeServerProcess {
 public:
  // Writes `seed_json` to a temporary file, starts the server on it and waits (up to
  // 30 s) for its ready line.
  static base::Result<std::unique_ptr<FakeServerProcess>> start(std::string_view seed_json);
  ~FakeServerProcess();  // SIGTERM, then waits for the process
  FakeServerProcess(const FakeServerProcess&) = delete;
  FakeServerProcess& operator=(const FakeServerProcess&) = delete;

  const std::string& api_url() const { return api_; }
  const std::string& storage_url() const { return storage_; }  // empty without a storage host
  int closed_port() const { return closed_port_; }             // a port where nothing listens
  pid_t pid() const { return pid_; }

  // The control calls; the body of the answer (JSON text).
  base::Result<std::string> state() const;
  base::Result<void> seed(std::string_view seed_json) const;
  base::Result<std::string> new_token() const;
  base::Result<void> clear_faults() const;
  base::Result<void> clear_journal() const;
  base::Result<void> release_stalls() const;

 private:
  FakeServerProcess() = default;
  base::Result<std::string> call(const std::string& method, const std::string& path, const std::string& body) const;
  pid_t pid_ = -1;
  std::string dir_;
  std::string api_;
  std::string storage_;
  int control_port_ = 0;
  int closed_port_ = 0;
};

}  // namespace fakes
