/*
 * Starts, patches, reads and reconciles the review sessions kept in the local SQLite database.
 * Starting a session ends the other open ones, and a patch reads, merges and saves one row; both
 * run in an immediate transaction. Starts, patches and local ends leave the row without a sync
 * mark, which is how a later push finds it. Views are computed on reading: the reviews are
 * tallied, the last activity is derived from them, and expiry follows from that. The overloads
 * that take a pool look up the current user and a connection, then hand over to the ones that work
 * on a connection.
 */
#include "pellum/srs/session.h"

#include <algorithm>
#include <utility>

#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace pellum::srs::session {
namespace {

using base::Result;

// A session closed by the user or superseded by another one stays closed. An open session has no
// ended_by and gives false too.
bool reopenable(const std::optional<ReviewSessionEndedBy>& ended_by) {
  return ended_by && (*ended_by == ReviewSessionEndedBy::timer || *ended_by == ReviewSessionEndedBy::drained);
}

// The view of a row whose reviews the caller has already tallied.
ReviewSessionView view_from_tally(const ReviewSessionRow& row, const SessionReviewTally& tally, base::Timestamp now,
                                  std::optional<base::Date> reader_local_date) {
  // The same value feeds the expiry check and the view, so the flag and the time shown with it
  // cannot disagree.
  const auto last = last_activity_at(row.started_at, row.holder_seen_at, tally.last_reviewed_at);
  const bool expired = session_expired(last, row.started_local_date, row.utc_offset_minutes, now, reader_local_date);
  return session_view_fields(row, tally, last, expired);
}

}  // namespace

// Keeps order and duplicates: a card graded twice stays in the list twice.
std::vector<std::string> uuid_list_to_strings(std::span<const base::Uuid> ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

ReviewSessionRow new_session_row(const ReviewSessionStart& s, const UserId& user, base::Timestamp now) {
  ReviewSessionRow r;
  r.id = s.id.to_string();
  r.user_id = user;
  r.started_at = s.started_at;
  r.started_local_date = s.started_local_date;
  r.utc_offset_minutes = s.utc_offset_minutes;
  r.surface = s.surface;
  r.budget_minutes = s.budget_minutes;
  r.planned_cards = s.planned_cards;
  r.queue_ids = uuid_list_to_strings(s.queue_ids);
  r.holder = s.holder;
  // Without a holder there is no sighting to record, and holder_seen_at keeps its default. The end
  // fields and synced_at are not set here either, so the row starts out open and unsynced.
  if (s.holder) r.holder_seen_at = now;
  r.updated_at = s.updated_at;
  return r;
}

Result<std::vector<ReviewSessionRow>> open_sessions_query(sqlite::Connection& conn, const UserId& user) {
  return db::fetch_all(conn, db::statements::open_review_sessions(user), ReviewSessionRow::decode);
}

// The end is a local change like any other: a new updated_at and no sync mark, so the
// session push sends it and the server and the other devices see the session end too.
Result<void> end_superseded_session(sqlite::Connection& conn, const ReviewSessionRow& row,
                                    ReviewSessionEndedBy ended_by, base::Timestamp now) {
  // Only the stored row changes. The caller's row is const and still looks open afterwards.
  TRY(db::sql::execute(
      conn, db::statements::end_review_session(
                {.id = row.id, .ended_at = now, .ended_by = ended_by, .updated_at = now, .synced_at = std::nullopt})));
  return {};
}

Result<void> start_review_session_tx(sqlite::Connection& conn, const UserId& user, const ReviewSessionRow& row,
                                     base::Timestamp now) {
  // Immediate mode takes SQLite's write lock before the first read. Without it another connection
  // could open a session between listing the open ones and inserting this one, and two would stay
  // open.
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> Result<void> {
        for (const auto& open : TRY(open_sessions_query(c, user))) {
          // A row with the same id is not ended, so a session never supersedes itself.
          if (open.id != row.id) TRY(end_superseded_session(c, open, ReviewSessionEndedBy::superseded, now));
        }
        TRY(db::sql::execute(c, db::statements::insert_review_session(row)));
        return Result<void>{};
      },
      sqlite::TxMode::Immediate);
}

Result<ReviewSessionView> start_review_session(const db::PellumPool& pool, const ReviewSessionStart& start,
                                               base::Timestamp now) {
  const UserId user = TRY(db::current_user_id(pool));
  const ReviewSessionRow row = new_session_row(start, user, now);
  auto conn = TRY(pool.get());
  TRY(start_review_session_tx(*conn, user, row, now));
  // The view is built from the row in memory, and just its reviews are read from the database. No
  // reader date is passed, as the caller gives none.
  return session_view(*conn, row, now, std::nullopt);
}

