/*
 * Drives the managed AppUpdater through its states. A check claims Idle under the lock and hands
 * over to a detached task, which asks for a release, downloads it and leaves Ready; an
 * installation takes the package out of Ready and replaces the executable. The mutex covers only
 * short reads and swaps, while network, file and event work runs outside it. A task that ends
 * without a package must store Idle again, or no later check could start.
 */
#include "modes/gui/updater/updater.h"

#include <utility>

#include "autostart.h"
#include "base/log.h"
#include "entry.h"
#include "modes/gui/single_instance.h"
#include "modes/gui/updater/install.h"
#include "vantrel/api/errors.h"

namespace kelva_lib::modes::gui::updater {
namespace {

using pellum::models::UpdatePhase;
using pellum::models::UpdateStatus;
namespace track = pellum::track;

constexpr auto kFocusCheckAfter = std::chrono::seconds(3600);
constexpr auto kCheckPeriod = std::chrono::seconds(14400);

// Checking falls through to the default status just as Idle does, so the UI does not see a check
// under way.
UpdateStatus status_of(const UpdaterState& state) {
  if (const auto* d = std::get_if<Downloading>(&state)) return {UpdatePhase::downloading, d->version};
  if (const auto* r = std::get_if<Ready>(&state)) return {UpdatePhase::ready, r->update.version};
  return {};
}

void record(AppHandle& app, const track::TrackEvent& event) {
  if (auto pool = app.state().get<pellum::db::PellumPool>()) track::track(*pool, event, app.runtime().clock());
}

base::Result<void> default_restart(AppHandle& app, const std::filesystem::path& exe) {
  // The new process must find the single-instance socket free, or it would hand its
  // arguments to this one and end.
  if (auto instance = app.state().get<SingleInstance>()) instance->release();
  return exec_self(exe, process_args());
}

}  // namespace

// The option is a borrowed pointer, so a given platform must outlive the AppUpdater.
pellum::platform::Platform& AppUpdater::platform() const {
  return options_.platform ? *options_.platform : pellum::platform::system_platform();
}

bool replace_if_changed(std::optional<std::string>& slot, const std::string& value) {
  if (slot && *slot == value) return false;
  slot = value;
  return true;
}

void spawn_update_check(AppHandle& app) {
  auto updater = app.state().get<AppUpdater>();
  if (!updater) return;
  {
    // Testing for Idle and storing Checking under one lock lets only one of several simultaneous
    // callers start a task. The time stamp marks the start of the check, whatever its result.
    base::MutexLock lock(updater->mu);
    if (!std::holds_alternative<Idle>(updater->updater_state)) return;
    updater->updater_state = Checking{};
    updater->last_check = app.runtime().clock().now();
  }
  app.runtime().spawn_detached([&app] { check_and_download_update(app); });
}

void check_for_update_if_due(AppHandle& app) {
  auto updater = app.state().get<AppUpdater>();
  if (!updater) return;
  std::optional<base::Instant> last;
  {
    // The time is copied out and the lock dropped, because spawn_update_check takes the same
    // mutex.
    base::MutexLock lock(updater->mu);
    last = updater->last_check;
  }
  if (last) {
    const auto now = app.runtime().clock().now();
    // A clock that has not moved past the stamp counts as 0 s. Fractions are cut, so 3599.9 s is
    // still too early and 3600 s is due.
    const auto since =
        now > *last ? std::chrono::duration_cast<std::chrono::seconds>(now - *last) : std::chrono::seconds(0);
    if (since < kFocusCheckAfter) return;
  }
  spawn_update_check(app);
}

UpdateStatus update_status_snapshot(AppHandle& app) {
  auto updater = app.state().get<AppUpdater>();
  if (!updater) return {};
  base::MutexLock lock(updater->mu);
  return status_of(updater->updater_state);
}

void emit_update_status(AppHandle& app, UpdaterState state) {
  auto updater = app.state().get<AppUpdater>();
  if (!updater) return;
  UpdateStatus status;
  {
    // Declared before the lock, so it is destroyed after the unlock: a replaced Ready closes its
    // package file outside the mutex.
    UpdaterState old;
    base::MutexLock lock(updater->mu);
    old = std::exchange(updater->updater_state, std::move(state));
    status = status_of(updater->updater_state);
  }
  (void)app.emit("update_status", pellum::models::answer_json(status));
}

void track_update_failure(AppHandle& app, track::UpdatePhase phase, std::optional<std::string> to,
                          const base::Error& error) {
  record(app, track::UpdateFail{.phase = phase, .to = std::move(to), .error = error.message()});
}

std::optional<base::Error> reportable_check_error(base::Error error) {
  // Offline, a refused connection, a failed lookup, the check's timeout: the next check
  // tries again, and there is nothing to report.
  if (vantrel::api::find_http_client_error(error) || vantrel::api::is_silent_timeout(error)) {
    if (vantrel::api::is_unreachable(error)) return std::nullopt;
  }
  return error;
}

void check_and_download_update(AppHandle& app) {
  auto owner = app.state().get<AppUpdater>();
  if (!owner) return;
  AppUpdater& self = *owner;
  auto updater = Updater::build(self.options().app_config, self.options().public_key, kCheckTimeout);
  if (!updater) {
    base::log::warn(kTarget, "updater: {}", updater.error());
    track_update_failure(app, track::UpdatePhase::check, std::nullopt, updater.error());
    emit_update_status(app, Idle{});
    return;
  }
  auto found = updater->check();
  if (!found) {
    // Logged before the filter, so an unreachable server still leaves a warning, and before the
    // error is moved out of the result.
    base::log::warn(kTarget, "update check: {}", found.error());
    if (auto kept = reportable_check_error(std::move(found).error())) {
      // The usage event carries only message(), so the error is rebuilt with its chain as the
      // message.
      track_update_failure(app, track::UpdatePhase::check, std::nullopt, base::Error(kept->kind(), kept->chain()));
    }
    emit_update_status(app, Idle{});
    return;
  }
  if (!*found) {
    base::log::info(kTarget, "update check: up to date");
    emit_update_status(app, Idle{});
    return;
  }
  UpdateDescriptor update = std::move(**found);
  const std::string version = update.version;
  base::log::info(kTarget, "update {} available; downloading", version);
  bool offer = false;
  {
    // The offered version outlives a failed download: a retry of 1.2.3 downloads again but records
    // no second offer.
    base::MutexLock lock(self.mu);
    offer = replace_if_changed(self.offered_version, version);
  }
  if (offer) record(app, track::UpdateOffer{.from = update.current_version, .to = version});
  emit_update_status(app, Downloading{version});

  // Replaces the descriptor's timeout, 30 s by default, before download reads it; a package gets
  // 600 s.
  update.download_timeout = kDownloadTimeout;
  auto package = updater->download(update, self.options().package_dir, self.options().max_package_bytes);
  if (!package) {
    base::log::warn(kTarget, "update {} download: {}", version, package.error());
    track_update_failure(app, track::UpdatePhase::download, version, package.error());
    emit_update_status(app, Idle{});
    return;
  }
  base::log::info(kTarget, "update {} downloaded ({} bytes)", version, package->size());
  record(app, track::UpdateReady{.to = version});
  emit_update_status(app, Ready{std::move(*package), std::move(update)});
}

void initial_update_check(AppHandle& app) {
  const base::CancelToken& token = app.runtime().shutdown_token();
  // The check comes before the first sleep. A round that finds the updater not Idle starts nothing
  // and waits for the next period.
  do {
    spawn_update_check(app);
  } while (app.runtime().clock().sleep_for(kCheckPeriod, token));
}

base::Result<void> install_pending_update(AppHandle& app) {
  auto owner = app.state().get<AppUpdater>();
  auto not_ready = [] { return base::fail(base::ErrorKind::Other, "no update is ready to install"); };
  if (!owner) return not_ready();
  AppUpdater& self = *owner;
  std::optional<Ready> taken;
  {
    // The package is moved out and Idle stored under one lock, so a second call finds nothing to
    // install.
    base::MutexLock lock(self.mu);
    auto* r = std::get_if<Ready>(&self.updater_state);
    if (!r) return not_ready();
    taken.emplace(std::move(*r));
    self.updater_state = Idle{};
  }
  Ready& ready = *taken;
  const std::string version = ready.update.version;
  record(app, track::UpdateInstall{.to = version, .how = track::UpdateHow::restart});
  pellum::platform::Platform& platform = self.platform();
  // The hold comes before the stop, so no new agent can start between the two and keep running the
  // old build.
  autostart::hold_agent_starts();
  autostart::stop_processes_with_arg(autostart::kAgentArg, platform);

  auto installed = [&]() -> base::Result<void> {
    std::filesystem::path exe = self.options().executable;
    if (exe.empty()) exe = TRY(platform.current_exe());
    // The result is kept rather than returned at once, so the package is released on success and
    // failure alike, and before the restart.
    auto replaced = replace_executable(exe, ready.package);
    {
      const PackageFile released = std::move(ready.package);
    }  // the bytes go with the call
    TRY(std::move(replaced));
    base::log::info(kTarget, "update {} installed; restarting", version);
    const auto& restart = self.options().restart;
    return restart ? restart(app, exe) : default_restart(app, exe);
  }();
  if (installed) return {};  // the hold lasts until the process ends

  // Released first, because ensure_sync_agent_running starts nothing while the hold is on.
  autostart::release_agent_starts();
  if (auto agent = autostart::ensure_sync_agent_running(platform); !agent) {
    base::log::warn(kTarget, "sync agent after update: {}", agent.error());
  }
  track_update_failure(app, track::UpdatePhase::install, version, installed.error());
  emit_update_status(app, Idle{});
  // The caller gets the error with the version in front, while the usage event above holds the
  // bare error text.
  return base::fail(base::ErrorKind::Other, "install update {}: {}", version, installed.error().message());
}

}  // namespace kelva_lib::modes::gui::updater
