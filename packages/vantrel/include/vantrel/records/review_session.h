// The API's review-session records: `ReviewSession` (the server's record), its feed
// page, `OpenReviewSession` with `FeedHeads`, the push body `ReviewSessionParams`, the
// heartbeat body, and the enumerations `ReviewSessionEndedBy` and `ReviewSessionSurface`
// shared by the API, the database, the UI arguments and the UI results.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_record.h"
#include "base/time.h"
#include "base/uuid.h"
#include "vantrel/records/feed_page.h"

namespace vantrel::records {

// The enumerators and kEndedByNames line up by position: `expired` is value 3, and its name sits
// at index 3. A value added, removed or moved in one list needs the same change at the same place
// in the other.
enum class ReviewSessionEndedBy { timer, drained, user, expired, superseded };
inline constexpr std::string_view kEndedByNames[] = {"timer", "drained", "user", "expired", "superseded"};
// The std::type_identity argument holds no data and picks this overload by the enum's type. The
// span refers to the static array of names, so it stays valid after the call.
constexpr std::span<const std::string_view> json_variants(std::type_identity<ReviewSessionEndedBy>) {
  return kEndedByNames;
}

enum class ReviewSessionSurface { www, desktop, extension };
// Paired by position with the enumerators as well: `extension` is 2 in both.
inline constexpr std::string_view kSurfaceNames[] = {"www", "desktop", "extension"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<ReviewSessionSurface>) {
  return kSurfaceNames;
}

struct ReviewSession {
  // Empty is not the same as 0.0, so test for a value before reading the number.
  std::optional<double> accuracy;
  int64_t active_ms = 0;
  int32_t answered = 0;
  int32_t best_streak = 0;
  std::optional<int32_t> budget_minutes;
  int32_t correct = 0;
  // ended_at and ended_by are separate optionals, and the type does not force them to be set
  // together.
  std::optional<base::Timestamp> ended_at;
  std::optional<ReviewSessionEndedBy> ended_by;
  bool expired = false;
  int32_t extended_minutes = 0;
  std::vector<base::Uuid> graded_card_ids;
  std::optional<std::string> holder;
  std::optional<base::Timestamp> holder_seen_at;
  base::Uuid id;
  base::Timestamp last_activity_at;
  int32_t planned_cards = 0;
  std::vector<base::Uuid> queue_ids;
  base::Timestamp server_updated_at;
  base::Timestamp started_at;
  base::Date started_local_date;
  int32_t streak = 0;
  ReviewSessionSurface surface = ReviewSessionSurface::desktop;
  base::Timestamp updated_at;
  int32_t utc_offset_minutes = 0;
};

// A tag without data members: it gives FeedPage and FeedPageMetadata their entry type and their
// two record names at compile time.
struct ReviewSessionsFeed {
  using Entry = ReviewSession;
  static constexpr std::string_view kPage = "ReviewSessionsPage";
  static constexpr std::string_view kMetadata = "ReviewSessionsPageMetadata";
};
using ReviewSessionsPageMetadata = FeedPageMetadata<ReviewSessionsFeed>;
using ReviewSessionsPage = FeedPage<ReviewSessionsFeed>;

struct FeedHeads {
  std::optional<base::Timestamp> cards;
  std::optional<base::Timestamp> review_sessions;
  std::optional<base::Timestamp> reviews;
};

// The feed heads are there even when `session` is empty, so they can be read without testing it
// first.
struct OpenReviewSession {
  FeedHeads feeds;
  std::optional<ReviewSession> session;
};

// Body of PUT /reviews/sessions/{id}: empty optionals and an empty queue left out.
struct ReviewSessionParams {
  // An optional holding 0 is different from an empty one: zero milliseconds can be sent, while an
  // unset value is left out.
  std::optional<int64_t> active_ms;
  std::optional<int32_t> budget_minutes;
  std::optional<base::Timestamp> ended_at;
  std::optional<ReviewSessionEndedBy> ended_by;
  std::optional<int32_t> extended_minutes;
  std::optional<std::string> holder;
  std::optional<int32_t> planned_cards;
  // A plain vector has no unset state, so a push cannot tell an emptied queue from one it does not
  // mention.
  std::vector<base::Uuid> queue_ids;
  std::optional<base::Timestamp> started_at;
  std::optional<base::Date> started_local_date;
  std::optional<ReviewSessionSurface> surface;
  // Not optional, unlike the fields around it, so a push has a value here whatever else it leaves
  // out.
  base::Timestamp updated_at;
  std::optional<int32_t> utc_offset_minutes;
};

struct ReviewSessionHeartbeatParams {
  int64_t active_ms = 0;
  std::string holder;
};

// The number in each Record type is the struct's field count, 24 for ReviewSession and 13 for
// ReviewSessionParams, so adding a field means changing it here too.
const base::json::Record<ReviewSession, 24>& json_record(std::type_identity<ReviewSession>);
const base::json::Record<FeedHeads, 3>& json_record(std::type_identity<FeedHeads>);
const base::json::Record<OpenReviewSession, 2>& json_record(std::type_identity<OpenReviewSession>);
const base::json::Record<ReviewSessionParams, 13>& json_record(std::type_identity<ReviewSessionParams>);
const base::json::Record<ReviewSessionHeartbeatParams, 2>& json_record(
    std::type_identity<ReviewSessionHeartbeatParams>);

base::Result<ReviewSession> parse_review_session(std::string_view body);
base::Result<OpenReviewSession> parse_open_review_session(std::string_view body);

void write_review_session_params(std::string& out, const ReviewSessionParams& params);
void write_review_session_heartbeat_params(std::string& out, const ReviewSessionHeartbeatParams& params);

}  // namespace vantrel::records
