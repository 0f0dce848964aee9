/*
 * Registers the background agent for log-on, starts it when none is found, kills it by argument,
 * and clears an outdated browser host registration. System access goes mostly through the Platform
 * passed in, so tests can substitute it. The scan before a start and the kill loop share the same
 * two predicates, so both agree on whose process it is. One mutex-guarded flag, shared by the
 * whole process, blocks starts between hold and release; it affects neither kills nor the login
 * item.
 */
#include "autostart.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/mutex.h"

namespace kelva_lib::autostart {
namespace {

namespace fs = std::filesystem;
using pellum::platform::Platform;
using pellum::platform::ProcessInfo;

constexpr std::string_view kAutostartTarget = "kelva_lib::autostart";
constexpr std::string_view kSetupTarget = "kelva_lib::modes::gui::setup";
constexpr std::string_view kHostTarget = "kelva_lib::modes::gui::host_manifest";

// Held for the whole of ensure_sync_agent_running(), not just while the flag is read; that is what
// makes hold_agent_starts() wait for a start in progress.
base::Mutex g_starts_mu;
bool g_starts_held GUARDED_BY(g_starts_mu) = false;

// Ours: the same executable file, also after it was replaced (" (deleted)").
bool runs_exe(const ProcessInfo& p, const fs::path& exe) {
  // An unknown path matches nothing, so a process that cannot be identified is neither counted as
  // an agent nor killed.
  if (p.exe.empty()) return false;
  const std::string e = p.exe.string();
  return e == exe.string() || e == exe.string() + " (deleted)";
}

bool holds_arg(const ProcessInfo& p, std::string_view arg) {
  return std::any_of(p.cmdline.begin(), p.cmdline.end(), [&](const std::string& a) { return a == arg; });
}

// The operation's text over the OS error's own: "current_exe: {}".
std::unexpected<base::Error> failed(std::string_view what, const base::Error& e) {
  return base::fail(e.kind(), "{}: {}", what, e.message());
}

}  // namespace

base::Result<void> register_login_item(Platform& platform) {
  auto exe = platform.current_exe();
  if (!exe) return failed("current_exe", exe.error());
  auto written = platform.write_autostart({*exe, {std::string(kAgentArg)}});
  if (!written) return failed("set Run value", written.error());
  base::log::info(kSetupTarget, "sync agent login item registered ({})", pellum::platform::kAutostartId);
  return {};
}

void hold_agent_starts() {
  base::MutexLock lock(g_starts_mu);
  g_starts_held = true;
}

void release_agent_starts() {
  base::MutexLock lock(g_starts_mu);
  g_starts_held = false;
}

base::Result<void> ensure_sync_agent_running(Platform& platform) {
  base::MutexLock lock(g_starts_mu);
  if (g_starts_held) {
    base::log::info(kAutostartTarget, "sync agent not started: an update is being installed");
    return {};
  }
  auto exe = platform.current_exe();
  if (!exe) return failed("current_exe", exe.error());
  const int64_t me = platform.own_pid();
  // A failed snapshot returns its error here, before the spawn: without the list a second agent
  // could be started beside a running one.
  for (const ProcessInfo& p : TRY(platform.processes())) {
    if (p.pid != me && runs_exe(p, *exe) && holds_arg(p, kAgentArg)) return {};
  }
  auto spawned = platform.spawn_detached({*exe, {std::string(kAgentArg)}});
  if (!spawned) return failed("spawn sync agent", spawned.error());
  base::log::info(kAutostartTarget, "sync agent was not running; spawned it");
  return {};
}

void stop_processes_with_arg(std::string_view arg, Platform& platform) {
  auto exe = platform.current_exe();
  auto procs = platform.processes();
  if (!exe || !procs) {
    base::log::warn(kSetupTarget, "failed to stop process with arg {}", arg);
    return;
  }
  const int64_t me = platform.own_pid();
  // One failed kill does not end the loop; the remaining matches are still tried.
  for (const ProcessInfo& p : *procs) {
    if (p.pid == me || !runs_exe(p, *exe) || !holds_arg(p, arg)) continue;
    if (!platform.kill_process(p.pid)) base::log::warn(kSetupTarget, "failed to stop process with arg {}", arg);
  }
}

base::Result<void> remove_stale_host_manifest(const fs::path& data_dir, Platform& platform) {
  auto key = platform.remove_browser_host(kStaleHost);
  if (!key) return base::fail(std::move(key).error());
  if (*key) base::log::info(kHostTarget, "removed stale host manifest registry key {}", (*key)->string());

  const fs::path dir = data_dir / "NativeMessagingHosts";
  const fs::path manifest = dir / fmt::format("{}.json", kStaleHost);
  std::error_code ec;
  // remove() returns false both for a missing file, with ec clear, and for an error. Errors that
  // only mean the path does not exist are passed over; others return before the directory is
  // touched.
  if (fs::remove(manifest, ec)) {
    base::log::info(kHostTarget, "removed stale host manifest {}", manifest.string());
  } else if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return base::fail(base::ErrorKind::Io, "{}: {}", manifest.string(), ec.message());
  }
  fs::remove(dir, ec);  // only when empty; any failure is ignored
  return {};
}

}  // namespace kelva_lib::autostart
