#include "pellum/srs/session.h"

#include <algorithm>
#include <utility>

#include "base/json_record.h"
#include "base/time_parse.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace pellum::srs::session {
namespace {

using base::Result;

constexpr const char kColumns[] =
    "id, user_id, started_at, started_local_date, utc_offset_minutes, surface, budget_minutes, "
    "extended_minutes, planned_cards, queue_ids, holder, holder_seen_at, active_ms, ended_at, ended_by, "
    "updated_at, synced_at";

base::Error not_found() { return base::Error(base::ErrorKind::NotFound, "Record not found"); }

std::string user_filter(const UserId& user) { return user ? "user_id = ?1" : "user_id IS NULL"; }
Result<void> bind_user(sqlite::Statement& st, const UserId& user) {
  if (user) return st.bind_text(1, *user);
  return {};
}

std::optional<std::string> opt_text(const sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return std::string(st.column_text(i));
}
Result<std::optional<base::Timestamp>> opt_time(const sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::optional<base::Timestamp>();
  return std::optional<base::Timestamp>(TRY(base::parse_rfc3339(st.column_text(i))));
}
sqlite::Value text_value(const std::optional<std::string>& v) {
  if (v) return *v;
  return nullptr;
}
sqlite::Value time_value(const std::optional<base::Timestamp>& t) {
  if (t) return base::format_db_timestamp(*t);
  return nullptr;
}
sqlite::Value int_value(const std::optional<int32_t>& v) {
  if (v) return int64_t{*v};
  return nullptr;
}

Result<ReviewSessionRow> read_row(const sqlite::Statement& st) {
  ReviewSessionRow r;
  r.id = std::string(st.column_text(0));
  r.user_id = opt_text(st, 1);
  r.started_at = TRY(base::parse_rfc3339(st.column_text(2)));
  r.started_local_date = TRY(base::parse_date(st.column_text(3)));
  r.utc_offset_minutes = static_cast<int32_t>(st.column_int64(4));
  r.surface = TRY(parse_review_surface(st.column_text(5)));
  if (!st.column_is_null(6)) r.budget_minutes = static_cast<int32_t>(st.column_int64(6));
  r.extended_minutes = static_cast<int32_t>(st.column_int64(7));
  r.planned_cards = static_cast<int32_t>(st.column_int64(8));
  r.queue_ids = TRY(base::json::parse<std::vector<std::string>>(st.column_text(9)));
  r.holder = opt_text(st, 10);
  r.holder_seen_at = TRY(opt_time(st, 11));
  r.active_ms = st.column_int64(12);
  r.ended_at = TRY(opt_time(st, 13));
  if (!st.column_is_null(14)) r.ended_by = TRY(parse_ended_by(st.column_text(14)));
  r.updated_at = TRY(base::parse_rfc3339(st.column_text(15)));
  r.synced_at = TRY(opt_time(st, 16));
  return r;
}

Result<std::vector<ReviewSessionRow>> read_rows(sqlite::Statement& st) {
  std::vector<ReviewSessionRow> rows;
  while (TRY(st.step())) rows.push_back(TRY(read_row(st)));
  return rows;
}

// Every column but id, then the id: the values of the full update.
std::vector<sqlite::Value> row_values(const ReviewSessionRow& r) {
  return {text_value(r.user_id),
          base::format_db_timestamp(r.started_at),
          base::format_date(r.started_local_date),
          int64_t{r.utc_offset_minutes},
          r.surface,
          int_value(r.budget_minutes),
          int64_t{r.extended_minutes},
          int64_t{r.planned_cards},
          base::json::to_json(r.queue_ids),
          text_value(r.holder),
          time_value(r.holder_seen_at),
          r.active_ms,
          time_value(r.ended_at),
          text_value(r.ended_by),
          base::format_db_timestamp(r.updated_at),
          time_value(r.synced_at),
          r.id};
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
  if (!TRY(st.step())) return std::unexpected(not_found());
  auto row = TRY(read_row(st));
  st.reset();
  return row;
}

Result<ReviewSessionRow> save_review_session(sqlite::Connection& conn, const ReviewSessionRow& r) {
  const int64_t changed = TRY(conn.execute(
      "UPDATE review_sessions SET user_id = ?1, started_at = ?2, started_local_date = ?3, utc_offset_minutes = ?4, "
      "surface = ?5, budget_minutes = ?6, extended_minutes = ?7, planned_cards = ?8, queue_ids = ?9, holder = ?10, "
      "holder_seen_at = ?11, active_ms = ?12, ended_at = ?13, ended_by = ?14, updated_at = ?15, synced_at = ?16 "
      "WHERE id = ?17",
      row_values(r)));
  if (changed == 0) return std::unexpected(not_found());
  return load_by_id(conn, r.id);
}

bool reopenable(const std::optional<std::string>& ended_by) {
  return ended_by && (*ended_by == kEndedByTimer || *ended_by == kEndedByDrained);
}

}  // namespace

