// Dictionary provisioning as the sync pass and the GUI's dictionary sync call it:
// replace the whole dictionary with the current artifact (under the cross-process sync
// lease), and keep each installed language current from the feed of modified entries.
//
//   pellum::dict::ProvisioningContext ctx{pool, *runtime};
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
// event unbuilt).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/build_settings.h"
#include "base/error.h"
#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/sync_events.h"
#include "pellum/track/track.h"

namespace pellum::dict {

// Why provisioning runs ("fresh", "schema_bump", "reprovision").
using ProvisionReason = track::ProvisionReason;

// The reason for a dictionary schema version: 0 fresh, 6 none (installed), any other
// schema_bump.
std::optional<ProvisionReason> provision_reason_for(int schema_version);

// What both operations run with. The runtime hosts the lease heartbeat; its clock
// times every wait, pause and reported duration. Usage events ("dict.provision_start",
// "dict.provision", "sync.recover", "dict.feed_refused", "dict.catch_up") are spooled
// through track::track on the pool.
struct ProvisioningContext {
  db::PellumPool pool;
  base::Runtime& runtime;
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

// Downloads the current artifact into an artifact file of this run's own
// (artifact::artifact_path_for), installs it and removes the file on every way out,
// holding the sync lease (renewed every 30 s, and once more right before the install)
// throughout. Files that runs of ended processes left behind are removed first.
// Deferred, with DictDeferred, when another live process holds the lease. After the
// lease was won: DictStarted, DictProgress…, DictInstalling, then DictCompleted or
// DictFailed (all with lang "all", Snapshot). A replaced artifact restarts the download
// once. A lost lease (a renewal that finds the lease held by another, or a renewal
// before the install that fails) stops the run before it installs. A failure to take
// the lease is returned with no event at all.
base::Result<ProvisionResult> provision_dictionary_artifact(const ProvisioningContext& ctx,
                                                            const sync::SyncEventSink& progress,
                                                            ProvisionReason reason);

// Removes what runs of ended processes left beside the dictionary: their artifact
// files, full-text scratch files and journals. A run killed after its install
// committed leaves them, and an installed dictionary is not provisioned again, so
// every dictionary phase (of a pass and of the window's dictionary sync) starts with
// this; no lease is needed, since no live process's files are touched.
void remove_leftovers_of_ended_runs(const db::PellumPool& pool);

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
// Most pages one run of a language's feed asks for (the bound of every feed a pass
// follows).
inline constexpr size_t kMaxFeedPages = base::build::kSyncMaxPullPages;

enum class FeedOutcome {
  Done,             // replayed to the end, or refused by the feed with a known code
  ProvisionNeeded,  // far behind and a newer artifact exists: provision it instead
};

struct FeedResult {
  FeedOutcome outcome = FeedOutcome::Done;
  uint64_t skipped = 0;  // entries of the run that could not be read
};

// Replays the feed of one language from its checkpoint, page by page: every entry of a
// page is decoded (Base64, the payload cipher, UTF-8 JSON) before any is applied, the
// page is applied in transactions of at most 20 entries, and the checkpoint moves to
// the page's last readable entry. An entry that cannot be decoded is skipped with a
// warning naming the language and the entry (its id when the plaintext names one, else
// its place in the page) and counted in `skipped`; a page none of whose entries can be
// read fails the run, the count of the run's unreadable entries in its error. A page
// cursor the server sends back, 20 pages in a row without an entry, or max_pages pages
// without the feed's end fail the run with an error naming the language's feed (the
// checkpoint stays at the last page read). Sends no progress events. A language name
// that is not a three-letter lower-case code is refused before anything is sent.
base::Result<FeedResult> replicate_dictionary(const ProvisioningContext& ctx, const LanguageRow& language,
                                              size_t max_pages = kMaxFeedPages);

}  // namespace checkpoint_worker

}  // namespace pellum::dict
