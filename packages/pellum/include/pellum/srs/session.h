// Review sessions on the device: start (superseding older open sessions), patches from
// the UI, views with their tallies, which stored session the UI is offered for its
// local date, and the reconciliation of the server's open session with the local ones.
// Every operation takes "now" once (from its caller, or at its start) and uses it
// throughout. Log target: pellum::srs::session.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "base/uuid.h"
#include "pellum/db/pool.h"
#include "pellum/models/ui_args.h"
#include "pellum/models/ui_results.h"
#include "pellum/srs/session_rules.h"
#include "vantrel/records/review_session.h"

namespace sqlite {
class Connection;
}

namespace pellum::srs::session {

inline constexpr const char kLogTarget[] = "pellum::srs::session";

using UserId = std::optional<std::string>;

using db::ReviewSessionEndedBy;
using db::ReviewSessionRow;
using db::ReviewSessionSurface;
using models::ReviewSessionPatch;
using models::ReviewSessionStart;
using models::ReviewSessionView;

struct ReviewSessionUpdate {
  ReviewSessionView view;
  ReviewSessionRow row;       // as stored
  bool had_unsynced_changes;  // synced_at was already absent before the patch
};

// What card sync offers the session code: the merge of a server copy into the local
// table and the push of the account's unsynced sessions. The real one lives in card
// sync; tests plug in their own.
class SessionSync {
 public:
  virtual ~SessionSync() = default;
  // Merges the server's copy into review_sessions and returns the local row after it.
  virtual base::Result<ReviewSessionRow> absorb_review_session(const db::PellumPool& pool,
                                                               const vantrel::records::ReviewSession& server,
                                                               const UserId& user) = 0;
  // No stored account: ok without a request. Otherwise every unsynced session of the
  // account is pushed in full and the answers absorbed; single failures are logged
  // and skipped.
  virtual base::Result<void> push_sessions_for_account(const db::PellumPool& pool) = 0;
};

// The surface column's reader: "www", "desktop", "extension"; any other text fails
// with "unknown review surface {}" (the row read fails with it).
inline constexpr auto& parse_review_surface = db::parse_review_session_surface;

// Each UUID as lower-case hyphenated text, order kept.
std::vector<std::string> uuid_list_to_strings(std::span<const base::Uuid> ids);

// The new row of a start: copied fields, the user, zero extension and active time,
// holder_seen_at = now when a holder is given, open and unsynced.
ReviewSessionRow new_session_row(const ReviewSessionStart& start, const UserId& user, base::Timestamp now);

// The user's (or guest's) open sessions, newest start first.
base::Result<std::vector<ReviewSessionRow>> open_sessions_query(sqlite::Connection& conn, const UserId& user);
// Sets ended_at = now and ended_by, updated_at = now and synced_at = NULL (the
// catalogue's end_review_session), so the session push sends the end.
base::Result<void> end_superseded_session(sqlite::Connection& conn, const ReviewSessionRow& row,
                                          ReviewSessionEndedBy ended_by, base::Timestamp now);
// One BEGIN IMMEDIATE transaction: every other open session of the user is ended as
// "superseded", then the new row is inserted. Any failure leaves nothing of it.
base::Result<void> start_review_session_tx(sqlite::Connection& conn, const UserId& user, const ReviewSessionRow& row,
                                           base::Timestamp now);
// The start as the UI command runs it: the signed-in user, the new row, the
// transaction on a pooled connection, and the view (no reader date).
base::Result<ReviewSessionView> start_review_session(const db::PellumPool& pool, const ReviewSessionStart& start,
                                                     base::Timestamp now = base::Timestamp::now_system());

// Reads the user's session by id, applies the patch and writes it back, in one BEGIN
// IMMEDIATE transaction (so a write by the sync agent between the read and the write
// is not overwritten); then builds the view. An unknown id: "Record not found".
base::Result<ReviewSessionUpdate> update_review_session_query(sqlite::Connection& conn, const UserId& user,
                                                              std::string_view id, const ReviewSessionPatch& patch,
                                                              base::Timestamp now);
// The same for the signed-in user (or the guest) on a pooled connection.
base::Result<ReviewSessionUpdate> update_review_session_query(const db::PellumPool& pool, std::string_view id,
                                                              const ReviewSessionPatch& patch,
                                                              base::Timestamp now = base::Timestamp::now_system());

base::Result<ReviewSessionView> session_view(sqlite::Connection& conn, const ReviewSessionRow& row, base::Timestamp now,
                                             std::optional<base::Date> reader_local_date);
ReviewSessionView session_view_fields(const ReviewSessionRow& row, const SessionReviewTally& tally,
                                      base::Timestamp last_activity_at, bool expired);

// The newest open session (expired or not), else latest_session_for_date.
base::Result<std::optional<ReviewSessionView>> open_session_for_date(sqlite::Connection& conn, const UserId& user,
                                                                     base::Timestamp now, base::Date reader_local_date);
// The same for the signed-in user (or the guest) on a pooled connection.
base::Result<std::optional<ReviewSessionView>> open_session_for_date(
    const db::PellumPool& pool, base::Date reader_local_date, base::Timestamp now = base::Timestamp::now_system());
// The session ended last by "timer" or "drained", unless its view is expired.
base::Result<std::optional<ReviewSessionView>> latest_session_for_date(sqlite::Connection& conn, const UserId& user,
                                                                       base::Timestamp now,
                                                                       base::Date reader_local_date);

// Reconciles the server's open session (absorbed first) with the local open sessions
// of the user: keeps the newest unsynced local session that started after the
// server's (or, without a server session, the newest unsynced one), else the server's;
// every other open session is ended as "superseded". Returns the kept session's view,
// or none when nothing is kept. Stops at the first failing absorb or update (updates
// done before it stay).
base::Result<std::optional<ReviewSessionView>> get_review_session_query(
    const db::PellumPool& pool, SessionSync& sync, const UserId& user,
    const std::optional<vantrel::records::ReviewSession>& server, base::Timestamp now, base::Date reader_local_date);

// Writes the holder unless it is already the stored one; returns the row with it.
base::Result<ReviewSessionRow> session_holder_update(sqlite::Connection& conn, ReviewSessionRow row,
                                                     const std::optional<std::string>& holder);

}  // namespace pellum::srs::session
