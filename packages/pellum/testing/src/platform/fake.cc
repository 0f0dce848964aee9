/*
 * Answers each platform call from one in-memory State, so a test sees the effects of starts, kills
 * and registrations without touching the system. A fallible operation takes the lock, returns its
 * planted error if there is one, and only then reads or changes the state, so a planted failure
 * leaves no trace in the records. Spawning and killing edit the same process table that snapshots
 * and liveness checks read.
 */
#include "pellum/platform/fake.h"

#include <algorithm>

#include <fmt/format.h>

namespace pellum::platform {

namespace fs = std::filesystem;

void FakePlatform::fail(Op op, base::Error error) {
  std::lock_guard lock(mu_);
  state_.failures.insert_or_assign(op, std::move(error));
}

void FakePlatform::clear_failure(Op op) {
  std::lock_guard lock(mu_);
  state_.failures.erase(op);
}

// Takes no lock itself, since the mutex is not recursive and callers hold it. The error is copied
// out, so it recurs on every call until cleared.
std::optional<base::Error> FakePlatform::failure(Op op) const {
  auto it = state_.failures.find(op);
  if (it == state_.failures.end()) return std::nullopt;
  return it->second;
}

// Expands to bare statements, not a block, so that the lock lasts to the end of the calling
// method.
#define KELVA_FAKE_FAILS(op) \
  std::lock_guard lock(mu_); \
  if (auto e = failure(op)) return base::fail(std::move(*e))

int64_t FakePlatform::own_pid() const {
  std::lock_guard lock(mu_);
  return state_.own_pid;
}

bool FakePlatform::process_is_gone(int64_t pid) const {
  std::lock_guard lock(mu_);
  // The own process counts as alive even when unlisted or already killed.
  if (pid <= 0 || pid == state_.own_pid) return false;
  return std::none_of(state_.processes.begin(), state_.processes.end(),
                      [&](const ProcessInfo& p) { return p.pid == pid; });
}

Result<std::vector<ProcessInfo>> FakePlatform::processes() const {
  KELVA_FAKE_FAILS(Op::Snapshot);
  return state_.processes;
}

Result<fs::path> FakePlatform::current_exe() const {
  KELVA_FAKE_FAILS(Op::CurrentExe);
  return state_.exe;
}

Result<void> FakePlatform::kill_process(int64_t pid) {
  KELVA_FAKE_FAILS(Op::Kill);
  if (pid <= 0) return base::fail(base::ErrorKind::InvalidArgument, "no process id: {}", pid);
  auto it = std::find_if(state_.processes.begin(), state_.processes.end(),
                         [&](const ProcessInfo& p) { return p.pid == pid; });
  // A second kill of the same pid ends here, as does killing the own pid while it is unlisted.
  if (it == state_.processes.end()) return base::fail(base::ErrorKind::Io, "kill {}: No such process", pid);
  state_.processes.erase(it);
  state_.killed.push_back(pid);
  return {};
}

Result<int64_t> FakePlatform::spawn_detached(const Launch& launch) {
  KELVA_FAKE_FAILS(Op::Spawn);
  // With the default counter the first spawn gets 10000, the next 10001; a planted failure uses up
  // no pid.
  ProcessInfo p{.pid = state_.next_pid++, .cmdline = {launch.exe.string()}, .exe = launch.exe};
  p.cmdline.insert(p.cmdline.end(), launch.args.begin(), launch.args.end());
  state_.processes.push_back(p);
  state_.spawned.push_back(launch);
  return p.pid;
}

Result<fs::path> FakePlatform::data_dir() const {
  KELVA_FAKE_FAILS(Op::DataDir);
  return state_.data_dir;
}

Result<fs::path> FakePlatform::runtime_dir() const {
  KELVA_FAKE_FAILS(Op::RuntimeDir);
  // Reads the field directly: calling data_dir() would lock the mutex twice and bring in failures
  // planted for Op::DataDir.
  return state_.runtime_dir.value_or(state_.data_dir);
}

Result<fs::path> FakePlatform::write_autostart(const Launch& launch) {
  KELVA_FAKE_FAILS(Op::Autostart);
  state_.autostart = launch;
  return fs::path("/home/test/.config/autostart") / fmt::format("{}.desktop", kAutostartId);
}

// Succeeds with nothing registered, and shares its planted failure with write_autostart.
Result<void> FakePlatform::remove_autostart() {
  KELVA_FAKE_FAILS(Op::Autostart);
  state_.autostart.reset();
  return {};
}

Result<void> FakePlatform::register_url_scheme(std::string_view scheme, const Launch& launch) {
  KELVA_FAKE_FAILS(Op::UrlScheme);
  state_.url_schemes.insert_or_assign(std::string(scheme), launch);
  return {};
}

Result<std::optional<fs::path>> FakePlatform::remove_browser_host(std::string_view host) {
  KELVA_FAKE_FAILS(Op::BrowserHost);
  auto it = std::find(state_.browser_hosts.begin(), state_.browser_hosts.end(), host);
  // An absent host is a success with an empty path, not an error.
  if (it == state_.browser_hosts.end()) return std::optional<fs::path>();
  state_.browser_hosts.erase(it);
  return std::optional<fs::path>(fs::path("/home/test/.config/google-chrome/NativeMessagingHosts") /
                                 fmt::format("{}.json", host));
}

Result<void> FakePlatform::open_uri(const std::string& uri) {
  KELVA_FAKE_FAILS(Op::Open);
  state_.opened.push_back(uri);
  return {};
}

#undef KELVA_FAKE_FAILS

}  // namespace pellum::platform
