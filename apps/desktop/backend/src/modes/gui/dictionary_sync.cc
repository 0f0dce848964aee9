/*
 * Runs the dictionary sync in the background and keeps the status the UI shows. start claims the
 * single run and spawns it; run forwards the sync's events into the status, then either waits for
 * another process's lease or calls schedule, which ends the run and may plan a retry that calls
 * start again. The status, the running flag and the retry state are shared between threads and
 * used under mu_. Whoever ends a run must clear running_, or later starts are refused.
 */
#include "modes/gui/dictionary_sync.h"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/json_record.h"
#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/dict/schema.h"

namespace kelva_lib::modes::gui {

namespace ps = pellum::sync;
using pellum::models::DictionarySyncPhase;
using pellum::models::DictionarySyncStatus;

// Groups the steps as static functions that look the shared DictionarySync up in the application
// state; where none is managed they do nothing, and status answers a default value.
struct DictionarySyncSteps {
  static std::shared_ptr<DictionarySync> of(AppHandle& app) { return app.state().get<DictionarySync>(); }

  // The installed check at the end of a run and in the lease wait.
  static base::Result<bool> provisioned(const pellum::db::PellumPool& pool) {
    return pellum::dict::is_dictionary_provisioned(pool);
  }

  static void start(AppHandle& app) {
    auto s = of(app);
    if (!s) return;
    {
      // The check and the setting of running_ share one lock, so of two callers at the same moment
      // only one starts a run.
      base::MutexLock lock(s->mu_);
      if (s->running_) {
        base::log::info(kDictionarySyncTarget, "dictionary sync already running; not starting another");
        return;
      }
      // This run replaces a retry still waiting, which would otherwise call start again later.
      if (s->retry_task_.valid()) s->retry_task_.abort();
      s->retry_task_ = {};
      s->running_ = true;
      // Changed without an event: a status read sees it at once, while the UI hears of it with the
      // next sync event that changes the status.
      s->sync_status_.phase = DictionarySyncPhase::idle;
      s->sync_status_.error.reset();
    }
    auto pool = app.state().get<pellum::db::PellumPool>();
    if (!pool) {
      // Setup manages the pool before it can start a run; nothing to sync without it.
      base::log::warn(kDictionarySyncTarget, "dictionary sync before the db pool is ready; not starting");
      base::MutexLock lock(s->mu_);
      s->running_ = false;
      return;
    }
    // The task shares ownership of s and has its own pool object, but holds app by reference, so
    // app must outlive the runtime's tasks.
    app.runtime().spawn_detached(
        [&app, s, pool = *pool](const base::CancelToken& token) { run(app, *s, pool, token); });
  }

  static void run(AppHandle& app, DictionarySync& s, const pellum::db::PellumPool& pool,
                  const base::CancelToken& token) {
    // Shared and atomic, so that copies of the sink set the same flag, whichever thread calls
    // them.
    auto deferred = std::make_shared<std::atomic<bool>>(false);
    const ps::SyncEventSink sink = [&app, deferred](const ps::SyncEvent& event) {
      if (std::holds_alternative<ps::DictDeferred>(event)) deferred->store(true);
      forward_dictionary_progress(app, event);
    };
    // The dictionary phase, its failure handled as "dictionaries", then the upload.
    (void)ps::sync_dictionary_data(pool, app.runtime(), sink, s.phases());
    // Returns without schedule, so running_ stays set through the wait and other starts are
    // refused meanwhile.
    if (deferred->load()) {
      wait_for_lease(app, s, pool, token);
      return;
    }
    // Stays true when the check itself fails: only a clear "not installed" leads to a retry.
    bool installed = true;
    if (auto r = provisioned(pool); !r) {
      base::log::warn(kDictionarySyncTarget, "provisioning check: {}", r.error());
    } else {
      installed = *r;
    }
    schedule(app, installed);
  }

  // Another process holds the provisioning lease: every 2 s, done when it installed,
  // taken over when its lease lapsed without an install. Ends early only when the
  // runtime shuts down.
  static void wait_for_lease(AppHandle& app, DictionarySync& s, const pellum::db::PellumPool& pool,
                             const base::CancelToken& token) {
    base::Clock& clock = app.runtime().clock();
    for (;;) {
      if (!clock.sleep_for(kLeaseWaitPeriod, token)) return;
      auto installed = provisioned(pool);
      if (!installed) {
        base::log::warn(kDictionarySyncTarget, "provisioning check: {}", installed.error());
        continue;
      }
      if (*installed) {
        base::log::info(kDictionarySyncTarget, "dictionary artifact provisioned by another process");
        // This process downloaded nothing, so the completion is made up here. It must be of type
        // Snapshot, since apply_sync_event ignores the other completions; it sets provisioned and
        // returns the phase to idle.
        forward_dictionary_progress(app, ps::DictCompleted{ps::kAllLanguages, ps::SyncType::Snapshot});
        schedule(app, true);
        return;
      }
      auto held = pellum::db::provisioning_lease_held_elsewhere(pool, clock.wall_now());
      if (!held) {
        base::log::warn(kDictionarySyncTarget, "lease check: {}", held.error());
        continue;
      }
      if (*held) continue;
      base::log::info(kDictionarySyncTarget, "provisioning lease lapsed without an install; taking over");
      {
        // Cleared before start, which would otherwise take this run for one still going and
        // refuse. The lock is released first because start takes mu_ itself.
        base::MutexLock lock(s.mu_);
        s.running_ = false;
      }
      start(app);
      return;
    }
  }

