// Internal steps of the search page, exposed to the tests.
#pragma once

#include <functional>

#include "pellum/dict/lookup.h"

namespace pellum::dict::detail {

// The warning for an entry a search page leaves out: "a search page skipped dictionary
// entry {id} that cannot be read: {error}".
void warn_unreadable_entry(std::int64_t id, const base::Error& error);

// The entries of a search page and their blobs, read in one read transaction; an
// entry without a blob is left out (warn_unreadable_entry). `between` (tests only) runs
// after the search, before the blob query.
struct SearchSnapshot {
  std::vector<std::int64_t> ids;  // in rank order
  std::optional<std::uint32_t> next_page;
  std::vector<Blob> blobs;  // of the ids, in their order
};
base::Result<SearchSnapshot> read_search_snapshot(sqlite::Connection& conn, std::string_view lang, const SearchQuery& q,
                                                  const SearchPaging& paging,
                                                  const std::function<void()>& between = {});

}  // namespace pellum::dict::detail
