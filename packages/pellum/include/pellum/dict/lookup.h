// Word lookup: one search page with its entry views and suggestions, and the loading
// of stored entries by row, id or UUID.
//
// A search page is found and its blobs are read in one read transaction, so a feed
// write that replaces an entry meanwhile cannot make the page fail with a missing
// blob. Blobs are decoded after that transaction; a blob that does not decode fails
// the whole page and records the usage event "dict.decode_fail".
//
// Usage events and the first-lookup milestone belong to the account code; the lookup
// calls them through LookupHooks. An empty hook does nothing (an empty
// first_lookup_set reads as "already set").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/entry_view.h"
#include "pellum/dict/search.h"
#include "sqlite/connection.h"

namespace pellum::dict {

// The dictionary schema this program reads, recorded with decode failures.
inline constexpr std::uint64_t kReadSchemaVersion = 6;

using UsageValue = std::variant<bool, std::uint64_t, std::string>;
struct UsageEvent {
  std::string name;
  std::vector<std::pair<std::string, UsageValue>> props;  // in this order
  bool operator==(const UsageEvent&) const = default;
};

struct LookupHooks {
  // Records an event on a connection of its own; never fails the caller.
  std::function<void(const UsageEvent&)> track;
  // Records an event on the given connection; never fails the caller.
  std::function<void(sqlite::Connection&, const UsageEvent&)> spool_event;
  // Whether the first-lookup milestone is set; its error fails the search.
  std::function<base::Result<bool>()> first_lookup_set;
  // Sets the first-lookup milestone; reports its own failures.
  std::function<void()> latch_first_lookup;
};

struct SearchPage {
  std::vector<EntryView> entries;
  std::optional<std::uint32_t> next_page;
  std::vector<std::string> suggestions;
};

// One page of results for `q` in the languages of `lang` ("eng", "jpn", "eng-jpn").
// An empty first page carries up to three suggestions; a first page with results sets
// the first-lookup milestone. An entry that cannot be read (its row, a missing blob, a
// blob that does not decode, which also records "dict.decode_fail") is left out with a
// warning and the page shows the rest: one broken entry never fails every page that
// ranks it.
base::Result<SearchPage> search_entries(const db::PellumPool& pool, std::string_view lang, std::string_view q,
                                        std::optional<std::uint32_t> page, std::optional<std::uint32_t> per_page,
                                        const LookupHooks& hooks);

// search_entries, then the event "dictionary.search" (lang, found, result_count) for
// a first page (page absent or 1): always when it found entries; for an empty page
// only while the dictionary schema version is 6 or cannot be read.
base::Result<SearchPage> search_and_track(const db::PellumPool& pool, std::string_view lang, std::string_view q,
                                          std::optional<std::uint32_t> page, std::optional<std::uint32_t> per_page,
                                          const LookupHooks& hooks);

// The blobs of the rows, in row order. A row without a blob fails
// with "missing blob for entry {uuid}".
base::Result<std::vector<Blob>> fetch_entry_blobs(sqlite::Connection& conn, const std::vector<db::EntryRow>& rows);

// The blobs of the entries with these ids, in their order; a missing one fails with
// "missing blob for entry {uuid}".
base::Result<std::vector<Blob>> fetch_entry_blobs(sqlite::Connection& conn, const std::vector<std::int64_t>& ids);

// One view per row, in row order; the first missing or undecodable blob fails all.
base::Result<std::vector<EntryView>> load_entry_blobs(sqlite::Connection& conn, const std::vector<db::EntryRow>& rows,
                                                      const LookupHooks& hooks);

// The views of the entries with these UUIDs, read with their blobs in one statement
// (in the order SQLite delivers them; UUIDs without an entry give nothing). As load_entry_blobs: an entry
// without a blob fails all (and no decode failure is recorded), then the first blob
// that does not decode fails all.
base::Result<std::vector<EntryView>> load_entries_by_uuids(sqlite::Connection& conn,
                                                           const std::vector<std::string>& uuids,
                                                           const LookupHooks& hooks);
// The same views handed to each(k, view) as they are decoded, k being the view's place
// in that order (below uuids.size(), the UUIDs being unique in the dictionary), before
// the read is known to succeed: on a failure the caller drops what it was given. The
// rows are read on this thread and their blobs decoded on up to `threads` threads, so
// `each` may run on several at once (once per k); with one thread it runs here, in order.
base::Result<void> each_entry_by_uuids(sqlite::Connection& conn, const std::vector<std::string>& uuids,
                                       const LookupHooks& hooks, std::size_t threads,
                                       const std::function<void(std::size_t, EntryView&&)>& each);

// The text recorded with "dict.decode_fail": the error text cut before its first
// double quote or its first " at line ", whichever comes first, trailing blanks removed.
std::string short_decode_error(std::string_view text);

// The view of one blob. A failure records "dict.decode_fail" on `conn` and returns the
// decode error unshortened.
base::Result<EntryView> decode_device_entry(sqlite::Connection& conn, std::span<const std::uint8_t> blob,
                                            const LookupHooks& hooks);

// The summary of a card row that an entry view carries.
CardSummary card_summary(const db::CardRow& card);

// Fills the `card` of each view with the signed-in user's live card for that entry
// (the guest's cards, user_id NULL, while nobody is signed in); views without one keep
// it absent. Of two live cards of the user for one entry the later row wins.
base::Result<void> attach_cards_to_entries(const db::PellumPool& pool, std::vector<EntryView>& views);

// The entry with row id `entry_id`; no blob gives the not-found error.
base::Result<EntryView> load_entry_by_id(sqlite::Connection& conn, std::int64_t entry_id, const LookupHooks& hooks);

// The entry with the UUID text `uuid`; no row gives the not-found error.
// The entry with the UUID text `uuid` on `conn`; no row gives the not-found error.
base::Result<EntryView> load_entry_by_uuid(sqlite::Connection& conn, std::string_view uuid, const LookupHooks& hooks);
base::Result<EntryView> load_entry_for_card(const db::PellumPool& pool, std::string_view uuid,
                                            const LookupHooks& hooks);

}  // namespace pellum::dict
