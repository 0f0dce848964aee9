/*
 * Fetches the reviews changed since a cursor, page by page, and stores those this device does not
 * have yet. walk_pages alternates between a fetch step and a write step, and the two share the
 * newest server time seen so far. That time is returned as the next cursor and not stored here, so
 * the caller decides when to move it.
 */
#include "pellum/flash/review_pull_worker.h"

#include <utility>

#include "base/log.h"
#include "flash/feed_pages.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "sqlite/connection.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::review_pull_worker {

namespace rec = vantrel::records;
using base::Result;
using base::Timestamp;

// The server's updated_at becomes synced_at, so a pulled row is never picked up as pending. The
// owner is passed in and not taken from the record.
db::ReviewRow review_row_from_wire(const rec::Review& record, std::optional<std::string> user_id) {
  db::ReviewRow row;
  row.id = record.id.to_string();
  row.card_id = record.card_id.to_string();
  row.rating = record.rating;
  row.reviewed_at = record.reviewed_at;
  row.synced_at = record.updated_at;
  row.duration_ms = record.duration_ms;
  if (record.mode) row.mode = std::string(rec::review_mode_display(*record.mode));
  row.user_id = std::move(user_id);
  if (record.session_id) row.session_id = record.session_id->to_string();
  return row;
}

Result<std::optional<Timestamp>> pull_reviews(const db::PellumPool& pool, std::string_view token,
                                              std::optional<Timestamp> since, size_t max_pages) {
  const auto user_id = TRY(db::current_user_id(pool));
  std::optional<Timestamp> newest;
  FeedWalk walk("review", kLogTarget, max_pages);
  using Page = rec::LenientPage<rec::ReviewsFeed>;
  auto fetch = [&](const std::optional<std::string>& after, Page& page) -> Result<void> {
    page = TRY(vantrel::api::fetch_review_modifications(token, since, after));
    base::log::debug(kLogTarget, "{} reviews pulled", page.entries.size());
    return {};
  };
  auto write = [&](const Page& page) -> Result<void> {
    if (page.entries.empty()) return {};
    auto apply_records = [&](const db::PellumPool& page_pool) -> Result<void> {
      auto conn = TRY(page_pool.get());
      for (const auto& entry : page.entries) {
        // An unreadable record is passed over before `newest` is touched, so it neither stops the
        // page nor moves the cursor.
        if (!entry.record) {
          base::log::warn(kLogTarget, "skipped a review that cannot be read: {}", entry.record.error().message());
          continue;
        }
        const rec::Review& review = *entry.record;
        // Keeps the maximum and not the last value, so the order of the records does not matter.
        if (!newest || *newest < review.updated_at) newest = review.updated_at;
        // A known id does nothing: the stored row, its synced_at included, stays.
        TRY(db::sql::execute(*conn, db::statements::insert_review(review_row_from_wire(review, user_id), true)));
      }
      return {};
    };
    // A page that does not commit ends the run, so no cursor covers its reviews.
    return apply_page(pool, apply_records);
  };
  auto walked = walk_pages<Page>(walk, fetch, write);
  return end_pull(walk, std::move(walked), newest);
}

}  // namespace pellum::flash::review_pull_worker
