/*
 * Runs the full sync of an account and pushes single changes outside it. The full run takes cards,
 * reviews, review sessions and FSRS parameters in turn and stops at the first phase that returns
 * an error; the first three push local rows before they pull and then store the pull's cursor. The
 * single pushes load the account themselves and succeed without sending when there is none. The
 * functions at the end offer these pushes to other code as a table of function pointers and
 * through CardSyncSessions.
 */
#include "pellum/flash/replicator.h"

#include "base/log.h"
#include "flash/feed_pages.h"
#include "pellum/db/operations.h"
#include "pellum/db/wire.h"
#include "pellum/flash/fsrs_parameters.h"
#include "pellum/flash/pull_worker.h"
#include "pellum/flash/push_worker.h"
#include "pellum/flash/review_pull_worker.h"
#include "pellum/flash/review_push_worker.h"
#include "pellum/flash/session_pull_worker.h"
#include "pellum/flash/session_push_worker.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::replicator {

using base::Result;

namespace {

// A pull's cursor written with `store`. A pull that its walk's bounds cut still has
// the cursor of what it applied written before its error ends the phase.
template <typename Store>
Result<void> keep_cursor(Result<std::optional<base::Timestamp>> pulled, Store&& store) {
  if (!pulled) {
    // When this store fails, its error is returned in place of the pull's.
    if (const CutCursor* cut = pulled.error().find<CutCursor>(); cut && cut->cursor) TRY(store(*cut->cursor));
    return base::fail(std::move(pulled).error());
  }
  // An empty cursor leaves the stored one alone: a card pull since t+105 that finds nothing newer
  // returns none, and the next run asks from t+105 again.
  if (*pulled) TRY(store(**pulled));
  return {};
}

}  // namespace

Result<void> replicate_flashcards(const db::PellumPool& pool, const sync::SyncEventSink& progress) {
  auto stored = TRY(db::load_account(pool));
  if (!stored) {
    base::log::debug(kLogTarget, "no account for card sync");
    return {};
  }
  // One snapshot serves the whole run: the token and the three pull cursors are those read here,
  // even if the stored account changes meanwhile.
  const db::AccountRow account = std::move(*stored);
  const std::string& token = account.token;

  // Fails only when the unsynced rows cannot be loaded; a card the server refuses does not keep
  // the pull from running.
  TRY(push_worker::push_cards(pool, token));
  TRY(keep_cursor(pull_worker::pull_cards(pool, token, account.synced_at),
                  [&](base::Timestamp cursor) { return db::set_cards_synced_at(pool, account, cursor); }));
  base::log::debug(kLogTarget, "cards synced");
  // Sent once the cards and their cursor are stored, so an error in a later phase does not take it
  // back. The sink may be empty.
  if (progress) progress(sync::CardsPulled{});

  TRY(review_push_worker::push_reviews(pool, token));
  TRY(keep_cursor(review_pull_worker::pull_reviews(pool, token, account.reviews_synced_at),
                  [&](base::Timestamp cursor) { return db::set_reviews_synced_at(pool, account, cursor); }));
  base::log::debug(kLogTarget, "reviews synced");

  TRY(session_push_worker::push_sessions(pool, token));
  TRY(keep_cursor(session_pull_worker::pull_review_sessions(pool, token, account.review_sessions_synced_at),
                  [&](base::Timestamp cursor) { return db::set_review_sessions_synced_at(pool, account, cursor); }));
  base::log::debug(kLogTarget, "review sessions synced");

  TRY(fsrs_parameters::sync_fsrs_parameters(pool, account));
  base::log::debug(kLogTarget, "fsrs parameters synced");
  return {};
}

namespace {

// The create and update pushes: the request, then the guarded mark. `what` names the
// push in its log lines ("create", "update").
template <typename Send>
Result<void> push_card(const db::PellumPool& pool, const db::CardRow& card, const char* what, Send&& send) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  // A card that cannot be converted fails here before any request is made.
  auto sent = [&]() -> Result<vantrel::records::Card> {
    auto wire = db::card_to_wire(card, kLogTarget);
    if (!wire) return base::fail(base::ErrorKind::InvalidArgument, "card {} cannot be sent as it is stored", card.id);
    return send(account->token, *wire);
  }();
  // Unlike the push worker's batch, which only logs, the caller also gets the error; the row is
  // left unmarked.
  if (!sent) {
    base::log::error(kLogTarget, "sync {} failed: {}", what, sent.error().message());
    return std::unexpected(std::move(sent).error());
  }
  // The mark takes the server's time but matches the version sent: a row with updated_at t,
  // answered with t+3600, gets synced_at t+3600 and keeps updated_at t. If the row was edited
  // meanwhile, it stays unsynced.
  TRY(db::mark_card_synced(pool, card, sent->updated_at));
  base::log::debug(kLogTarget, "card {} synced {}", what, card.id);
  return {};
}

}  // namespace

Result<void> push_created_card(const db::PellumPool& pool, const db::CardRow& card) {
  return push_card(pool, card, "create", [](const std::string& token, const vantrel::records::CardParamsCard& wire) {
    return vantrel::api::create_remote_card(token, wire);
  });
}

Result<void> push_updated_card(const db::PellumPool& pool, const db::CardRow& card) {
  return push_card(pool, card, "update", [](const std::string& token, const vantrel::records::CardParamsCard& wire) {
    return vantrel::api::update_remote_card(token, wire.id, wire);
  });
}

Result<void> push_deleted_card(const db::PellumPool& pool, const std::string& id) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  // On failure the local row is not touched, so a row already marked deleted and unsynced is still
  // there for push_cards to send.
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

// Errors are dropped and no step depends on the one before: the card is sent even if the sessions
// failed, and the reviews even if the card did.
void sync_card_changes_task(const db::PellumPool& pool, const db::CardRow& card) {
  (void)push_sessions_for_account(pool);
  (void)push_updated_card(pool, card);
  // The two pushes above load the account on their own, so it is read here for the reviews. The
  // check covers both a failed load and a missing account.
  auto account = db::load_account(pool);
  if (!account || !*account) return;
  (void)review_push_worker::push_reviews(pool, (*account)->token);
}

models::CardSyncPushes card_sync_pushes() {
  return {.push_created_card = &push_created_card,
          .push_updated_card = &push_updated_card,
          .push_deleted_card = &push_deleted_card};
}

Result<db::ReviewSessionRow> CardSyncSessions::absorb_review_session(const db::PellumPool& pool,
                                                                     const vantrel::records::ReviewSession& server,
                                                                     const std::optional<std::string>& user) {
  return session_push_worker::absorb_review_session(pool, server, user);
}

Result<void> CardSyncSessions::push_sessions_for_account(const db::PellumPool& pool) {
  // The qualifier is needed: the bare name would find this member first and call itself without
  // end.
  return replicator::push_sessions_for_account(pool);
}

}  // namespace pellum::flash::replicator
