#include "pellum/flash/replicator.h"

#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/db/wire.h"
#include "pellum/flash/push_worker.h"
#include "pellum/flash/session_push_worker.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::replicator {

using base::Result;

Result<void> push_updated_card(const db::PellumPool& pool, const db::CardRow& card) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  auto sent = [&]() -> Result<vantrel::records::Card> {
    auto wire = db::card_to_wire(card);
    if (!wire) return base::fail(base::ErrorKind::InvalidArgument, "card {} cannot be sent as it is stored", card.id);
    return vantrel::api::update_remote_card(account->token, wire->id, *wire);
  }();
  if (!sent) {
    base::log::error(kLogTarget, "sync update failed: {}", sent.error().message());
    return std::unexpected(std::move(sent).error());
  }
  TRY(db::mark_card_synced(pool, card, sent->updated_at));
  base::log::debug(kLogTarget, "card update synced {}", card.id);
  return {};
}

Result<void> push_deleted_card(const db::PellumPool& pool, const std::string& id) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  if (auto sent = vantrel::api::delete_remote_card(account->token, id); !sent) {
    base::log::error(kLogTarget, "sync delete failed: {}", sent.error().message());
    return sent;
  }
  TRY(push_worker::hard_delete_card(pool, id));
  base::log::debug(kLogTarget, "card delete synced {}", id);
  return {};
}

Result<void> push_sessions_for_account(const db::PellumPool& pool) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  return session_push_worker::push_sessions(pool, account->token, account->user_id);
}

models::CardSyncPushes card_sync_pushes() {
  return {.push_updated_card = &push_updated_card, .push_deleted_card = &push_deleted_card};
}

Result<db::ReviewSessionRow> CardSyncSessions::absorb_review_session(const db::PellumPool& pool,
                                                                    const vantrel::records::ReviewSession& server,
                                                                    const std::optional<std::string>& user) {
  return session_push_worker::absorb_review_session(pool, server, user);
}

Result<void> CardSyncSessions::push_sessions_for_account(const db::PellumPool& pool) {
  return replicator::push_sessions_for_account(pool);
}

}  // namespace pellum::flash::replicator
