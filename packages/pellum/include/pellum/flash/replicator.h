// The GUI's immediate pushes after local edits, and card sync as the card and session
// code meets it (models::CardSyncPushes, srs::session::SessionSync). Each push reads the
// stored account afresh; without one it succeeds at once, sending and logging nothing.
// A failed request is logged here at error and returned; the row stays unsynced for the
// next sync pass. Log target: pellum::flash::replicator.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/models/card.h"
#include "pellum/srs/session.h"

namespace pellum::flash::replicator {

inline constexpr const char kLogTarget[] = "pellum::flash::replicator";

// PUT of the card; on success marks the row synced with the answer's updated_at, only
// while the row still has the pushed updated_at and deleted_at (a later edit or a
// delete made meanwhile stays unsynced).
base::Result<void> push_updated_card(const db::PellumPool& pool, const db::CardRow& card);
// DELETE of the card (404 counts as accepted), then the local row is removed for good.
// A refused delete leaves the soft-deleted row unsynced.
base::Result<void> push_deleted_card(const db::PellumPool& pool, const std::string& id);
// The session push for the stored account's token; its result unchanged.
base::Result<void> push_sessions_for_account(const db::PellumPool& pool);

// The two card pushes for DetachedCardPushes.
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
