// The GUI's dictionary sync: at most one run of the dictionary half at a time in this
// process, its progress folded into the DictionarySyncStatus the UI shows (UI event
// "dictionary_sync_status", command get_dictionary_sync_status), retries of a run that
// ended without an installed dictionary after 60, 120, 240, 480, 960 and 1920 s, and,
// when another process holds the provisioning lease, a wait (a check every 2 s) until
// that process has installed the dictionary or its lease lapsed. Every wait runs on
// the runtime's clock. Log target: kelva_lib::modes::gui::dictionary_sync.
//
//   app.state().manage(std::make_shared<DictionarySync>(provisioned, phases));
//   start_dictionary_sync(app);                  // no-op (logged) while one runs
//   read_dictionary_sync_status(app);            // a copy, for the command
//
// The state's one mutex is held only for short steps, never across a wait, a database
// call or an emit; a status change is emitted after the lock is released.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/mutex.h"
#include "base/runtime.h"
#include "modes/gui/app.h"
#include "pellum/models/ui_results.h"
#include "pellum/sync/pass.h"
#include "pellum/sync_events.h"

namespace kelva_lib::modes::gui {

inline constexpr std::string_view kDictionarySyncTarget = "kelva_lib::modes::gui::dictionary_sync";
inline constexpr std::chrono::seconds kLeaseWaitPeriod{2};

class DictionarySync {
 public:
  // `provisioned`: what setup's installed check found. `phases` are the services of the
  // dictionary half (provisioning, the feed, the upload, the sign-out).
  DictionarySync(bool provisioned, pellum::sync::SyncPhases phases);

  const std::array<std::chrono::seconds, 6> backoff{std::chrono::seconds(60),  std::chrono::seconds(120),
                                                    std::chrono::seconds(240), std::chrono::seconds(480),
                                                    std::chrono::seconds(960), std::chrono::seconds(1920)};
  const pellum::sync::SyncPhases& phases() const { return phases_; }

 private:
  friend struct DictionarySyncSteps;

  pellum::sync::SyncPhases phases_;
  base::Mutex mu_;
  pellum::models::DictionarySyncStatus sync_status_ GUARDED_BY(mu_);
  size_t retry_index_ GUARDED_BY(mu_) = 0;
  base::JoinHandle<void> retry_task_ GUARDED_BY(mu_);
  bool running_ GUARDED_BY(mu_) = false;
};

// Starts a run on the runtime unless one is running (then only logs "dictionary sync
// already running; not starting another"). A pending retry is cancelled; the phase
// goes back to idle and the error is cleared.
void start_dictionary_sync(AppHandle& app);
// A copy of the status; the default status while no DictionarySync is managed.
pellum::models::DictionarySyncStatus read_dictionary_sync_status(AppHandle& app);
// Folds `event` into the status and emits "dictionary_sync_status" when it applied.
void forward_dictionary_progress(AppHandle& app, const pellum::sync::SyncEvent& event);
// Whether `event` changes the status (snapshot events, deferrals and a change of the
// download's stall while downloading do; checkpoint and card events never).
bool apply_sync_event(pellum::models::DictionarySyncStatus& status, const pellum::sync::SyncEvent& event);
// The end of a run: installed resets the schedule; otherwise the next retry is
// scheduled while the backoff lasts.
void schedule_dictionary_retry(AppHandle& app, bool installed);

}  // namespace kelva_lib::modes::gui
