// Test seams of the API client, compiled only with KELVA_TEST_HOOKS: base URLs, the CA
// file, per-route address overrides and a time scale, so tests and the real
// executables can run against the loopback fakes. Release builds have none of this.
#pragma once

#ifdef KELVA_TEST_HOOKS

#include <optional>
#include <string>
#include <vector>

namespace vantrel::api::test_hooks {

struct Config {
  std::optional<std::string> api_base_url;
  std::optional<std::string> storage_base_url;
  std::optional<std::string> site_base_url;
  std::optional<std::string> ca_file;
  // Address overrides per route, each "HOST:PORT:CONNECT-HOST:CONNECT-PORT" (curl's
  // connect-to form): requests for HOST:PORT on that route connect there instead.
  std::vector<std::string> default_route_connect_to;
  std::vector<std::string> ipv4_route_connect_to;
  // Real waits are the nominal durations times this factor; errors still name the
  // nominal duration ("the host sent nothing for 30s").
  double time_scale = 1.0;
};

// Installs `config` process-wide (replacing the previous one).
void install(Config config);
// Back to no configuration, and the route flag back to false.
void reset();
Config current();
void set_prefer_ipv4_route(bool value);

// The task-scoped API base override: while it lives, api_base_url() on this thread
// returns `base`.
class ScopedApiBaseOverride {
 public:
  explicit ScopedApiBaseOverride(std::string base);
  ~ScopedApiBaseOverride();
  ScopedApiBaseOverride(const ScopedApiBaseOverride&) = delete;
  ScopedApiBaseOverride& operator=(const ScopedApiBaseOverride&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace vantrel::api::test_hooks

#endif  // KELVA_TEST_HOOKS
