// The records sent to the API for pushed card and review rows.
//
// A row that cannot be sent as it is (an id that is not a UUID, a language other
// than "eng" and "jpn", a rating outside 1..4) is not coerced into something else:
// the conversion gives nothing and logs a warning, and the caller skips the row,
// which stays unsynced.
#pragma once

#include <optional>

#include "pellum/db/rows.h"
#include "vantrel/records/card.h"
#include "vantrel/records/review.h"

namespace pellum::db {

// Carries every column but user_id, deleted_at and synced_at.
std::optional<vantrel::records::CardParamsCard> card_to_wire(const CardRow& row);
// mode only when it is exactly "flip" or "type".
std::optional<vantrel::records::ReviewsParamsReviewsItem> review_to_wire(const ReviewRow& row);

}  // namespace pellum::db
