// The review pull: the reviews of the server's feed that this device lacks, added as
// synced rows. Reviews only ever come in: a known id is left as it is, and nothing is
// updated or deleted. Log target: pellum::flash::review_pull_worker.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/build_settings.h"
#include "base/error.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "vantrel/records/review.h"

namespace pellum::flash::review_pull_worker {

inline constexpr const char kLogTarget[] = "pellum::flash::review_pull_worker";

// The row of a pulled review: ids as lower-case text, the rating as sent, synced_at =
// the server's updated_at, the given user (inserted_at is not kept).
db::ReviewRow review_row_from_wire(const vantrel::records::Review& record, std::optional<std::string> user_id);

// Walks the feed with the same `since` on every page and inserts each review for the
// stored account's user (NULL without one), each page in one transaction. Returns
// the newest updated_at received (nothing when no review came). A review that cannot
// be read is skipped with a warning; a failed request, a failed insert (its page is
// undone), a page cursor the server sends twice end the run with the error and no
// cursor (earlier pages stay written). After max_pages pages, or 20 pages in a row
// without a review, the run fails with the cursor of what it applied in its error (the
// replicator stores it).
base::Result<std::optional<base::Timestamp>> pull_reviews(const db::PellumPool& pool, std::string_view token,
                                                          std::optional<base::Timestamp> since,
                                                          size_t max_pages = base::build::kSyncMaxPullPages);

}  // namespace pellum::flash::review_pull_worker
