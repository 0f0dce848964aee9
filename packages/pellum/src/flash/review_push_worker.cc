/*
 * Sends the unsynced reviews to the server in batches and marks each batch that was accepted. The
 * answer to a batch also names the holders of the sessions involved, which are then written to the
 * local sessions. Batches are independent: a refused one is logged and the next is still tried.
 */
#include "pellum/flash/review_push_worker.h"

#include <algorithm>
#include <span>

#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/db/wire.h"
#include "pellum/srs/session.h"
#include "sqlite/connection.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::review_push_worker {

namespace rec = vantrel::records;
using base::Result;

// Sessions that are not stored here are passed over, not created. A missing holder in the answer
// is passed on as well, and clears the local one.
Result<void> adopt_session_holders(const db::PellumPool& pool, const std::vector<rec::ReviewSessionRef>& sessions) {
  auto conn = TRY(pool.get());
  for (const auto& ref : sessions) {
    auto row = TRY(db::fetch_optional(*conn, db::statements::review_session_by_id(ref.id.to_string()),
                                      db::ReviewSessionRow::decode));
    if (!row) continue;
    TRY(srs::session::session_holder_update(*conn, std::move(*row), ref.holder));
  }
  return {};
}

Result<void> push_reviews(const db::PellumPool& pool, std::string_view token) {
  auto loaded = TRY(db::load_unsynced_reviews(pool));
  base::log::debug(kLogTarget, "{} reviews to push", loaded.size());
  // The rows that can be sent, with their records; the others stay unsynced.
  std::vector<db::ReviewRow> rows;
  std::vector<rec::ReviewsParamsReviewsItem> items;
  rows.reserve(loaded.size());
  items.reserve(loaded.size());
  for (auto& row : loaded) {
    auto item = db::review_to_wire(row, kLogTarget);
    // A row and its record are added together or not at all, so the same index means the same
    // review in both vectors.
    if (!item) continue;
    items.push_back(*item);
    rows.push_back(std::move(row));
  }
  for (size_t start = 0; start < rows.size(); start += kBatchSize) {
    // With batches of 500, 1001 rows give the ranges 0 to 500, 500 to 1000 and 1000 to 1001.
    const size_t end = std::min(rows.size(), start + kBatchSize);
    const std::vector<rec::ReviewsParamsReviewsItem> batch(items.begin() + static_cast<ptrdiff_t>(start),
                                                           items.begin() + static_cast<ptrdiff_t>(end));
    auto answer = vantrel::api::post_reviews(token, batch);
    if (!answer) {
      base::log::warn(kLogTarget, "push reviews: {}", answer.error().message());
      continue;
    }
    const std::vector<db::ReviewRow> sent(rows.begin() + static_cast<ptrdiff_t>(start),
                                          rows.begin() + static_cast<ptrdiff_t>(end));
    if (auto marked = db::mark_reviews_synced(pool, sent); !marked) {
      base::log::error(kLogTarget, "mark reviews synced failed: {}", marked.error().message());
    }
    if (auto adopted = adopt_session_holders(pool, answer->sessions); !adopted) {
      base::log::error(kLogTarget, "review session holders failed: {}", adopted.error().message());
    }
  }
  // Refused batches do not make the run fail. Their rows keep no sync time, and that is what a
  // later run goes by.
  return {};
}

}  // namespace pellum::flash::review_push_worker