Result<ReviewSessionUpdate> update_review_session_query(sqlite::Connection& conn, const UserId& user,
                                                        std::string_view id, const ReviewSessionPatch& patch,
                                                        base::Timestamp now) {
  // Tells the push whether the server already lacked something before this patch. In that case
  // sending the patch alone would not be enough.
  bool had_unsynced = false;
  std::optional<SessionReviewTally> tally;  // read at most once, by a reopen or by the view
  auto patched = sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> Result<ReviewSessionRow> {
        ReviewSessionRow row = TRY(
            db::fetch_one(c, db::statements::owned_review_session(user, std::string(id)), ReviewSessionRow::decode));
        // Has to be read before synced_at is reset below; afterwards every row would look
        // unsynced.
        had_unsynced = !row.synced_at.has_value();

        // Comes before the extension is handled, so a patch that also names a holder counts as
        // activity now when expiry is judged.
        if (patch.holder) {
          row.holder = patch.holder;
          row.holder_seen_at = now;
        }
        // Active time never goes down. With 5000 stored, a late patch carrying 4200 leaves 5000.
        if (patch.active_ms) row.active_ms = std::max(row.active_ms, *patch.active_ms);
        if (patch.extended_minutes) {
          const int32_t before = row.extended_minutes;
          // The new value replaces the old one even when it is lower, but only a rise can reopen:
          // going from 5 to 10 may, from 10 to 10 or to 5 may not.
          row.extended_minutes = *patch.extended_minutes;
          // A raised extension reopens a session that ran out of time or cards, unless
          // it has expired meanwhile.
          if (*patch.extended_minutes > before && reopenable(row.ended_by) && row.ended_at) {
            // Read through the transaction's connection, so the expiry check and the row belong to
            // the same state. The tally is kept for the view even if the session turns out to be
            // expired.
            tally = tally_reviews(TRY(db::load_session_reviews(c, row.id)));
            const auto last = last_activity_at(row.started_at, row.holder_seen_at, tally->last_reviewed_at);
            if (!session_expired(last, row.started_local_date, row.utc_offset_minutes, now, std::nullopt)) {
              row.ended_at.reset();
              row.ended_by.reset();
            }
          }
        }
        // Runs after a possible reopening, so a patch that both extends and ends leaves the
        // session ended. The end time is now, whereas updated_at below comes from the patch.
        if (patch.ended_by) {
          row.ended_at = now;
          row.ended_by = patch.ended_by;
        }
        row.updated_at = patch.updated_at;
        // The row now differs from what the server has, so the mark must go or a later push would
        // pass it over.
        row.synced_at.reset();
        return db::save_review_session(c, row);
      },
      sqlite::TxMode::Immediate);
  if (!patched) return std::unexpected(std::move(patched).error());
  ReviewSessionRow stored = std::move(*patched);
  // Reached without a tally unless the extension branch has loaded one.
  if (!tally) tally = tally_reviews(TRY(db::load_session_reviews(conn, stored.id)));
  ReviewSessionView view = view_from_tally(stored, *tally, now, std::nullopt);
  return ReviewSessionUpdate{.view = std::move(view), .row = std::move(stored), .had_unsynced_changes = had_unsynced};
}

Result<ReviewSessionUpdate> update_review_session_query(const db::PellumPool& pool, std::string_view id,
                                                        const ReviewSessionPatch& patch, base::Timestamp now) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return update_review_session_query(*conn, user, id, patch, now);
}

// Takes the last activity and the expiry from the caller, because a view of the server's session
// derives them differently from a purely local one.
ReviewSessionView session_view_fields(const ReviewSessionRow& row, const SessionReviewTally& tally,
                                      base::Timestamp last_activity, bool expired) {
  ReviewSessionView v;
  v.id = row.id;
  v.started_at = row.started_at;
  v.started_local_date = row.started_local_date;
  v.utc_offset_minutes = row.utc_offset_minutes;
  v.surface = row.surface;
  v.budget_minutes = row.budget_minutes;
  v.extended_minutes = row.extended_minutes;
  v.planned_cards = row.planned_cards;
  v.queue_ids = row.queue_ids;
  v.holder = row.holder;
  v.holder_seen_at = row.holder_seen_at;
  v.active_ms = row.active_ms;
  v.ended_at = row.ended_at;
  v.ended_by = row.ended_by;
  v.updated_at = row.updated_at;
  v.answered = tally.answered;
  v.correct = tally.correct;
  // With no answers the accuracy keeps its default, which avoids dividing zero by zero. Two
  // correct out of three give about 0.67.
  if (tally.answered > 0) v.accuracy = static_cast<double>(tally.correct) / static_cast<double>(tally.answered);
  v.streak = tally.streak;
  v.best_streak = tally.best_streak;
  v.graded_card_ids = tally.graded_card_ids;
  v.last_activity_at = last_activity;
  v.expired = expired;
  return v;
}

Result<ReviewSessionView> session_view(sqlite::Connection& conn, const ReviewSessionRow& row, base::Timestamp now,
                                       std::optional<base::Date> reader_local_date) {
  const auto tally = tally_reviews(TRY(db::load_session_reviews(conn, row.id)));
  return view_from_tally(row, tally, now, reader_local_date);
}

Result<std::optional<ReviewSessionView>> open_session_for_date(sqlite::Connection& conn, const UserId& user,
                                                               base::Timestamp now, base::Date reader_local_date) {
  auto open = TRY(open_sessions_query(conn, user));
  if (!open.empty()) {
    // An open session is returned even when it has expired, with the flag set in the view. The
    // fallback below gives nothing for an expired one.
    return std::optional<ReviewSessionView>(TRY(session_view(conn, open.front(), now, reader_local_date)));
  }
  return latest_session_for_date(conn, user, now, reader_local_date);
}

