/*
 * Keeps the state of one walk through a paged feed. After each page the caller passes the next
 * cursor and the record count to advance, which either stores that cursor for the following
 * request, reports the end, or fails on one of the bounds. Two of those failures carry a private
 * payload type, by which is_feed_cut tells them from other errors, even after context was added.
 */
#include "sync/feed_walk.h"

#include <utility>

#include "base/log.h"

namespace pellum::sync {
namespace {

// The payload of a cut walk's error.
struct FeedCut {};

base::Error cut(std::string message) {
  return base::Error(base::ErrorKind::Other, std::move(message)).with_payload(FeedCut{});
}

}  // namespace

FeedWalk::FeedWalk(std::string what, std::string_view log_target, size_t max_pages)
    : what_(std::move(what)), log_target_(log_target), max_pages_(max_pages) {}

base::Result<bool> FeedWalk::advance(std::optional<std::string> next, size_t records) {
  ++pages_;
  // Tested before the bounds, so with max_pages 3 a feed that ends on its third page succeeds,
  // while a third page with a new cursor is cut.
  if (!next) return false;
  // A plain failure without the FeedCut payload, so is_feed_cut is false for it.
  if (!requested_.insert(*next).second) {
    return base::fail(base::ErrorKind::Other, "the {} feed sent back the page cursor {} a second time", what_, *next);
  }
  // A single page with records resets the run, so only uninterrupted empty pages add up.
  empty_run_ = records == 0 ? empty_run_ + 1 : 0;
  if (empty_run_ >= kMaxEmptyPages) {
    return base::fail(cut(fmt::format("the {} feed sent {} pages in a row without a record", what_, empty_run_)));
  }
  if (pages_ >= max_pages_) {
    return base::fail(cut(fmt::format("the {} feed did not end within {} pages", what_, max_pages_)));
  }
  // Reached only when no bound was hit; after a failure, after() still holds the cursor of the
  // page just read.
  after_ = std::move(next);
  return true;
}

void FeedWalk::warn_cut(bool cursor_moved) const {
  if (cursor_moved) {
    base::log::warn(log_target_, "{} pull stopped after {} pages; the next run goes on from its cursor", what_, pages_);
  } else {
    base::log::warn(log_target_,
                    "{} pull stopped after {} pages; its cursor did not move, so the next run asks for the same "
                    "pages again",
                    what_, pages_);
  }
}

bool is_feed_cut(const base::Error& error) { return error.find<FeedCut>() != nullptr; }

}  // namespace pellum::sync
