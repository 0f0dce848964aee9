// Artifact provisioning under the sync lease, with its heartbeat.
#include <fmt/format.h>

#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/dict/artifact.h"
#include "pellum/dict/provisioning.h"
#include "pellum/dict/schema.h"

namespace pellum::dict {

// An empty result means the version already matches and there is nothing to provision. Version 0
// counts as fresh. Every other mismatch is a schema bump, including a version higher than
// kDictionarySchemaVersion.
std::optional<ProvisionReason> provision_reason_for(int schema_version) {
  if (schema_version == kDictionarySchemaVersion) return std::nullopt;
  return schema_version == 0 ? ProvisionReason::fresh : ProvisionReason::schema_bump;
}

namespace replicator {
namespace {

namespace artifact = dict::artifact;

// Integer division drops the fraction, so 1.9 s is reported as 1.
int64_t whole_seconds(base::Timestamp from, base::Timestamp to) { return base::nanos_between(to, from) / 1000000000; }

void record(const ProvisioningContext& ctx, const track::TrackEvent& e) {
  track::track(ctx.pool, e, ctx.runtime.clock());
}

// The version in the event is the one this code wants, not the one that was found, so a schema
// bump doesn't show here what it came from.
track::DictProvision provision_event(track::ProvisionOutcome outcome, ProvisionReason reason, int64_t seconds) {
  return track::DictProvision{
      .outcome = outcome, .reason = reason, .schema_version = kDictionarySchemaVersion, .seconds = seconds};
}

// The event is passed as a callable and built only when a sink is set; without one, not even the
// error chain of a failure is put together.
void emit(const sync::SyncEventSink& progress, auto make) {
  if (progress) progress(make());
}

// The lease heartbeat as a task of the runtime; stopped (and waited for) on every way
// out of provisioning, before the lease is released.
class Heartbeat {
 public:
  Heartbeat(const ProvisioningContext& ctx, std::string holder, const base::CancelToken& lost_signal) {
    // The task gets its own copies of the pool, the holder and the signal, and shares the flag.
    // The clock is only pointed to, so the runtime must outlive the task.
    handle_ = ctx.runtime.spawn([pool = ctx.pool, holder = std::move(holder), clock = &ctx.runtime.clock(),
                                 lost = lost_, lost_signal](const base::CancelToken& token) {
      renew_provisioning_lease(pool, holder, *clock, token, *lost, lost_signal);
    });
  }
  ~Heartbeat() { stop(); }
  // Waiting after the abort ensures that no renewal is still under way when the caller goes on to
  // release the lease. A second call returns at the first check, so the destructor may follow an
  // explicit stop.
  void stop() {
    if (!handle_.valid()) return;
    handle_.abort();
    (void)handle_.join();
    handle_ = {};
  }
  bool lost() const { return lost_->load(); }

