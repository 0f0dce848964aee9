// How a run follows one of the server's modification feeds page by page (cards,
// reviews, review sessions, each dictionary language): the page cursor (`after`) of
// each request, and the bounds that end a walk the server would otherwise never end.
//
// A walk fails
//   - when the server sends back a page cursor that the walk has already requested:
//     following it would request the same pages for ever;
//   - after kMaxEmptyPages pages in a row that carry no record, each under a new
//     cursor: a feed that moves nothing;
//   - once it has requested `max_pages` pages and the feed has not ended.
// Each error names the feed. The last two cut the walk (is_feed_cut): the pages before
// the cut were applied in order, so the caller keeps the cursor of them and logs
// warn_cut(), which says whether that cursor moved.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"

namespace pellum::sync {

// Pages in a row without a record after which a walk is cut. An honest feed sends a
// page without records under a next cursor rarely and alone (a page whose records were
// all left out); twenty in a row is a feed that moves nothing. They cost about a
// second at 45 ms a page, where the page cap costs minutes.
inline constexpr size_t kMaxEmptyPages = 20;

class FeedWalk {
 public:
  // `what` names the feed in the texts ("card", "eng dictionary"); the warning of a
  // cut is logged under `log_target`.
  FeedWalk(std::string what, std::string_view log_target, size_t max_pages);

  // The page cursor of the next request; absent for the first.
  const std::optional<std::string>& after() const { return after_; }

  // Called after each page with its metadata's `after` and the number of records the
  // page carried (readable or not): true when the walk goes on (after() is then
  // `next`), false when the feed ended (no `next`), an error when a bound ends it.
  base::Result<bool> advance(std::optional<std::string> next, size_t records);

  // The warning of a cut walk: the pages it read, and whether its cursor moved (the
  // next run goes on from it) or not (the next run asks for the same pages again).
  void warn_cut(bool cursor_moved) const;

 private:
  std::string what_;
  std::string_view log_target_;
  size_t max_pages_;
  size_t pages_ = 0;
  size_t empty_run_ = 0;
  std::optional<std::string> after_;
  std::unordered_set<std::string> requested_;
};

// Whether `error` is that of a walk cut by its bounds.
bool is_feed_cut(const base::Error& error);

}  // namespace pellum::sync
