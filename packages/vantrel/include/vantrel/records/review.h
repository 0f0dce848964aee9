// The API's review records: the review feed page (`ReviewsPage` of `Review`), the push
// body `ReviewsParams` and its answer `ReviewBatchResult`, and `ReviewMode`, the answer
// mode shared by the API, the `reviews` table, the UI arguments and the UI results.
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

enum class ReviewMode { flip, type };
inline constexpr std::string_view kReviewModeNames[] = {"flip", "type"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<ReviewMode>) { return kReviewModeNames; }
// "flip" or "type": the text of the mode column of a review row.
std::string_view review_mode_display(ReviewMode m);

struct Review {
  base::Uuid card_id;
  std::optional<int32_t> duration_ms;
  base::Uuid id;
  base::Timestamp inserted_at;
  std::optional<ReviewMode> mode;
  int32_t rating = 0;
  base::Timestamp reviewed_at;
  std::optional<base::Uuid> session_id;
  base::Timestamp updated_at;
};

struct ReviewsFeed {
  using Entry = Review;
  static constexpr std::string_view kPage = "ReviewsPage";
  static constexpr std::string_view kMetadata = "ReviewsPageMetadata";
};
using ReviewsPageMetadata = FeedPageMetadata<ReviewsFeed>;
using ReviewsPage = FeedPage<ReviewsFeed>;

struct ReviewSessionRef {
  std::optional<std::string> holder;
  base::Uuid id;
};

struct ReviewBatchResult {
  std::vector<ReviewSessionRef> sessions;
};

// One pushed review; empty optionals are left out.
struct ReviewsParamsReviewsItem {
  base::Uuid card_id;
  std::optional<int32_t> duration_ms;
  base::Uuid id;
  std::optional<ReviewMode> mode;
  uint32_t rating = 0;
  base::Timestamp reviewed_at;
  std::optional<base::Uuid> session_id;
};

const base::json::Record<Review, 9>& json_record(std::type_identity<Review>);
const base::json::Record<ReviewSessionRef, 2>& json_record(std::type_identity<ReviewSessionRef>);
const base::json::Record<ReviewBatchResult, 1>& json_record(std::type_identity<ReviewBatchResult>);
const base::json::Record<ReviewsParamsReviewsItem, 7>& json_record(std::type_identity<ReviewsParamsReviewsItem>);

base::Result<ReviewBatchResult> parse_review_batch_result(std::string_view body);

// Appends {"reviews":[...]} to `out`.
void write_reviews_params(std::string& out, const std::vector<ReviewsParamsReviewsItem>& reviews);

}  // namespace vantrel::records
