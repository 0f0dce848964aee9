/*
 * Supplies the base addresses and transport settings that the API code asks for at run time.
 * Ordinary builds answer from the build settings and fixed values. With KELVA_TEST_HOOKS defined,
 * a process-wide Config guarded by g_mu is asked first, and for the API address a thread-local
 * override comes before even that.
 */
#include "hooks.h"

#include "base/build_settings.h"
#include "base/mutex.h"
#include "vantrel/api/test_hooks.h"

namespace vantrel::api {
namespace {

// Lets callers append a path that begins with '/' without doubling it. Overrides from tests are
// returned as given, untrimmed.
std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

#ifdef KELVA_TEST_HOOKS
base::Mutex g_mu;
test_hooks::Config g_config GUARDED_BY(g_mu);
thread_local std::optional<std::string> t_api_base;

// Hands out a copy, so the lock is held only for the copying and no reference to g_config escapes
// it.
test_hooks::Config config_copy() {
  base::MutexLock lock(g_mu);
  return g_config;
}
#endif

}  // namespace

std::string api_base_url() {
#ifdef KELVA_TEST_HOOKS
  if (t_api_base) return *t_api_base;
  if (auto c = config_copy(); c.api_base_url) return *c.api_base_url;
#endif
  return trim_slash(base::build::kApiUrl);
}

std::string storage_base_url() {
#ifdef KELVA_TEST_HOOKS
  if (auto c = config_copy(); c.storage_base_url) return *c.storage_base_url;
#endif
  return trim_slash(base::build::kStorageUrl);
}

std::string site_base_url() {
#ifdef KELVA_TEST_HOOKS
  if (auto c = config_copy(); c.site_base_url) return *c.site_base_url;
#endif
  return trim_slash(base::build::kSiteUrl);
}

namespace detail {

Duration real_wait(Duration nominal) {
#ifdef KELVA_TEST_HOOKS
  const double scale = config_copy().time_scale;
  if (scale != 1.0) {
    // Goes through floating point and back, so 30 s at scale 0.1 becomes 3 s; scale 1.0 skips this
    // and stays exact.
    return std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(nominal.count()) * scale));
  }
#endif
  return nominal;
}

std::optional<std::string> ca_file() {
#ifdef KELVA_TEST_HOOKS
  return config_copy().ca_file;
#else
  return std::nullopt;
#endif
}

std::vector<std::string> connect_to(Route route) {
#ifdef KELVA_TEST_HOOKS
  auto c = config_copy();
  return route == Route::Ipv4 ? c.ipv4_route_connect_to : c.default_route_connect_to;
#else
  (void)route;
  return {};
#endif
}

bool allow_http_redirects() {
#ifdef KELVA_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

}  // namespace detail

#ifdef KELVA_TEST_HOOKS
namespace test_hooks {

void install(Config config) {
  base::MutexLock lock(g_mu);
  g_config = std::move(config);
}

void reset() {
  {
    base::MutexLock lock(g_mu);
    g_config = Config{};
  }
  detail::set_prefer_ipv4_route(false);
}

Config current() { return config_copy(); }

void set_prefer_ipv4_route(bool value) { detail::set_prefer_ipv4_route(value); }

// Saves the old value before replacing it, so nested overrides unwind in reverse order. Destroy it
// on the thread that made it, as the slot is thread-local.
ScopedApiBaseOverride::ScopedApiBaseOverride(std::string base) : previous_(std::move(t_api_base)) {
  t_api_base = std::move(base);
}
ScopedApiBaseOverride::~ScopedApiBaseOverride() { t_api_base = std::move(previous_); }

}  // namespace test_hooks
#endif

}  // namespace vantrel::api
