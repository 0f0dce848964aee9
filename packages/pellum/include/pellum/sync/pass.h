// The two halves of a sync pass and the dictionary phase. Log targets: pellum::sync,
// pellum::dict::replicator.
//
//   sync_user_data(pool, executor, sink);        // CardsStarted, cards, settings,
//                                                // CardsCompleted, event upload
//   sync_dictionary_data(pool, executor, sink);  // dictionaries, event upload
//
// Every phase's first error ends that phase only; it goes to handle_sync_error with
// the phase's name and the half goes on. A half never fails. The steps run one after
// another on the caller's thread and hold no pooled connection while another step
// needs one, so a pool of one connection serves a whole pass.
//
// The services a phase calls (card workers, settings sync, provisioning, the feed
// worker, the sign-out) come in a SyncPhases, so each half's order and failure handling
// can be checked on its own; the sync modes bind the real ones.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/sync/errors.h"
#include "pellum/sync_events.h"
#include "pellum/track/track.h"

namespace base {
class Executor;
}

namespace pellum::sync {

inline constexpr int kDictionarySchemaVersion = 6;

// Why provisioning runs: nothing installed (version 0, fresh), an outdated schema (any
// other version but 6, schema_bump), or the feed asked for a fresh artifact (reprovision).
using ProvisionReason = track::ProvisionReason;

// Provisioning's outcome: installed, or deferred to a process holding the lease.
enum class Provisioned { Installed, Deferred };

struct SyncPhases {
  // The card phase: the seven card workers and the cursors, emitting CardsPulled.
  std::function<base::Result<void>(const db::PellumPool&, const SyncEventSink&)> replicate_flashcards;
  // The settings pull-then-push; nothing without a stored account.
  std::function<base::Result<void>(const db::PellumPool&)> sync_user_settings;
  // What runs of ended processes left beside the dictionary (artifacts, full-text
  // scratch files, journals) is removed first in every dictionary phase; optional.
  std::function<void(const db::PellumPool&)> remove_dictionary_leftovers;
  std::function<base::Result<int>(const db::PellumPool&)> dictionary_schema_version;
  std::function<base::Result<Provisioned>(const db::PellumPool&, ProvisionReason, const SyncEventSink&)>
      provision_dictionary_artifact;
  std::function<base::Result<void>(const db::PellumPool&)> ensure_dictionary_triggers;
  // The checkpoint feed worker of one language: true when the feed asked for a fresh
  // artifact instead.
  std::function<base::Result<bool>(const db::PellumPool&, const db::LanguageRow&)> replicate_dictionary;
  // The upload after each half.
  std::function<void(const db::PellumPool&)> flush_event_spool;
  // The sign-out after a refused token.
  SignOut clear_local_session;
};

// A phase of a half that failed (and was handled), with its failure in a few words
// (failure_cause).
struct FailedPhase {
  track::SyncSubsystem phase = track::SyncSubsystem::cards;
  std::string cause;
  bool operator==(const FailedPhase&) const = default;
};
// The failed phases of a half, in the order they ran.
using FailedPhases = std::vector<FailedPhase>;

FailedPhases sync_user_data(const db::PellumPool& pool, base::Executor& executor, const SyncEventSink& sink,
                            const SyncPhases& phases);
FailedPhases sync_dictionary_data(const db::PellumPool& pool, base::Executor& executor, const SyncEventSink& sink,
                                  const SyncPhases& phases);

// The dictionary phase: the leftovers' removal, provisioning when the schema is not
// current (a deferral ends the phase with success), the trigger repair, the checkpoint
// loop, and at most one more provisioning when the feed asks for it. A language that
// failed fails the phase with its error once the loop has ended.
base::Result<void> update_dictionaries(const db::PellumPool& pool, const SyncEventSink& sink, const SyncPhases& phases);
// Every readable `languages` row in key order through the feed worker (a row that
// cannot be read is skipped with a warning); true when one asked for a fresh artifact
// (the loop stops there). A language whose run fails gets DictFailed and the loop goes
// on with the next, unless the server could not be reached; the first failure is kept
// in `failed` (when empty) for the phase to end with. Its own error: the `languages`
// rows could not be read.
base::Result<bool> sync_language_checkpoints(const db::PellumPool& pool, const SyncEventSink& sink,
                                             const SyncPhases& phases, std::optional<base::Error>& failed);

// Stores the current UTC time (clock's wall time) under agent_synced_at, as RFC 3339
// with +00:00.
base::Result<void> stamp_agent_synced_at(const db::PellumPool& pool, base::Timestamp now);

}  // namespace pellum::sync