  static void schedule(AppHandle& app, bool installed) {
    auto s = of(app);
    if (!s) return;
    base::MutexLock lock(s->mu_);
    s->running_ = false;
    // An install resets the backoff, so a later failure begins again with the shortest list
    // position, index 0.
    if (installed) {
      s->retry_index_ = 0;
      return;
    }
    // Each failed run uses up one delay: with three entries, the first three failures plan a retry
    // and the fourth plans none. start does not reset the index; only a call with installed true
    // does.
    if (s->retry_index_ >= s->backoff.size()) return;
    const std::chrono::seconds delay = s->backoff[s->retry_index_++];
    base::log::info(kDictionarySyncTarget, "dictionary not installed; trying again in {}s", delay.count());
    // A handle already there belongs to a retry that has fired; it is dropped, not aborted.
    s->retry_task_ = app.runtime().spawn_after(delay, [&app] { start(app); });
  }

  static DictionarySyncStatus status(AppHandle& app) {
    auto s = of(app);
    if (!s) return {};
    base::MutexLock lock(s->mu_);
    return s->sync_status_;
  }

  static void forward(AppHandle& app, const ps::SyncEvent& event) {
    auto s = of(app);
    if (!s) return;
    std::optional<DictionarySyncStatus> changed;
    {
      // The status is copied under the lock and emitted after it, so a listener that reads the
      // status does not meet a held mutex. Events that change nothing are not emitted.
      base::MutexLock lock(s->mu_);
      if (apply_sync_event(s->sync_status_, event)) changed = s->sync_status_;
    }
    if (changed) (void)app.emit("dictionary_sync_status", base::json::to_json(*changed));
  }
};

namespace {

int32_t mib(int64_t v) {
  // A count too large for the field is capped: 3000000000 reads as 2147483647 instead of wrapping.
  // The value is not scaled here.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}

void clear_counts(DictionarySyncStatus& status) {
  status.downloaded_mb.reset();
  status.total_mb.reset();
}

}  // namespace

// Only the installed state comes from the caller; the rest of the status keeps its defaults until
// a run reports.
DictionarySync::DictionarySync(bool provisioned, ps::SyncPhases phases) : phases_(std::move(phases)) {
  sync_status_.provisioned = provisioned;
}

void start_dictionary_sync(AppHandle& app) { DictionarySyncSteps::start(app); }

DictionarySyncStatus read_dictionary_sync_status(AppHandle& app) { return DictionarySyncSteps::status(app); }

void forward_dictionary_progress(AppHandle& app, const ps::SyncEvent& event) {
  DictionarySyncSteps::forward(app, event);
}

void schedule_dictionary_retry(AppHandle& app, bool installed) { DictionarySyncSteps::schedule(app, installed); }

// True means the status should be sent to the UI. For a snapshot, the start gives downloading with
// no counts, progress of 10 out of 80 fills in both counts, installing keeps them, and completion
// clears them and returns to idle. Started, progress, completed and failed events of other sync
// types leave the status alone.
bool apply_sync_event(DictionarySyncStatus& status, const ps::SyncEvent& event) {
  return std::visit(
      [&status](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ps::DictStarted>) {
          if (e.sync_type != ps::SyncType::Snapshot) return false;
          status.phase = DictionarySyncPhase::downloading;
          clear_counts(status);
          status.error.reset();
          status.stalled = false;
          return true;
        } else if constexpr (std::is_same_v<T, ps::DictProgress>) {
          if (e.sync_type != ps::SyncType::Snapshot) return false;
          status.phase = DictionarySyncPhase::downloading;
          status.downloaded_mb = mib(e.count);
          status.total_mb = mib(e.total_count);
          return true;
        } else if constexpr (std::is_same_v<T, ps::DictStalled>) {
          // A repeated stall report, or one outside a download, changes nothing, so the UI is not
          // sent the same status again.
          if (status.phase != DictionarySyncPhase::downloading || status.stalled == e.stalled) return false;
          status.stalled = e.stalled;
          return true;
        } else if constexpr (std::is_same_v<T, ps::DictInstalling> || std::is_same_v<T, ps::DictDeferred>) {
          // A deferred run shows as installing too, because another process is doing the work.
          status.phase = DictionarySyncPhase::installing;
          status.stalled = false;
          return true;
        } else if constexpr (std::is_same_v<T, ps::DictCompleted>) {
          if (e.sync_type != ps::SyncType::Snapshot) return false;
          status.provisioned = true;
          status.phase = DictionarySyncPhase::idle;
          clear_counts(status);
          status.stalled = false;
          return true;
        } else if constexpr (std::is_same_v<T, ps::DictFailed>) {
          if (e.sync_type != ps::SyncType::Snapshot) return false;
          // provisioned is left as it was: a failed download does not make an installed dictionary
          // count as missing.
          status.phase = DictionarySyncPhase::failed;
          status.error = e.error;
          status.stalled = false;
          return true;
        } else {
          return false;  // the card events
        }
      },
      event);
}

}  // namespace kelva_lib::modes::gui
