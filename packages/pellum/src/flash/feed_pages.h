// How a pull walks a modification feed (cards, reviews, review sessions) and applies
// its pages.
//
// Each page is applied in one write transaction that takes the user database's write
// lock up front, on one connection that every pooled operation of the page joins. The
// read of the page's local rows and the page's writes are then one step that the other
// writers of the database (the GUI and the sync agent) cannot interleave with, and the
// page costs one commit instead of one per record. The lock is held only while the
// page's rows are written, never during a request, and the other writers' busy timeout
// covers it. The attached dictionary is not locked (its install and feed may hold its
// lock for seconds). One record's failed write stays that record's: its statement (or
// its savepoint) is undone and the rest of the page commits. A page whose transaction
// cannot begin or commit ends the run, and no cursor comes back for it.
//
// A run ends with an error when the server sends back a page cursor (`after`) that
// the run has already requested: following it would request the same pages for ever.
// A run also stops after `max_pages` pages; it then returns the cursor of what it
// applied, and the next run goes on from there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/build_settings.h"
#include "base/error.h"
#include "base/log.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "sqlite/transaction.h"

namespace pellum::flash {

inline constexpr size_t kMaxPullPages = base::build::kSyncMaxPullPages;

// Runs apply(page_pool) in one transaction holding the user database's write lock
// from its start, page_pool lending the transaction's connection to every operation;
// commits when apply succeeds.
template <typename Apply>
base::Result<void> apply_page(const db::PellumPool& pool, Apply&& apply) {
  auto conn = TRY(pool.get());
  return sqlite::run_in_transaction(*conn, [&](sqlite::Connection& c) -> base::Result<void> {
    TRY(db::sql::execute(c, db::statements::take_user_write_lock()));
    return apply(pool.joined(c));
  });
}

// The page cursors of one run.
class FeedWalk {
 public:
  // `what` names the feed in the texts ("card", "review", "review session"); the
  // cap's warning is logged under `log_target`.
  FeedWalk(std::string_view what, std::string_view log_target, size_t max_pages)
      : what_(what), log_target_(log_target), max_pages_(max_pages) {}

  // The page cursor of the next request; absent for the first.
  const std::optional<std::string>& after() const { return after_; }

  // Called after each page with its metadata's `after`: true when the run goes on
  // (after() is then `next`), false when it ends (no `next`, or the cap reached), an
  // error when `next` was already requested in this run.
  base::Result<bool> advance(std::optional<std::string> next) {
    ++pages_;
    if (!next) return false;
    if (!requested_.insert(*next).second) {
      return base::fail(base::ErrorKind::Other, "the {} feed sent back the page cursor {} a second time", what_, *next);
    }
    if (pages_ >= max_pages_) {
      base::log::warn(log_target_, "{} pull stopped after {} pages; the next run goes on from its cursor", what_,
                      pages_);
      return false;
    }
    after_ = std::move(next);
    return true;
  }

 private:
  std::string_view what_;
  std::string_view log_target_;
  size_t max_pages_;
  size_t pages_ = 0;
  std::optional<std::string> after_;
  std::unordered_set<std::string> requested_;
};

}  // namespace pellum::flash
