/*
 * Turns stored card and review rows into the records that are sent, parsing their text ids into
 * UUIDs on the way. A row whose own id or required link does not parse gives nullopt and a warning
 * under the caller's log target, so the caller must be ready to skip it. Lesser problems do not
 * hold a row back: an unknown language or an out-of-range rating is replaced with a warning, while
 * a bad session link or an unknown mode is left out silently.
 */
#include "pellum/db/wire.h"

#include <algorithm>

#include "base/log.h"
#include "base/uuid.h"

namespace pellum::db {

namespace {

// `kind`, `row_id` and `field` only word the warning; the result depends on `text` alone.
std::optional<base::Uuid> uuid_or_warn(std::string_view target, std::string_view kind, std::string_view row_id,
                                       std::string_view field, std::string_view text) {
  auto u = base::Uuid::parse(text);
  if (!u) {
    base::log::warn(target, "{} {} not sent: {} {:?} is not a UUID", kind, row_id, field, text);
    return std::nullopt;
  }
  return *u;
}

}  // namespace

std::optional<vantrel::records::CardParamsCard> card_to_wire(const CardRow& row, std::string_view log_target) {
  using vantrel::records::CardParamsCardTargetLang;
  auto id = uuid_or_warn(log_target, "card", row.id, "id", row.id);
  auto entry = uuid_or_warn(log_target, "card", row.id, "entry_id", row.entry_id);
  // Tested after both parses, so a row with two bad ids logs a warning for each.
  if (!id || !entry) return std::nullopt;
  CardParamsCardTargetLang lang = CardParamsCardTargetLang::eng;
  if (row.target_lang == "jpn") {
    lang = CardParamsCardTargetLang::jpn;
  } else if (row.target_lang != "eng") {
    // An empty language lands here as well, since only the exact texts "eng" and "jpn" are known.
    base::log::warn(log_target, "card {}: unknown language {:?} sent as \"eng\"", row.id, row.target_lang);
  }
  vantrel::records::CardParamsCard c;
  c.accepted_answers = row.accepted_answers;
  c.difficulty = row.difficulty;
  c.entry_id = *entry;
  c.id = *id;
  c.inserted_at = row.inserted_at;
  c.last_reviewed_at = row.last_reviewed_at;
  c.next_review_at = row.next_review_at;
  c.notes = row.notes;
  c.original_page_title = row.original_page_title;
  c.original_sentence = row.original_sentence;
  c.original_url = row.original_url;
  c.stability = row.stability;
  c.status = row.status;
  c.target_lang = lang;
  c.updated_at = row.updated_at;
  return c;
}

std::optional<vantrel::records::ReviewsParamsReviewsItem> review_to_wire(const ReviewRow& row,
                                                                         std::string_view log_target) {
  auto id = uuid_or_warn(log_target, "review", row.id, "id", row.id);
  auto card = uuid_or_warn(log_target, "review", row.id, "card_id", row.card_id);
  if (!id || !card) return std::nullopt;
  // The session link is optional on the wire: one that is not a UUID is left out and the
  // review itself still goes.
  std::optional<base::Uuid> session;
  if (row.session_id) {
    if (auto u = base::Uuid::parse(*row.session_id)) session = *u;
  }
  // Clamped while still signed: cast to uint32_t first, a rating of -2 would become 4294967294 and
  // end up as 4 instead of 1.
  const int32_t rating = std::clamp<int32_t>(row.rating, 1, 4);
  if (rating != row.rating) {
    base::log::warn(log_target, "review {}: rating {} sent as {}", row.id, row.rating, rating);
  }
  vantrel::records::ReviewsParamsReviewsItem r;
  r.card_id = *card;
  r.duration_ms = row.duration_ms;
  r.id = *id;
  // The match is exact and case-sensitive. Any other text, such as "Flip", leaves the mode unset
  // and the review is still sent.
  if (row.mode == "flip") r.mode = vantrel::records::ReviewMode::flip;
  if (row.mode == "type") r.mode = vantrel::records::ReviewMode::type;
  r.rating = static_cast<uint32_t>(rating);
  r.reviewed_at = row.reviewed_at;
  r.session_id = session;
  return r;
}

}  // namespace pellum::db
