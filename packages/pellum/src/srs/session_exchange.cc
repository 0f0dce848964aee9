/*
 * Connects the locally stored review sessions with the server. Reading asks the server for its
 * open session and reconciles it with the local rows; a guest or a failed request gets the local
 * answer instead. Pushes send either one patch or all pending sessions, and their failures do not
 * reach the caller. A heartbeat first pushes what is pending, then reports whether this holder
 * still has the session. The spawn functions run the pushes on an executor.
 */
#include "pellum/srs/session_exchange.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "pellum/db/operations.h"
#include "vantrel/api/endpoints.h"

namespace pellum::srs::session {
namespace {

using base::Result;
namespace api = vantrel::api;
namespace rec = vantrel::records;

Result<ReviewSessionSync> local_answer(const db::PellumPool& pool, base::Date reader_local_date, base::Timestamp now) {
  // No feed heads are known on this path, so no sync is reported as due.
  return ReviewSessionSync{TRY(open_session_for_date(pool, reader_local_date, now)), false};
}

// The body of a patch push: only what the patch changed, and the stored end time
// when it ended the session.
rec::ReviewSessionParams patch_params(const ReviewSessionPatch& patch, const ReviewSessionRow& stored) {
  rec::ReviewSessionParams p;
  p.active_ms = patch.active_ms;
  p.holder = patch.holder;
  p.extended_minutes = patch.extended_minutes;
  if (patch.ended_by) {
    p.ended_by = patch.ended_by;
    // The patch has no end time of its own; the update wrote one into the stored row, and both
    // sides must agree on it.
    p.ended_at = stored.ended_at;
  }
  p.updated_at = patch.updated_at;
  return p;
}

// The order of the checks matters: an ended session reports Ended even if the same holder still
// has it. An answer without a holder counts as held, since nobody else has taken the session.
HeartbeatOutcome outcome_of(const rec::ReviewSession& answer, const std::string& holder) {
  if (answer.ended_at) return {HeartbeatOutcome::Ended{}};
  if (!answer.holder || *answer.holder == holder) return {HeartbeatOutcome::Held{}};
  return {HeartbeatOutcome::TakenOver{*answer.holder}};
}

}  // namespace

Result<ReviewSessionSync> sync_review_session(const db::PellumPool& pool, SessionSync& sync,
                                              base::Date reader_local_date, base::Timestamp now) {
  const auto account = TRY(db::load_account(pool));
  if (!account) return local_answer(pool, reader_local_date, now);

  auto answer = api::fetch_open_review_session(account->token);
  // A failed request is not an error for the caller, who still gets a session to show. Database
  // errors are returned.
  if (!answer) {
    base::log::warn(kLogTarget, "open review session: {}; reading the local row", answer.error().chain());
    return local_answer(pool, reader_local_date, now);
  }

  const db::FeedHeadTimes heads{
      .cards = answer->feeds.cards, .review_sessions = answer->feeds.review_sessions, .reviews = answer->feeds.reviews};
  const bool sync_due = TRY(db::is_sync_due(pool, *account, heads));
  const UserId user = account->user_id;
  auto view = TRY(get_review_session_query(pool, sync, user, answer->session, now, reader_local_date));
  // No session is open on either side, so one that ended but could still be extended is looked
  // for.
  if (!view) {
    auto conn = TRY(pool.get());
    view = TRY(latest_session_for_date(*conn, user, now, reader_local_date));
  }
  return ReviewSessionSync{std::move(view), sync_due};
}

void push_after_start(const db::PellumPool& pool, SessionSync& sync) { (void)sync.push_sessions_for_account(pool); }

void push_review_session(const db::PellumPool& pool, SessionSync& sync, const ReviewSessionPatch& patch,
                         const ReviewSessionRow& stored, bool had_unsynced_changes) {
  // The server may never have seen this session or an earlier change to it. A body with just the
  // patched fields would leave that gap, so the pending sessions are pushed instead.
  if (had_unsynced_changes) {
    (void)sync.push_sessions_for_account(pool);
    return;
  }
  auto account = db::load_account(pool);
  // A load error and a guest without an account both stop here silently; the change stays stored
  // locally.
  if (!account || !*account) return;

  auto answer = api::put_review_session((*account)->token, stored.id, patch_params(patch, stored));
  if (!answer) {
    base::log::warn(kLogTarget, "review session update push: {}", answer.error().chain());
    return;
  }
  // Storing the answer puts the sync mark back that the patch removed.
  auto absorbed = sync.absorb_review_session(pool, *answer, (*account)->user_id);
  if (!absorbed) base::log::error(kLogTarget, "review session update absorb: {}", absorbed.error().chain());
}

Result<HeartbeatOutcome> review_session_heartbeat(const db::PellumPool& pool, SessionSync& sync,
                                                  std::string_view session_id, const std::string& holder,
                                                  int64_t active_ms) {
  const auto account = TRY(db::load_account(pool));
  if (!account) return HeartbeatOutcome{HeartbeatOutcome::Offline{}};

  // The server must know a session started or patched offline before it is beaten.
  (void)sync.push_sessions_for_account(pool);

  auto answer = api::post_review_session_heartbeat(account->token, session_id,
                                                   rec::ReviewSessionHeartbeatParams{active_ms, holder});
  if (!answer) {
    base::log::warn(kLogTarget, "review session heartbeat: {}", answer.error().chain());
    // A lost connection is an ordinary outcome, not an error. It says nothing about who holds the
    // session.
    return HeartbeatOutcome{HeartbeatOutcome::Offline{}};
  }
  ReviewSessionRow absorbed = TRY(sync.absorb_review_session(pool, *answer, account->user_id));
  {
    auto conn = TRY(pool.get());
    // Writes the holder from the answer even where the absorbed row still names another one.
    TRY(session_holder_update(*conn, std::move(absorbed), answer->holder));
  }
  return outcome_of(*answer, holder);
}

std::string_view outcome_log_name(const HeartbeatOutcome& outcome) {
  using H = HeartbeatOutcome;
  if (std::holds_alternative<H::Held>(outcome.outcome)) return "held";
  if (std::holds_alternative<H::TakenOver>(outcome.outcome)) return "taken over";
  if (std::holds_alternative<H::Ended>(outcome.outcome)) return "ended";
  return "offline";
}

void spawn_push_after_start(base::Executor& executor, db::PellumPool pool, std::shared_ptr<SessionSync> sync) {
  // Everything is captured by value, and the shared pointer keeps sync alive until the task has
  // run.
  executor.post([pool = std::move(pool), sync = std::move(sync)] { push_after_start(pool, *sync); });
}

void spawn_push_review_session(base::Executor& executor, db::PellumPool pool, std::shared_ptr<SessionSync> sync,
                               ReviewSessionUpdate update, ReviewSessionPatch patch) {
  executor.post([pool = std::move(pool), sync = std::move(sync), update = std::move(update), patch = std::move(patch)] {
    push_review_session(pool, *sync, patch, update.row, update.had_unsynced_changes);
  });
}

}  // namespace pellum::srs::session
