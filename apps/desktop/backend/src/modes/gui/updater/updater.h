// The GUI's updater: what it knows between its tasks (AppUpdater), the check and
// download task with its periodic loop, the focus rule, the UI's view of it and the
// installation of a ready package.
//
//   Idle --spawn_update_check--> Checking --newer release--> Downloading --ok--> Ready
//     ^                             |  (up to date / failure)      | (failure)    |
//     +-----------------------------+------------------------------+--install----+
//
// Only Idle lets a check start, so a ready package blocks further checks until an
// installation is attempted. Every log record has the target kTarget (the
// namespace); usage events go through the managed PellumPool and are dropped when
// there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/build_settings.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/runtime.h"
#include "modes/gui/app.h"
#include "modes/gui/updater/release.h"
#include "pellum/models/ui_results.h"
#include "pellum/platform/platform.h"
#include "pellum/track/track.h"

namespace kelva_lib::modes::gui::updater {

struct Idle {};
struct Checking {};
struct Downloading {
  std::string version;
};
struct Ready {
  PackageFile package;  // the verified bytes, installed as they are
  UpdateDescriptor update;
};
using UpdaterState = std::variant<Idle, Checking, Downloading, Ready>;

// What the updater works with; the GUI run fills it from the build.
struct UpdaterOptions {
  std::string app_config;  // the embedded application configuration (JSON text)
  std::string public_key;  // the minisign public key (base64 line)
  // Where agents are found, stopped and started.
  pellum::platform::Platform* platform = nullptr;  // nullptr: the system's
  // The file an installation replaces; empty: the running executable.
  std::filesystem::path executable{};
  // Where a downloaded package waits (unlinked); empty: the system's temporary directory.
  std::filesystem::path package_dir{};
  // A package larger than this is refused while it downloads.
  uint64_t max_package_bytes = base::build::kUpdaterMaxPackageBytes;
  // Starts the installed executable in place of this process; returns only its
  // failure. Empty: release the single-instance socket, then exec with the arguments
  // this process got.
  std::function<base::Result<void>(AppHandle& app, const std::filesystem::path& exe)> restart{};
};

// The managed updater state (one per GUI process). `mu` is held only to read or
// replace the fields it guards.
class AppUpdater {
 public:
  explicit AppUpdater(UpdaterOptions options) : options_(std::move(options)) {}
  const UpdaterOptions& options() const { return options_; }
  pellum::platform::Platform& platform() const;

  base::Mutex mu;
  std::optional<std::string> offered_version GUARDED_BY(mu);
  UpdaterState updater_state GUARDED_BY(mu) = Idle{};
  std::optional<base::Instant> last_check GUARDED_BY(mu);

 private:
  UpdaterOptions options_;
};

// Stores `value` unless `slot` holds an equal text; true when it stored.
bool replace_if_changed(std::optional<std::string>& slot, const std::string& value);

// Starts the check and download task when the updater is Idle (else nothing).
void spawn_update_check(AppHandle& app);
// On window focus: a check when none started yet or the last one started 3600 s ago or more.
void check_for_update_if_due(AppHandle& app);
pellum::models::UpdateStatus update_status_snapshot(AppHandle& app);
// Stores `state`, then emits update_status with its view (an emit failure is ignored).
void emit_update_status(AppHandle& app, UpdaterState state);
// Records "update.fail" with the error's display text.
void track_update_failure(AppHandle& app, pellum::track::UpdatePhase phase, std::optional<std::string> to,
                          const base::Error& error);

// One check, and the download of a newer release; the task spawn_update_check starts.
void check_and_download_update(AppHandle& app);
// The periodic loop: a check now, then every four hours, until the runtime shuts down.
void initial_update_check(AppHandle& app);

// Installs the ready package and restarts; returns only an error text's error:
// "no update is ready to install" or "install update {}: {}".
base::Result<void> install_pending_update(AppHandle& app);

// The filter of check errors: nothing for an unreachable server, else the error.
std::optional<base::Error> reportable_check_error(base::Error error);

}  // namespace kelva_lib::modes::gui::updater
