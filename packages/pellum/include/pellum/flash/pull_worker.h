// The card pull: the server's card changes since the stored cursor, page by page, each
// decided against the local row as it was before its page:
//
//   server tombstone, local row           the row is removed (local changes or not)
//   server tombstone, no local row        nothing
//   server later, local pending deletion  nothing: the deletion is still pushed
//   server later                          the row takes the server's card
//   equal updated_at                      nothing (already in sync)
//   local later                           nothing: the local change is pushed later
//   no local row                          the server's card is inserted
//
// plus the two appliers that write a server card. Log target: pellum::flash::pull_worker.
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
#include "vantrel/records/card.h"

namespace pellum::flash::pull_worker {

inline constexpr const char kLogTarget[] = "pellum::flash::pull_worker";

// Walks the feed with the same `since` on every page and returns the newest
// server_updated_at received (nothing when no card came), held below the first card
// whose local write failed so the next pull asks for it again. A card that cannot be
// read is skipped with a warning. Each page is read against its local rows and written
// in one transaction. A failed page request, a failed read of a page's local rows or a
// page that does not commit ends the run with its error (earlier pages stay written),
// and so does a page cursor the server sends twice. After max_pages pages, or 20
// pages in a row without a card, the run fails with the cursor of what it applied in
// its error (the replicator stores it).
base::Result<std::optional<base::Timestamp>> pull_cards(const db::PellumPool& pool, std::string_view token,
                                                        std::optional<base::Timestamp> since,
                                                        size_t max_pages = base::build::kSyncMaxPullPages);

// The local row of a server card, marked synced (synced_at = updated_at): ids as
// lower-case text, `user_id` as given, the server's deleted_at, every absent value NULL.
db::CardRow card_row_from_wire(const vantrel::records::Card& record, std::optional<std::string> user_id);

// Inserts the card for the stored account's user (NULL without an account), never as
// deleted; an id that is already stored fails.
base::Result<void> create_card_from_wire(const db::PellumPool& pool, const vantrel::records::Card& record);
base::Result<void> create_card_from_wire(const db::PellumPool& pool, const vantrel::records::Card& record,
                                         const std::optional<std::string>& user_id);
// Overwrites the stored card with the server's (an absent value clears its column; the
// owner becomes the stored account's user, and stays as it was without an account);
// "Record not found" when no card has the id.
base::Result<void> update_card_from_wire(const db::PellumPool& pool, const vantrel::records::Card& record);
base::Result<void> update_card_from_wire(const db::PellumPool& pool, const vantrel::records::Card& record,
                                         const std::optional<std::string>& user_id);

}  // namespace pellum::flash::pull_worker
