#include "pellum/srs/session.h"

#include <algorithm>
#include <utility>

#include "pellum/db/row.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace pellum::srs::session {
namespace {

using base::Result;

constexpr const char kColumns[] =
    "id, user_id, started_at, started_local_date, utc_offset_minutes, surface, budget_minutes, "
    "extended_minutes, planned_cards, queue_ids, holder, holder_seen_at, active_ms, ended_at, ended_by, "
    "updated_at, synced_at";

std::string user_filter(const UserId& user) { return user ? "user_id = ?1" : "user_id IS NULL"; }
Result<void> bind_user(sqlite::Statement& st, const UserId& user) {
  if (user) return st.bind_text(1, *user);
  return {};
}

// Every column but id, then the id: the values of the full update.
std::vector<sqlite::Value> row_values(const ReviewSessionRow& r) {
  using db::bind_value;
  return {bind_value(r.user_id),          bind_value(r.started_at),       bind_value(r.started_local_date),
          bind_value(r.utc_offset_minutes), bind_value(r.surface),        bind_value(r.budget_minutes),
          bind_value(r.extended_minutes), bind_value(r.planned_cards),    bind_value(r.queue_ids),
          bind_value(r.holder),           bind_value(r.holder_seen_at),   bind_value(r.active_ms),
          bind_value(r.ended_at),         bind_value(r.ended_by),         bind_value(r.updated_at),
          bind_value(r.synced_at),        bind_value(r.id)};
}

Result<std::vector<ReviewSessionRow>> read_rows(sqlite::Statement& st) {
  return db::load_all(st, ReviewSessionRow::decode);
}

Result<void> insert_review_session(sqlite::Connection& conn, const ReviewSessionRow& r) {
  auto values = row_values(r);
  std::rotate(values.rbegin(), values.rbegin() + 1, values.rend());  // id first
  TRY(conn.execute(std::string("INSERT INTO review_sessions (") + kColumns +
                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                   values));
  return {};
}

Result<ReviewSessionRow> load_by_id(sqlite::Connection& conn, std::string_view id) {
  auto st = TRY(conn.prepare_cached(std::string("SELECT ") + kColumns + " FROM review_sessions WHERE id = ?1 LIMIT 1"));
  TRY(st.bind_text(1, id));
  return db::load_one(st, ReviewSessionRow::decode);
}

Result<ReviewSessionRow> save_review_session(sqlite::Connection& conn, const ReviewSessionRow& r) {
  const int64_t changed = TRY(conn.execute(
      "UPDATE review_sessions SET user_id = ?1, started_at = ?2, started_local_date = ?3, utc_offset_minutes = ?4, "
      "surface = ?5, budget_minutes = ?6, extended_minutes = ?7, planned_cards = ?8, queue_ids = ?9, holder = ?10, "
      "holder_seen_at = ?11, active_ms = ?12, ended_at = ?13, ended_by = ?14, updated_at = ?15, synced_at = ?16 "
      "WHERE id = ?17",
      row_values(r)));
  if (changed == 0) return std::unexpected(db::not_found_error());
  return load_by_id(conn, r.id);
}

bool reopenable(const std::optional<ReviewSessionEndedBy>& ended_by) {
  return ended_by && (*ended_by == ReviewSessionEndedBy::timer || *ended_by == ReviewSessionEndedBy::drained);
}

}  // namespace

ReviewSessionRow new_session_row(const ReviewSessionStart& s, const UserId& user, base::Timestamp now) {
  ReviewSessionRow r;
  r.id = s.id;
  r.user_id = user;
  r.started_at = s.started_at;
  r.started_local_date = s.started_local_date;
  r.utc_offset_minutes = s.utc_offset_minutes;
  r.surface = s.surface;
  r.budget_minutes = s.budget_minutes;
  r.planned_cards = s.planned_cards;
  r.queue_ids = s.queue_ids;
  r.holder = s.holder;
  if (s.holder) r.holder_seen_at = now;
  r.updated_at = s.updated_at;
  return r;
}

Result<std::vector<ReviewSessionRow>> open_sessions_query(sqlite::Connection& conn, const UserId& user) {
  auto st = TRY(conn.prepare_cached(std::string("SELECT ") + kColumns + " FROM review_sessions WHERE " +
                                    user_filter(user) + " AND ended_at IS NULL ORDER BY started_at DESC"));
  TRY(bind_user(st, user));
  return read_rows(st);
}

Result<void> end_superseded_session(sqlite::Connection& conn, const ReviewSessionRow& row,
                                    ReviewSessionEndedBy ended_by, base::Timestamp now) {
  TRY(conn.execute("UPDATE review_sessions SET ended_at = ?1, ended_by = ?2 WHERE id = ?3",
                   {db::bind_value(now), db::bind_value(ended_by), row.id}));
  return {};
}

Result<void> start_review_session_tx(sqlite::Connection& conn, const UserId& user, const ReviewSessionRow& row,
                                     base::Timestamp now) {
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> Result<void> {
        for (const auto& open : TRY(open_sessions_query(c, user))) {
          if (open.id != row.id) TRY(end_superseded_session(c, open, ReviewSessionEndedBy::superseded, now));
        }
        return insert_review_session(c, row);
      },
      sqlite::TxMode::Immediate);
}

Result<std::vector<SessionReviewRow>> load_session_reviews(sqlite::Connection& conn, std::string_view id) {
  auto st = TRY(conn.prepare_cached(
      "SELECT card_id, rating, reviewed_at, synced_at FROM reviews WHERE session_id = ?1 ORDER BY reviewed_at, id"));
  TRY(st.bind_text(1, id));
  return db::load_all(st, SessionReviewRow::decode);
}

