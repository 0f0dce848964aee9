// A TCP proxy on loopback in front of an HTTP server (nginx in the artifact tests) that
// disturbs answers on purpose: per accepted connection it takes the next scripted
// action and forwards the answer in pieces of random size (so the client sees varied
// chunking), dropping or stalling it after a number of body bytes.
//
//   auto proxy = fakes::FaultProxy::start(nginx->port()).value();
//   proxy->push({.drop_after_body_bytes = 1000});   // the next connection breaks
//   proxy->url("artifact.bin")                      // http://127.0.0.1:{port}/artifact.bin
//
// Connections beyond the script pass through unchanged (but still in random pieces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fakes {

struct ProxyAction {
  // After this many bytes of the answer's body: close the connection.
  std::optional<size_t> drop_after_body_bytes{};
  // After this many bytes of the answer's body: send nothing more until the proxy stops.
  std::optional<size_t> stall_after_body_bytes{};
};

class FaultProxy {
 public:
  // Forwards to 127.0.0.1:upstream_port. `seed` fixes the random piece sizes.
  static base::Result<std::unique_ptr<FaultProxy>> start(int upstream_port, uint32_t seed = 1);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const;
  std::string url(std::string_view path) const;
  void push(ProxyAction action);
  // Connections accepted so far.
  size_t connections() const;

  struct Impl;

 private:
  FaultProxy();
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