Result<std::string> parse_review_surface(std::string_view text) {
  if (text == "www" || text == "desktop" || text == "extension") return std::string(text);
  return base::fail(base::ErrorKind::Parse, "unknown review surface {}", text);
}

Result<std::string> parse_ended_by(std::string_view text) {
  for (auto name : {kEndedByTimer, kEndedByDrained, kEndedByUser, kEndedByExpired, kEndedBySuperseded}) {
    if (text == name) return std::string(text);
  }
  return base::fail(base::ErrorKind::Parse, "unknown review session end {}", text);
}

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

Result<void> end_superseded_session(sqlite::Connection& conn, const ReviewSessionRow& row, std::string_view ended_by,
                                    base::Timestamp now) {
  TRY(conn.execute("UPDATE review_sessions SET ended_at = ?1, ended_by = ?2 WHERE id = ?3",
                   {base::format_db_timestamp(now), std::string(ended_by), row.id}));
  return {};
}

Result<void> start_review_session_tx(sqlite::Connection& conn, const UserId& user, const ReviewSessionRow& row,
                                     base::Timestamp now) {
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> Result<void> {
        for (const auto& open : TRY(open_sessions_query(c, user))) {
          if (open.id != row.id) TRY(end_superseded_session(c, open, kEndedBySuperseded, now));
        }
        return insert_review_session(c, row);
      },
      sqlite::TxMode::Immediate);
}

Result<std::vector<SessionReviewRow>> load_session_reviews(sqlite::Connection& conn, std::string_view id) {
  auto st = TRY(conn.prepare_cached(
      "SELECT card_id, rating, reviewed_at, synced_at FROM reviews WHERE session_id = ?1 ORDER BY reviewed_at, id"));
  TRY(st.bind_text(1, id));
  std::vector<SessionReviewRow> out;
  while (TRY(st.step())) {
    out.push_back({std::string(st.column_text(0)), static_cast<int32_t>(st.column_int64(1)),
                   TRY(base::parse_rfc3339(st.column_text(2))), TRY(opt_time(st, 3))});
  }
  return out;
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
        if (!TRY(st.step())) return std::unexpected(not_found());
        ReviewSessionRow row = TRY(read_row(st));
        st.reset();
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
          row.ended_by = TRY(parse_ended_by(*patch.ended_by));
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
  TRY(st.bind_text(2, kEndedByTimer));
  TRY(st.bind_text(3, kEndedByDrained));
  if (!TRY(st.step())) return std::optional<ReviewSessionView>();
  ReviewSessionRow row = TRY(read_row(st));
  st.reset();
  auto view = TRY(session_view(conn, std::move(row), now, reader_local_date));
  if (view.expired) return std::optional<ReviewSessionView>();
  return std::optional<ReviewSessionView>(std::move(view));
}

Result<ReviewSessionRow> session_holder_update(sqlite::Connection& conn, ReviewSessionRow row,
                                               const std::optional<std::string>& holder) {
  if (row.holder == holder) return row;
  TRY(conn.execute("UPDATE review_sessions SET holder = ?1 WHERE id = ?2", {text_value(holder), row.id}));
  row.holder = holder;
  return row;
}

}  // namespace pellum::srs::session