Result<ReviewSessionUpdate> update_review_session_query(sqlite::Connection& conn, const UserId& user,
                                                        std::string_view id, const ReviewSessionPatch& patch,
                                                        base::Timestamp now) {
  bool had_unsynced = false;
  auto patched = sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> Result<ReviewSessionRow> {
        auto st = TRY(c.prepare_cached(std::string("SELECT ") + kColumns + " FROM review_sessions WHERE " +
                                       user_filter(user) + " AND id = ?2 LIMIT 1"));
        TRY(bind_user(st, user));
        TRY(st.bind_text(2, id));
        ReviewSessionRow row = TRY(db::load_one(st, ReviewSessionRow::decode));
        had_unsynced = !row.synced_at.has_value();

        if (patch.holder) {
          row.holder = patch.holder;
          row.holder_seen_at = now;
        }
        if (patch.active_ms) row.active_ms = std::max(row.active_ms, *patch.active_ms);
        if (patch.extended_minutes) {
          const int32_t before = row.extended_minutes;
          row.extended_minutes = *patch.extended_minutes;
          // A raised extension reopens a session that ran out of time or cards, unless
          // it has expired meanwhile.
          if (*patch.extended_minutes > before && reopenable(row.ended_by) && row.ended_at) {
            const auto tally = tally_reviews(TRY(load_session_reviews(c, row.id)));
            const auto last = last_activity_at(row.started_at, row.holder_seen_at, tally.last_reviewed_at);
            if (!session_expired(last, row.started_local_date, row.utc_offset_minutes, now, std::nullopt)) {
              row.ended_at.reset();
              row.ended_by.reset();
            }
          }
        }
        if (patch.ended_by) {
          row.ended_at = now;
          row.ended_by = patch.ended_by;
        }
        row.updated_at = patch.updated_at;
        row.synced_at.reset();
        return save_review_session(c, row);
      },
      sqlite::TxMode::Immediate);
  if (!patched) return std::unexpected(std::move(patched).error());
  ReviewSessionRow stored = std::move(*patched);
  ReviewSessionView view = TRY(session_view(conn, stored, now, std::nullopt));
  return ReviewSessionUpdate{std::move(view), std::move(stored), had_unsynced};
}

ReviewSessionView session_view_fields(ReviewSessionRow row, const SessionReviewTally& tally,
                                      base::Timestamp last_activity, bool expired) {
  ReviewSessionView v;
  v.row = std::move(row);
  v.answered = tally.answered;
  v.correct = tally.correct;
  if (tally.answered > 0) v.accuracy = static_cast<double>(tally.correct) / static_cast<double>(tally.answered);
  v.streak = tally.streak;
  v.best_streak = tally.best_streak;
  v.graded_card_ids = tally.graded_card_ids;
  v.last_activity_at = last_activity;
  v.expired = expired;
  return v;
}

Result<ReviewSessionView> session_view(sqlite::Connection& conn, ReviewSessionRow row, base::Timestamp now,
                                       std::optional<base::Date> reader_local_date) {
  const auto tally = tally_reviews(TRY(load_session_reviews(conn, row.id)));
  const auto last = last_activity_at(row.started_at, row.holder_seen_at, tally.last_reviewed_at);
  const bool expired = session_expired(last, row.started_local_date, row.utc_offset_minutes, now, reader_local_date);
  return session_view_fields(std::move(row), tally, last, expired);
}

Result<std::optional<ReviewSessionView>> open_session_for_date(sqlite::Connection& conn, const UserId& user,
                                                                base::Timestamp now, base::Date reader_local_date) {
  auto open = TRY(open_sessions_query(conn, user));
  if (!open.empty()) {
    return std::optional<ReviewSessionView>(TRY(session_view(conn, std::move(open.front()), now, reader_local_date)));
  }
  return latest_session_for_date(conn, user, now, reader_local_date);
}

Result<std::optional<ReviewSessionView>> latest_session_for_date(sqlite::Connection& conn, const UserId& user,
                                                                  base::Timestamp now, base::Date reader_local_date) {
  auto st = TRY(conn.prepare_cached(std::string("SELECT ") + kColumns + " FROM review_sessions WHERE " +
                                    user_filter(user) + " AND ended_by IN (?2, ?3) ORDER BY ended_at DESC LIMIT 1"));
  TRY(bind_user(st, user));
  TRY(st.bind(2, db::bind_value(ReviewSessionEndedBy::timer)));
  TRY(st.bind(3, db::bind_value(ReviewSessionEndedBy::drained)));
  auto row = TRY(db::load_optional(st, ReviewSessionRow::decode));
  if (!row) return std::optional<ReviewSessionView>();
  auto view = TRY(session_view(conn, std::move(*row), now, reader_local_date));
  if (view.expired) return std::optional<ReviewSessionView>();
  return std::optional<ReviewSessionView>(std::move(view));
}

Result<ReviewSessionRow> session_holder_update(sqlite::Connection& conn, ReviewSessionRow row,
                                               const std::optional<std::string>& holder) {
  if (row.holder == holder) return row;
  TRY(conn.execute("UPDATE review_sessions SET holder = ?1 WHERE id = ?2", {db::bind_value(holder), row.id}));
  row.holder = holder;
  return row;
}

}  // namespace pellum::srs::session
