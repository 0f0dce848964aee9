// The local rules of review sessions that need no database: expiry, the tally of a
// session's reviews, its last activity, and which open session a reconciliation keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/time.h"
#include "pellum/db/rows.h"

namespace pellum::srs::session {

// A session idle for longer than this is expired.
inline constexpr int64_t kIdleExpirySeconds = 21'600;

using db::SessionReviewRow;

struct SessionReviewTally {
  int32_t answered = 0;
  int32_t correct = 0;
  int32_t streak = 0;
  int32_t best_streak = 0;
  std::vector<std::string> graded_card_ids;  // a card graded twice is listed twice
  std::optional<base::Timestamp> last_reviewed_at;
};

// Adds one review (in review order) to the tally.
void fold_review(SessionReviewTally& tally, const SessionReviewRow& review);
SessionReviewTally tally_reviews(std::span<const SessionReviewRow> reviews);

// The latest of the start, the holder's last sighting and the last review.
base::Timestamp last_activity_at(base::Timestamp started_at, std::optional<base::Timestamp> holder_seen_at,
                                 std::optional<base::Timestamp> last_reviewed_at);

// Expired when idle for more than six hours, when now has reached the end of the
// session's local day (the next local midnight, in UTC by the stored offset), or when
// the reader's date is later than the session's. Dates at the end of the calendar
// never overflow: a day end beyond the representable range is never reached.
bool session_expired(base::Timestamp last_activity_at, base::Date started_local_date, int32_t utc_offset_minutes,
                     base::Timestamp now, std::optional<base::Date> reader_local_date);

struct OpenSessionKey {
  bool unsynced = false;  // synced_at absent
  base::Timestamp started_at;
};

// The local open session (newest first) that a reconciliation keeps: the first unsynced
// one that, when the server has an open session, started strictly after it. None means
// the server's session is kept (or nothing when the server has none).
std::optional<size_t> kept_local_session(std::span<const OpenSessionKey> local_newest_first,
                                         std::optional<base::Timestamp> server_started_at);

}  // namespace pellum::srs::session
