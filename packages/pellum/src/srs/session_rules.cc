/*
 * Computes a review session's tally, last activity, expiry and reconciliation winner from values
 * passed in, reading no clock or database. Reviews fold one at a time into a tally, whose last
 * review time can feed last_activity_at; that result is what session_expired measures idleness
 * from. kept_local_session stands apart and compares open local sessions with the server's start
 * time.
 */
#include "pellum/srs/session_rules.h"

#include <algorithm>

namespace pellum::srs::session {

// Call in review order: the streak and last_reviewed_at follow call order, not a comparison of
// timestamps.
void fold_review(SessionReviewTally& tally, const SessionReviewRow& review) {
  ++tally.answered;
  if (review.rating >= 3) {
    ++tally.correct;
    ++tally.streak;
  } else {
    tally.streak = 0;
  }
  tally.best_streak = std::max(tally.best_streak, tally.streak);
  tally.graded_card_ids.push_back(review.card_id);
  tally.last_reviewed_at = review.reviewed_at;
}

SessionReviewTally tally_reviews(std::span<const SessionReviewRow> reviews) {
  SessionReviewTally tally;
  for (const auto& r : reviews) fold_review(tally, r);
  return tally;
}

base::Timestamp last_activity_at(base::Timestamp started_at, std::optional<base::Timestamp> holder_seen_at,
                                 std::optional<base::Timestamp> last_reviewed_at) {
  base::Timestamp latest = started_at;
  if (holder_seen_at) latest = std::max(latest, *holder_seen_at);
  if (last_reviewed_at) latest = std::max(latest, *last_reviewed_at);
  return latest;
}

bool session_expired(base::Timestamp last_activity_at, base::Date started_local_date, int32_t utc_offset_minutes,
                     base::Timestamp now, std::optional<base::Date> reader_local_date) {
  // Idle: last activity + 6 h strictly before now. Past the range end it never is.
  if (auto idle_end = last_activity_at.plus_seconds(kIdleExpirySeconds); idle_end && *idle_end < now) {
    return true;
  }
  // End of the local day in UTC seconds, in 64 bits: |days| < 3.7e6 and |offset| < 2^31
  // minutes keep every term far from overflow.
  const int64_t day_end = (started_local_date.days_since_epoch() + 1) * 86'400 - int64_t{utc_offset_minutes} * 60;
  // Inclusive, unlike the idle check: the instant of midnight already belongs to the next day.
  if (now.unix_seconds() >= day_end) return true;
  return reader_local_date && *reader_local_date > started_local_date;
}

// Returns an index into the whole list, synced entries included. The first match is the newest
// only if the input is sorted newest first.
std::optional<size_t> kept_local_session(std::span<const OpenSessionKey> local_newest_first,
                                         std::optional<base::Timestamp> server_started_at) {
  for (size_t i = 0; i < local_newest_first.size(); ++i) {
    const auto& s = local_newest_first[i];
    if (s.unsynced && (!server_started_at || s.started_at > *server_started_at)) return i;
  }
  return std::nullopt;
}

}  // namespace pellum::srs::session
