// Dictionary provisioning as the sync pass and the GUI's dictionary sync call it:
// replace the whole dictionary with the current artifact (under the cross-process sync
// lease), and keep each installed language current from the feed of modified entries.
//
//   pellum::dict::ProvisioningContext ctx{pool, *runtime, track};
//   if (auto reason = pellum::dict::provision_reason_for(version)) {
//     auto r = pellum::dict::replicator::provision_dictionary_artifact(ctx, sink, *reason);
//     ...   // Installed, Deferred (another process holds the lease) or the error
//   }
//   for (const LanguageRow& lang : languages) {
//     auto r = pellum::dict::checkpoint_worker::replicate_dictionary(ctx, lang);
//     ...   // Done, ProvisionNeeded (provision once with Reprovision) or the error
//   }
//
// Both block the calling task for their whole run. Neither logs its returned error;
// the caller reports it. Progress goes to the caller's sink (an empty sink drops every
// event unbuilt); usage events go to the caller's recorder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/lookup.h"
#include "pellum/sync/events.h"

namespace pellum::dict {

// Why provisioning runs; the wire names are "fresh", "schema_bump", "reprovision".
enum class ProvisionReason : uint8_t { Fresh = 0, SchemaBump = 1, Reprovision = 2 };
std::string_view provision_reason_name(ProvisionReason reason);

// How a provisioning run ended: "ok", "fail", "deferred".
enum class ProvisionOutcome : uint8_t { Ok = 0, Fail = 1, Deferred = 2 };
std::string_view provision_outcome_name(ProvisionOutcome outcome);

// How a download got through after its first way failed: "ipv4", "api", "resume",
// "restart".
enum class RecoveryFallback : uint8_t { Ipv4 = 0, Api = 1, Resume = 2, Restart = 3 };
std::string_view recovery_fallback_name(RecoveryFallback fallback);

// The reason for a dictionary schema version: 0 Fresh, 6 none (installed), any other
// SchemaBump.
std::optional<ProvisionReason> provision_reason_for(int schema_version);

// The usage events recorded here, with their props (names in ascending order):
//   "sync.recover"          fallback, subsystem "dictionaries"
//   "dict.provision_start"  reason, schema_version 6
//   "dict.provision"        outcome, reason, schema_version 6, seconds
//   "dict.feed_refused"     code ("artifact_pending" | "schema_unsupported"), lang
//   "dict.catch_up"         lang, pages, rows, seconds
// The recorder (the event spool's track) must not fail or throw.
using UsageRecorder = std::function<void(const UsageEvent&)>;

UsageEvent sync_recover_event(RecoveryFallback fallback);
UsageEvent provision_start_event(ProvisionReason reason);
UsageEvent provision_event(ProvisionOutcome outcome, ProvisionReason reason, int64_t seconds);
UsageEvent feed_refused_event(std::string_view lang, CheckpointErrorClass code);
UsageEvent catch_up_event(std::string_view lang, uint64_t rows, uint64_t pages, int64_t seconds);

// What both operations run with. The runtime hosts the lease heartbeat; its clock
// times every wait, pause and reported duration.
struct ProvisioningContext {
  db::PellumPool pool;
  base::Runtime& runtime;
  UsageRecorder track;
};

namespace replicator {

inline constexpr const char kLogTarget[] = "pellum::dict::replicator";
// The lease term and its renewal period.
inline constexpr std::chrono::seconds kLeaseTtl{120};
inline constexpr std::chrono::seconds kLeaseHeartbeatPeriod{30};

enum class Provisioned { Installed, Deferred };
struct ProvisionResult {
  Provisioned kind = Provisioned::Installed;
  int64_t seconds = 0;  // whole seconds from winning the lease to releasing it (0 deferred)
};

// Downloads the current artifact into "{dictionary file}.artifact", installs it and
// removes the file, holding the sync lease (renewed every 30 s) throughout. Deferred,
// with DictDeferred, when another live process holds the lease. After the lease was
// won: DictStarted, DictProgress…, DictInstalling, then DictCompleted or DictFailed
// (all with lang "all", Snapshot). A replaced artifact restarts the download once. A
// lost lease (a renewal that finds the lease held by another) stops the run before it
// installs. A failure to take the lease is returned with no event at all.
base::Result<ProvisionResult> provision_dictionary_artifact(const ProvisioningContext& ctx,
                                                            const sync::SyncEventSink& progress,
                                                            ProvisionReason reason);

// The heartbeat's body: every kLeaseHeartbeatPeriod on `clock`, renews the lease of
// `holder` for kLeaseTtl; a failed renewal is logged ("lease heartbeat: {}") and retried
// at the next period. Returns when `token` is cancelled, or when a renewal finds the
// lease held by another (it then sets `lost` and cancels `lost_signal`).
void renew_provisioning_lease(const db::PellumPool& pool, const std::string& holder, base::Clock& clock,
                              const base::CancelToken& token, std::atomic<bool>& lost,
                              const base::CancelToken& lost_signal);

}  // namespace replicator

namespace checkpoint_worker {

inline constexpr const char kLogTarget[] = "pellum::dict::checkpoint_worker";
// Entries asked for per page.
inline constexpr uint32_t kPageLimit = 500;

enum class FeedOutcome {
  Done,             // replayed to the end, or refused by the feed with a known code
  ProvisionNeeded,  // far behind and a newer artifact exists: provision it instead
};

// Replays the feed of one language from its checkpoint, page by page: every entry of a
// page is decoded (Base64, the payload cipher, UTF-8 JSON) before any is applied, the
// page is applied in transactions of at most 20 entries, and the checkpoint moves to
// the page's last entry. Sends no progress events. A language name that is not a
// three-letter lower-case code is refused before anything is sent.
base::Result<FeedOutcome> replicate_dictionary(const ProvisioningContext& ctx, const LanguageRow& language);

}  // namespace checkpoint_worker

}  // namespace pellum::dict
