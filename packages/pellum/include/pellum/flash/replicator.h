// The card phase of a sync pass (replicate_flashcards), the GUI's immediate pushes after
// local edits, and card sync as the card and session code meets it
// (models::CardSyncPushes, srs::session::SessionSync). Log target:
// pellum::flash::replicator.
//
// Each immediate push reads the stored account afresh; without one it succeeds at
// once, sending and logging nothing. A failed request is logged here at error and
// returned; the row stays unsynced for the next sync pass. The callers start them
// detached and drop their results.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/models/card.h"
#include "pellum/srs/session.h"
#include "pellum/sync_events.h"

namespace pellum::flash::replicator {

inline constexpr const char kLogTarget[] = "pellum::flash::replicator";

// The card phase for the stored account, on the caller's thread, in this order: card
// push, card pull (then the card cursor; "cards synced"; CardsPulled to `progress`),
// review push, review pull (then its cursor), session push, session pull (then its
// cursor), FSRS parameters. The account is read once, so every step uses the token and
// the cursors as they were at the start; a pull that received nothing leaves its cursor
// alone, and a pull cut by its feed's bounds (its page cap, pages without records) has
// the cursor of what it applied written before its error ends the phase. This is the
// only writer of the three cursors. The first error ends the phase
// and is returned unchanged (what earlier steps wrote stays); no account: success
// without a request ("no account for card sync"). CardsStarted and CardsCompleted are
// the caller's to send.
base::Result<void> replicate_flashcards(const db::PellumPool& pool, const sync::SyncEventSink& progress);

// POST of a new card; then marked synced as push_updated_card does.
base::Result<void> push_created_card(const db::PellumPool& pool, const db::CardRow& card);

// PUT of the card; on success marks the row synced with the answer's updated_at, only
// while the row still has the pushed updated_at and deleted_at (a later edit or a
// delete made meanwhile stays unsynced).
base::Result<void> push_updated_card(const db::PellumPool& pool, const db::CardRow& card);
// DELETE of the card (404 counts as accepted), then the local row is removed for good.
// A refused delete leaves the soft-deleted row unsynced.
base::Result<void> push_deleted_card(const db::PellumPool& pool, const std::string& id);
// The session push for the stored account's token; its result unchanged.
base::Result<void> push_sessions_for_account(const db::PellumPool& pool);
// The task a grading starts (detached, after its transaction committed): the session
// push, then the graded card's update push, then the review push for the stored
// account. A failed step does not stop the later ones; every result is dropped.
void sync_card_changes_task(const db::PellumPool& pool, const db::CardRow& card);

// The three card pushes for DetachedCardPushes.
models::CardSyncPushes card_sync_pushes();

// The session services of card sync: the merge and the push above.
class CardSyncSessions final : public srs::session::SessionSync {
 public:
  base::Result<db::ReviewSessionRow> absorb_review_session(const db::PellumPool& pool,
                                                           const vantrel::records::ReviewSession& server,
                                                           const std::optional<std::string>& user) override;
  base::Result<void> push_sessions_for_account(const db::PellumPool& pool) override;
};

}  // namespace pellum::flash::replicator
