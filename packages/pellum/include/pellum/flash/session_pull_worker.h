// The review-session pull: the server's session changes since the stored cursor, page
// by page, each folded into the local table by absorb_review_session.
// Log target: pellum::flash::session_pull_worker.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/build_settings.h"
#include "base/error.h"
#include "base/time.h"
#include "pellum/db/pool.h"

namespace pellum::flash::session_pull_worker {

inline constexpr const char kLogTarget[] = "pellum::flash::session_pull_worker";

// Walks the feed with the same `since` on every page and merges each session for the
// stored account's user (read once; none without an account). Returns the newest
// server_updated_at received (nothing when no session came), held below the first
// session whose merge failed so the next pull asks for it again. A session that cannot
// be read is skipped with a warning. Each page is merged in one transaction; a failed
// page, or a page cursor the server sends twice, ends the run with its error. After
// max_pages pages, or 20 pages in a row without a session, the run fails with the
// cursor of what it applied in its error (the replicator stores it).
base::Result<std::optional<base::Timestamp>> pull_review_sessions(const db::PellumPool& pool, std::string_view token,
                                                                  std::optional<base::Timestamp> since,
                                                                  size_t max_pages = base::build::kSyncMaxPullPages);

}  // namespace pellum::flash::session_pull_worker
