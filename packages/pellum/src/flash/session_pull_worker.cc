/*
 * Pulls changed review sessions page by page and merges each into the local database through
 * session_push_worker. The user id is read before the walk, so a failed lookup ends the pull
 * before a request is made. The fetch and write steps go to walk_pages, and a PullCursor shared by
 * the pages notes how each merge went, for end_pull to build the result.
 */
#include "pellum/flash/session_pull_worker.h"

#include <utility>

#include "base/log.h"
#include "flash/feed_pages.h"
#include "flash/pull_cursor.h"
#include "pellum/db/operations.h"
#include "pellum/flash/session_push_worker.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::session_pull_worker {

using base::Result;
using base::Timestamp;

Result<std::optional<Timestamp>> pull_review_sessions(const db::PellumPool& pool, std::string_view token,
                                                      std::optional<Timestamp> since, size_t max_pages) {
  const auto user_id = TRY(db::current_user_id(pool));
  PullCursor cursor;
  FeedWalk walk("review session", kLogTarget, max_pages);
  using Page = vantrel::records::LenientPage<vantrel::records::ReviewSessionsFeed>;
  auto fetch = [&](const std::optional<std::string>& after, Page& page) -> Result<void> {
    // `since` is the same for each page of a run; `after` alone moves the walk on.
    page = TRY(vantrel::api::fetch_review_session_modifications(token, since, after));
    base::log::debug(kLogTarget, "{} review sessions pulled", page.entries.size());
    return {};
  };
  auto write = [&](const Page& page) -> Result<void> {
    if (page.entries.empty()) return {};
    auto apply_records = [&](const db::PellumPool& page_pool) -> Result<void> {
      for (const auto& entry : page.entries) {
        // An unreadable entry is reported neither as taken nor as failed, so it does not hold the
        // cursor back.
        if (!entry.record) {
          base::log::warn(kLogTarget, "skipped a review session that cannot be read: {}",
                          entry.record.error().message());
          continue;
        }
        // A failed merge is noted and the loop goes on, so the page's later sessions are still
        // stored.
        if (auto merged = session_push_worker::absorb_review_session(page_pool, *entry.record, user_id); !merged) {
          base::log::error(kLogTarget, "review session pull failed: {}", merged.error().message());
          cursor.failed(entry.record->server_updated_at);
        } else {
          cursor.taken(entry.record->server_updated_at);
        }
      }
      return {};
    };
    // A page that does not commit ends the run, so no cursor covers its sessions.
    return apply_page(pool, apply_records);
  };
  auto walked = walk_pages<Page>(walk, fetch, write);
  return end_pull(walk, std::move(walked), cursor.result());
}

}  // namespace pellum::flash::session_pull_worker
