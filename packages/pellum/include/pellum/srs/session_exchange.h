// The device's side of the review-session exchange with the server: the open session
// as the server sees it (reconciled with the local rows), the pushes that follow a
// local start or patch, and the heartbeat that tells the UI whether this app instance
// still holds the session. Every call goes through the API client with the stored
// account's token; a failed exchange never loses local data (the row stays unsynced
// for the next push). Database connections are borrowed only for database steps,
// never across a request. Log target: pellum::srs::session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/models/ui_results.h"
#include "pellum/srs/session.h"

namespace pellum::srs::session {

using models::HeartbeatOutcome;

struct ReviewSessionSync {
  std::optional<ReviewSessionView> view;
  bool sync_due = false;  // the server's feeds are ahead of the account's cursors, or rows are unsynced
};

// The session the UI should show for its local date. A guest gets the local answer
// without a request; any failure of the request (unreachable, a status outside 2xx
// including 401, a body that does not parse) is logged as a warning and also gets the
// local answer, with the account left as it is. Database errors are returned.
base::Result<ReviewSessionSync> sync_review_session(const db::PellumPool& pool, SessionSync& sync,
                                                    base::Date reader_local_date,
                                                    base::Timestamp now = base::Timestamp::now_system());

// The push after a start: every unsynced session of the account; the result is dropped
// (card sync logs its own failures).
void push_after_start(const db::PellumPool& pool, SessionSync& sync);

// The push after a patch. When the row already had unsynced changes, all unsynced
// sessions are pushed in full; otherwise only the patched fields of this session are
// sent and the answer is absorbed. Failures are logged; nothing is returned.
void push_review_session(const db::PellumPool& pool, SessionSync& sync, const ReviewSessionPatch& patch,
                         const ReviewSessionRow& stored, bool had_unsynced_changes);

// Pushes the pending sessions, then reports the holder and the active time. A guest is
// "offline" without a request, as is any failure of the heartbeat request; the answer
// is absorbed and its holder stored locally. Database errors are returned.
base::Result<HeartbeatOutcome> review_session_heartbeat(const db::PellumPool& pool, SessionSync& sync,
                                                        std::string_view session_id, const std::string& holder,
                                                        int64_t active_ms);

// "held", "taken over", "ended", "offline": the outcome as log lines write it.
std::string_view outcome_log_name(const HeartbeatOutcome& outcome);

// The detached forms the UI commands start: each runs on `executor` and keeps the pool
// and the card-sync service alive until it is done.
void spawn_push_after_start(base::Executor& executor, db::PellumPool pool, std::shared_ptr<SessionSync> sync);
void spawn_push_review_session(base::Executor& executor, db::PellumPool pool, std::shared_ptr<SessionSync> sync,
                               ReviewSessionUpdate update, ReviewSessionPatch patch);

}  // namespace pellum::srs::session
