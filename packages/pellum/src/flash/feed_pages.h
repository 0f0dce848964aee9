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
// While a page is written, on a thread of the run's own, the next page is already
// being requested on the run's thread: the pass waits for the slower of the two instead
// of their sum. The pages are written in order, one at a time, and the requests are
// those a run one page after the other makes, save one: when a page fails to be
// written, the next page may have been asked for, and is dropped unread. The outcome of
// a run is the same too: a failed write ends it with the write's error before the next
// page's answer, good or bad, counts.
//
// The walk's cursors and bounds are sync::FeedWalk's: a page cursor that comes back,
// a long run of pages without a record or the page cap (`max_pages`) ends the run with
// an error naming the feed. A run cut by the last two still returns, in its error
// (CutCursor), the cursor of the records it applied: the replicator stores it, so the
// next run goes on from there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "base/build_settings.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "sqlite/transaction.h"
#include "sync/feed_walk.h"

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

using sync::FeedWalk;

// The cursor of a pull that its walk's bounds cut: that of the records it took in
// (absent when none), for the replicator to store before the phase fails.
struct CutCursor {
  std::optional<base::Timestamp> cursor;
};

// A pull's result from its walk's and its cursor: the cursor when the feed ended;
// when the walk was cut, the warning (whether the cursor moved) and the error with the
// cursor as CutCursor; any other error as it came.
inline base::Result<std::optional<base::Timestamp>> end_pull(const FeedWalk& walk, base::Result<void> walked,
                                                             std::optional<base::Timestamp> cursor) {
  if (walked) return cursor;
  if (!sync::is_feed_cut(walked.error())) return base::fail(std::move(walked).error());
  walk.warn_cut(cursor.has_value());
  return base::fail(std::move(walked).error().with_payload(CutCursor{cursor}));
}

// Runs one job at a time on a thread of its own: run() hands a job over, result() waits
// for its end. When no thread can be started, run() does the job itself.
class PageWriter {
 public:
  using Job = std::function<base::Result<void>()>;
  PageWriter();
  // Ends the thread once the job in hand (if any) has ended.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Hands `job` over; the job before it must have been waited for.
  void run(Job job);
  // Waits for the job handed over last and returns its result.
  base::Result<void> result();

 private:
  void serve() EXCLUDES(mu_);

  base::Mutex mu_;
  base::CondVar cv_;
  Job job_ GUARDED_BY(mu_);
  std::optional<base::Result<void>> result_ GUARDED_BY(mu_);
  bool quit_ GUARDED_BY(mu_) = false;
  bool inline_ = false;  // no thread could be started
  base::Thread thread_;
};

// One run over a feed: fetch(after, page) reads the page at cursor `after` (none for
// the first) into `page`; write(page) writes it. Page is a feed page with
// `metadata.after`. Returns once the walk has ended (see the top of this file).
template <typename Page, typename Fetch, typename Write>
base::Result<void> walk_pages(FeedWalk& walk, Fetch&& fetch, Write&& write) {
  Page pages[2];
  size_t at = 0;
  TRY(fetch(walk.after(), pages[at]));
  PageWriter writer;
  while (true) {
    Page& page = pages[at];
    writer.run([&] { return write(static_cast<const Page&>(page)); });
    // Whether the walk goes on is known from the page's metadata alone; it is acted
    // on after the page is written, as a run one page after the other would.
    base::Result<bool> more = walk.advance(page.metadata.after, page.entries.size());
    base::Result<void> fetched;
    if (more && *more) fetched = fetch(walk.after(), pages[at ^ 1]);
    TRY(writer.result());
    if (!TRY(std::move(more))) return {};
    TRY(std::move(fetched));
    at ^= 1;
  }
}

}  // namespace pellum::flash