// Takes the date before the time, the reverse of the overload that works on a connection.
Result<std::optional<ReviewSessionView>> open_session_for_date(const db::PellumPool& pool, base::Date reader_local_date,
                                                               base::Timestamp now) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return open_session_for_date(*conn, user, now, reader_local_date);
}

Result<std::optional<ReviewSessionView>> latest_session_for_date(sqlite::Connection& conn, const UserId& user,
                                                                 base::Timestamp now, base::Date reader_local_date) {
  auto row = TRY(db::fetch_optional(conn, db::statements::latest_reopenable_session(user), ReviewSessionRow::decode));
  if (!row) return std::optional<ReviewSessionView>();
  auto view = TRY(session_view(conn, *row, now, reader_local_date));
  // An ended session past its expiry could not be reopened by an extension, so it is not offered.
  if (view.expired) return std::optional<ReviewSessionView>();
  return std::optional<ReviewSessionView>(std::move(view));
}

Result<std::optional<ReviewSessionView>> get_review_session_query(
    const db::PellumPool& pool, SessionSync& sync, const UserId& user,
    const std::optional<vantrel::records::ReviewSession>& server_copy, base::Timestamp now,
    base::Date reader_local_date) {
  // The server's session is its absorbed local row, while that row is open.
  std::optional<ReviewSessionRow> server;
  // Absorbing comes before the open rows are read, so that the query sees the server's state. This
  // function takes its own connection only afterwards and holds none during the absorb.
  if (server_copy) {
    ReviewSessionRow absorbed = TRY(sync.absorb_review_session(pool, *server_copy, user));
    // If the absorbed row has ended, server stays empty and the local sessions are judged as if
    // the server had none.
    if (!absorbed.ended_at) server = std::move(absorbed);
  }

  auto conn = TRY(pool.get());
  std::vector<ReviewSessionRow> local;
  for (auto& row : TRY(open_sessions_query(*conn, user))) {
    // The absorbed row is itself among the open rows. Left in, it would compete with itself.
    if (!server || row.id != server->id) local.push_back(std::move(row));
  }

  std::vector<OpenSessionKey> keys;
  keys.reserve(local.size());
  // Keys and local rows share their indices, so the index that comes back can be used on local
  // directly.
  for (const auto& row : local) keys.push_back({!row.synced_at.has_value(), row.started_at});
  const auto kept_local =
      kept_local_session(keys, server ? std::optional<base::Timestamp>(server->started_at) : std::nullopt);
  // Stays empty when neither side has a session worth keeping.
  std::optional<std::string> kept_id;
  if (kept_local) {
    kept_id = local[*kept_local].id;
  } else if (server) {
    kept_id = server->id;
  }

  for (const auto& row : local) {
    // An empty optional is unequal to every string, so with nothing kept all local sessions end
    // here.
    if (row.id != kept_id) TRY(end_superseded_session(*conn, row, ReviewSessionEndedBy::superseded, now));
  }
  if (server && server->id != kept_id) {
    TRY(end_superseded_session(*conn, *server, ReviewSessionEndedBy::superseded, now));
  }

  if (kept_local) {
    return std::optional<ReviewSessionView>(TRY(session_view(*conn, local[*kept_local], now, reader_local_date)));
  }
  if (!server) return std::optional<ReviewSessionView>();

  // The server's tally, then this device's reviews it has not seen yet.
  SessionReviewTally tally;
  tally.answered = server_copy->answered;
  tally.correct = server_copy->correct;
  tally.streak = server_copy->streak;
  tally.best_streak = server_copy->best_streak;
  tally.graded_card_ids = uuid_list_to_strings(server_copy->graded_card_ids);
  for (const auto& review : TRY(db::load_session_reviews(*conn, server->id))) {
    // A review with a sync mark is already in the server's numbers and would count twice. With two
    // answered on the server and one unsynced review here, the total is three.
    if (!review.synced_at) fold_review(tally, review);
  }
  // The server's last activity stands in for the start time; an unsynced review or a later
  // sighting of the holder can move it forward.
  const auto last = last_activity_at(server_copy->last_activity_at, server->holder_seen_at, tally.last_reviewed_at);
  // The server does not know the reader's date, so a reader already on a later day expires the
  // session even if the server has not.
  const bool expired = server_copy->expired || reader_local_date > server->started_local_date;
  return std::optional<ReviewSessionView>(session_view_fields(*server, tally, last, expired));
}

Result<ReviewSessionRow> session_holder_update(sqlite::Connection& conn, ReviewSessionRow row,
                                               const std::optional<std::string>& holder) {
  // Two empty holders are equal as well. Nothing is written when the holder is unchanged.
  if (row.holder == holder) return row;
  TRY(db::sql::execute(conn, db::statements::session_holder_update(row.id, holder)));
  row.holder = holder;
  return row;
}

}  // namespace pellum::srs::session
