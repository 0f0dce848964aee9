// Review sessions on the device: start (superseding older open sessions), patches from
// the UI, views with their tallies, and which stored session the UI is offered for its
// local date. Every operation takes "now" once from its caller and uses it throughout.
// Log target: pellum::srs::session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pellum/srs/session_rules.h"

namespace sqlite {
class Connection;
}

namespace pellum::srs::session {

using UserId = std::optional<std::string>;

using db::ReviewSessionEndedBy;
using db::ReviewSessionRow;
using db::ReviewSessionSurface;

// The UI's start record.
struct ReviewSessionStart {
  std::string id;
  base::Timestamp started_at;
  base::Date started_local_date;
  int32_t utc_offset_minutes = 0;
  ReviewSessionSurface surface = ReviewSessionSurface::desktop;
  std::optional<int32_t> budget_minutes;
  int32_t planned_cards = 0;
  std::vector<std::string> queue_ids;
  std::optional<std::string> holder;
  base::Timestamp updated_at;
};

// The UI's patch: every field optional but updated_at.
struct ReviewSessionPatch {
  base::Timestamp updated_at;
  std::optional<int32_t> extended_minutes;
  std::optional<int64_t> active_ms;
  std::optional<std::string> holder;
  std::optional<ReviewSessionEndedBy> ended_by;
};

// What the UI shows: the row's fields (but user_id and synced_at) and the tally.
struct ReviewSessionView {
  ReviewSessionRow row;
  int32_t answered = 0;
  int32_t correct = 0;
  std::optional<double> accuracy;
  int32_t streak = 0;
  int32_t best_streak = 0;
  std::vector<std::string> graded_card_ids;
  base::Timestamp last_activity_at;
  bool expired = false;
};

struct ReviewSessionUpdate {
  ReviewSessionView view;
  ReviewSessionRow row;       // as stored
  bool had_unsynced_changes;  // synced_at was already absent before the patch
};

// The new row of a start: copied fields, the user, zero extension and active time,
// holder_seen_at = now when a holder is given, open and unsynced.
ReviewSessionRow new_session_row(const ReviewSessionStart& start, const UserId& user, base::Timestamp now);

// The user's (or guest's) open sessions, newest start first.
base::Result<std::vector<ReviewSessionRow>> open_sessions_query(sqlite::Connection& conn, const UserId& user);
// Sets ended_at = now and ended_by; nothing else (updated_at and synced_at stay).
base::Result<void> end_superseded_session(sqlite::Connection& conn, const ReviewSessionRow& row,
                                          ReviewSessionEndedBy ended_by, base::Timestamp now);
// One BEGIN IMMEDIATE transaction: every other open session of the user is ended as
// "superseded", then the new row is inserted. Any failure leaves nothing of it.
base::Result<void> start_review_session_tx(sqlite::Connection& conn, const UserId& user,
                                           const ReviewSessionRow& row, base::Timestamp now);
// Reads the user's session by id, applies the patch and writes it back, in one BEGIN
// IMMEDIATE transaction (so a write by the sync agent between the read and the write
// is not overwritten); then builds the view. An unknown id: "Record not found".
base::Result<ReviewSessionUpdate> update_review_session_query(sqlite::Connection& conn, const UserId& user,
                                                              std::string_view id, const ReviewSessionPatch& patch,
                                                              base::Timestamp now);

base::Result<std::vector<SessionReviewRow>> load_session_reviews(sqlite::Connection& conn, std::string_view id);
base::Result<ReviewSessionView> session_view(sqlite::Connection& conn, ReviewSessionRow row, base::Timestamp now,
                                             std::optional<base::Date> reader_local_date);
ReviewSessionView session_view_fields(ReviewSessionRow row, const SessionReviewTally& tally,
                                      base::Timestamp last_activity_at, bool expired);

// The newest open session (expired or not), else latest_session_for_date.
base::Result<std::optional<ReviewSessionView>> open_session_for_date(sqlite::Connection& conn, const UserId& user,
                                                                      base::Timestamp now, base::Date reader_local_date);
// The session ended last by "timer" or "drained", unless its view is expired.
base::Result<std::optional<ReviewSessionView>> latest_session_for_date(sqlite::Connection& conn,
                                                                        const UserId& user, base::Timestamp now,
                                                                        base::Date reader_local_date);
// Writes the holder unless it is already the stored one; returns the row with it.
base::Result<ReviewSessionRow> session_holder_update(sqlite::Connection& conn, ReviewSessionRow row,
                                                     const std::optional<std::string>& holder);

}  // namespace pellum::srs::session