 private:
  // Atomic because the task writes it while the provisioning code reads it, and shared so that the
  // task's copy keeps it alive.
  std::shared_ptr<std::atomic<bool>> lost_ = std::make_shared<std::atomic<bool>>(false);
  base::JoinHandle<void> handle_;
};

// The run number of this process's artifact files.
std::atomic<uint64_t> g_artifact_runs{0};

// The lease renewed once more, right before the install: the heartbeat hears of a
// takeover only every 30 s, and an install must not run under another's lease. A
// renewal that fails counts as lost.
bool lease_still_held(const ProvisioningContext& ctx, const std::string& holder) {
  auto renewed = db::renew_sync_lease(ctx.pool, holder, kLeaseTtl, ctx.runtime.clock().wall_now());
  if (!renewed) {
    base::log::warn(kLogTarget, "lease check before install: {}", renewed.error().message());
    return false;
  }
  return *renewed;
}

base::Error lease_lost_error() {
  return base::Error(base::ErrorKind::Cancelled,
                     "the provisioning lease was lost to another process; the artifact is not installed");
}

// Steps from finding the dictionary's file to removing the artifact file.
base::Result<void> artifact_steps(const ProvisioningContext& ctx, const sync::SyncEventSink& progress,
                                  const std::string& holder, Heartbeat& heartbeat,
                                  const base::CancelToken& lost_signal) {
  const std::string dictionary_path = TRY(dictionary_file_path(ctx.pool));
  artifact::remove_stale_artifact_files(
      dictionary_path, [](std::string_view h) { return db::holder_is_gone(h); }, /*shared_file=*/true);
  // The counter is raised before use, so the first run gets 1, and two runs in one process pass
  // different numbers even under the same holder.
  const std::string artifact_path = artifact::artifact_path_for(dictionary_path, holder, ++g_artifact_runs);
  base::log::info(artifact::kLogTarget, "dictionary artifact download starting");
  // The install's connection derives its key while the download runs.
  artifact::InstallConnection install_connection = artifact::InstallConnection::start(dictionary_path);
  base::Clock& clock = ctx.runtime.clock();
  auto fetched = artifact::fetch_artifact_payload(artifact_path, progress, clock, lost_signal);
  bool restarted = false;
  // One restart at most, and none once the lease is lost. The error is read only after the fetch
  // is known to have failed.
  if (!fetched && !heartbeat.lost() && artifact::should_restart_download(fetched.error())) {
    fetched = artifact::fetch_artifact_payload(artifact_path, progress, clock, lost_signal);
    restarted = true;
  }
  // Even a complete download is thrown away if the lease was lost meanwhile.
  if (!fetched || heartbeat.lost()) {
    artifact::remove_artifact_file(artifact_path);
    // Checked first because losing the lease also cancels the download; the caller then hears the
    // cause and not the fetch's own error.
    if (heartbeat.lost()) return base::fail(lease_lost_error());
    return base::fail(std::move(fetched).error());
  }
  if (fetched->via_ipv4) {
    base::log::warn(artifact::kLogTarget, "dictionary artifact downloaded only via the ipv4 fallback");
    record(ctx, track::SyncRecover{track::SyncSubsystem::dictionaries, track::Fallback::ipv4});
  }
  artifact::record_artifact_download(ctx.pool, *fetched, restarted, clock);
  base::log::info(artifact::kLogTarget, "dictionary artifact downloaded; installing");
  emit(progress, [] { return sync::DictInstalling{sync::kAllLanguages}; });
  // The flag is tested before the database is asked, and the install connection is handed over
  // only if both checks pass. After a failed check the install is skipped, but the artifact file
  // is still removed below.
  base::Result<void> installed =
      heartbeat.lost() || !lease_still_held(ctx, holder)
          ? base::fail(lease_lost_error())
          : artifact::install_artifact_file(dictionary_path, artifact_path, std::move(install_connection));
  artifact::remove_artifact_file(artifact_path);
  return installed;
}

}  // namespace

// Best effort: without a dictionary path it logs and returns, and the caller gets no error. It
// takes no lease, and passes false for shared_file where the provisioning run, which holds the
// lease, passes true.
void remove_leftovers_of_ended_runs(const db::PellumPool& pool) {
  auto dictionary_path = dictionary_file_path(pool);
  if (!dictionary_path) {
    base::log::debug(kLogTarget, "no leftovers looked for: {}", dictionary_path.error().message());
    return;
  }
  artifact::remove_stale_artifact_files(
      *dictionary_path, [](std::string_view h) { return db::holder_is_gone(h); }, /*shared_file=*/false);
}

void renew_provisioning_lease(const db::PellumPool& pool, const std::string& holder, base::Clock& clock,
                              const base::CancelToken& token, std::atomic<bool>& lost,
                              const base::CancelToken& lost_signal) {
  // Sleeps before the first renewal, as the lease has just been acquired with its full term. The
  // loop ends when the sleep reports false.
  while (clock.sleep_for(kLeaseHeartbeatPeriod, token)) {
    auto renewed = db::renew_sync_lease(pool, holder, kLeaseTtl, clock.wall_now());
    if (!renewed) {
      base::log::warn(kLogTarget, "lease heartbeat: {}", renewed.error().message());
      // An error doesn't prove a takeover, so the next period tries again. The check before the
      // install is stricter.
      continue;
    }
    if (!*renewed) {
      base::log::warn(kLogTarget, "lease heartbeat: the provisioning lease is held by another process now");
      // The flag must be set before the signal: a download woken by the cancel then already sees
      // the loss, doesn't restart, and reports the lost lease.
      lost.store(true);
      lost_signal.cancel();
      return;
    }
  }
}

// Acquires the lease, runs the steps under a heartbeat, releases the lease, then reports. An error
// while acquiring returns at once, with no event sent or recorded.
base::Result<ProvisionResult> provision_dictionary_artifact(const ProvisioningContext& ctx,
                                                            const sync::SyncEventSink& progress,
                                                            ProvisionReason reason) {
  base::Clock& clock = ctx.runtime.clock();
  const std::string holder = db::lease_holder_id();
  const bool won = TRY(db::acquire_sync_lease(ctx.pool, holder, kLeaseTtl, clock.wall_now()));
  // Losing the race is a normal result, not an error: the caller gets Deferred with 0 seconds.
  if (!won) {
    base::log::info(kLogTarget, "dictionary artifact provisioning held elsewhere; deferring");
    emit(progress, [] { return sync::DictDeferred{sync::kAllLanguages}; });
    record(ctx, provision_event(track::ProvisionOutcome::deferred, reason, 0));
    return ProvisionResult{Provisioned::Deferred, 0};
  }
  const base::Timestamp started = clock.wall_now();
  record(ctx, track::DictProvisionStart{reason, kDictionarySchemaVersion});
  const base::CancelToken lost_signal;
  base::Result<void> steps;
  {
    // The inner scope ends the heartbeat before the release below, also when an exception leaves
    // it.
    Heartbeat heartbeat(ctx, holder, lost_signal);
    emit(progress, [] { return sync::DictStarted{sync::kAllLanguages, sync::SyncType::Snapshot}; });
    steps = artifact_steps(ctx, progress, holder, heartbeat, lost_signal);
    heartbeat.stop();
  }
  // Reached after success and failure of the steps alike. A failed release is only logged and
  // doesn't change the result.
  if (auto released = db::release_sync_lease(ctx.pool, holder); !released) {
    base::log::warn(kLogTarget, "lease release: {}", released.error().message());
  }
  const int64_t seconds = whole_seconds(started, clock.wall_now());
  if (steps) {
    emit(progress, [] { return sync::DictCompleted{sync::kAllLanguages, sync::SyncType::Snapshot}; });
    record(ctx, provision_event(track::ProvisionOutcome::ok, reason, seconds));
    base::log::info(kLogTarget, "dictionary artifact provisioned in {}s", seconds);
    return ProvisionResult{Provisioned::Installed, seconds};
  }
  // The error chain is read here, before the return below moves the error away.
  emit(progress, [&] {
    return sync::DictFailed{
        .lang = sync::kAllLanguages, .sync_type = sync::SyncType::Snapshot, .error = steps.error().chain()};
  });
  record(ctx, provision_event(track::ProvisionOutcome::fail, reason, seconds));
  return base::fail(std::move(steps).error());
}

}  // namespace replicator
}  // namespace pellum::dict
