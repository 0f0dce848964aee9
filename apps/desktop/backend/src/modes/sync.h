// The sync modes: the background agent (--sync-agent) and one pass (--sync-once).
// Log target: kelva_lib::modes::sync.
//
// --sync-once opens a one-connection pool, runs the card half and the dictionary half
// with the logging sink, stamps agent_synced_at and exits 0 ("sync once complete"); it
// exits 1 only when its runtime, the pool or the stamp fails ("sync once failed: {}").
// Phase failures are handled inside the halves; a run with any names them, each with
// its cause in a few words, in one warning "sync once phases failed: {}" ("cards:
// cannot reach the server; dictionaries: the server answered 500") before it completes.
// The outcome also goes to stderr in one line, since the log may be what failed: "sync
// once complete", "not signed in: only the dictionary was synced" (no account stored),
// "sync once phases failed: {}", or the fatal error ("sync once runtime: {}", "sync
// once failed: {}", with the error's chain), after a line saying so when a refused
// token signed the device out.
//
// --sync-agent opens the pool once, then ticks at once and every 3600 s after (missed
// ticks come at once, one after another, without moving the schedule); a tick is
// skipped while the GUI was last launched more than 14 days ago, otherwise it runs both
// halves with a sink that drops every event and stamps agent_synced_at.
#pragma once

#include <functional>
#include <optional>

#include "base/error.h"
#include "base/runtime.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/sync/pass.h"
#include "pellum/sync_events.h"

namespace kelva_lib::modes::sync {

inline constexpr auto kTickPeriod = std::chrono::seconds(3600);
inline constexpr int64_t kStaleAfterSeconds = 1'209'600;  // 14 days, compared to the nanosecond
inline constexpr int kStaleDays = 14;

int sync_agent_main();
int sync_once_main();

// The services of a pass: the card phase, the settings sync, provisioning and the feed
// worker, the upload and the sign-out. `runtime` hosts provisioning's lease heartbeat
// and times its waits; it must outlive the phases.
pellum::sync::SyncPhases real_phases(base::Runtime& runtime);

// The pool of both modes: data_dir(), one connection; a data directory that is a link
// or another user's is refused (create_private_dir's error).
base::Result<pellum::db::PellumPool> open_agent_pool();

// The sink of --sync-once: debug "sync progress: {:?}" when that level is admitted.
void log_sync_progress(const pellum::sync::SyncEvent& event);

// True when gui_launched_at parses as RFC 3339 and lies more than 14 days before `now`.
// A read error is the warning "launch stamp: {}"; an absent or unparsable stamp, or one
// in the future, counts as recent.
bool gui_launch_is_stale(const pellum::db::PellumPool& pool, base::Timestamp now);

// One --sync-once pass on an open pool (without the pool open): both halves with the
// logging sink, then the stamp. The failed phases, or the stamp's error.
base::Result<pellum::sync::FailedPhases> run_sync_once_on(const pellum::db::PellumPool& pool, base::Runtime& runtime,
                                                          const pellum::sync::SyncPhases& phases);

// The agent's loop on an open pool, until `stop` is cancelled. `clock` times the ticks
// and gives the gate's wall time.
void run_sync_agent_on(const pellum::db::PellumPool& pool, base::Runtime& runtime, base::Clock& clock,
                       const base::CancelToken& stop, const pellum::sync::SyncPhases& phases);

}  // namespace kelva_lib::modes::sync
