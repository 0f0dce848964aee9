// The records sent to the API for pushed card and review rows.
//
// A value the API cannot take is sent in the form it can: a language other than "eng"
// and "jpn" as "eng", a rating below 1 as 1 and one above 4 as 4, each with one warning
// under `log_target` (the pushing worker's) naming the row. An id that is not a UUID is
// never sent as something else: the conversion gives nothing and logs a warning, and
// the caller skips the row, which stays unsynced.
#pragma once

#include <optional>
#include <string_view>

#include "pellum/db/rows.h"
#include "vantrel/records/card.h"
#include "vantrel/records/review.h"

namespace pellum::db {

// Carries every column but user_id, deleted_at and synced_at.
std::optional<vantrel::records::CardParamsCard> card_to_wire(const CardRow& row, std::string_view log_target);
// mode only when it is exactly "flip" or "type".
std::optional<vantrel::records::ReviewsParamsReviewsItem> review_to_wire(const ReviewRow& row,
                                                                         std::string_view log_target);

}  // namespace pellum::db
