#include "pellum/dict/lookup.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

#include "base/log.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "dict/search_internal.h"
#include "dict/search_keys.h"
#include "dict/state_cache.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/rows.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/suggestions.h"
#include "sqlite/transaction.h"

namespace pellum::dict {

// Concurrency: every function here may run on any thread, on several at once, each call
// on its own connection (the one given, or one taken from the pool). The only structures
// calls share are the in-memory search structures (the entries' ranking keys and the
// suggestion index): immutable once built, handed out as shared_ptr<const> by their
// StateCache for the state of the caller's read transaction, and kept alive by the call
// while it uses them however soon a newer build replaces them. The decode storage below
// is one per thread, and each_entry_by_uuids shares its state only with the decoders it
// starts and joins.

namespace {

base::Error missing_blob(std::string_view uuid) {
  return base::Error(base::ErrorKind::NotFound, fmt::format("missing blob for entry {}", uuid));
}

// The blobs of the entries `ids`, in their order; a missing one fails with "missing
// blob for entry {uuid_of(position)}". Each is looked up by its row id through one kept
// statement: no list of ids is built, sorted or matched again.
template <typename UuidOf>
base::Result<std::vector<Blob>> blobs_in_order(sqlite::Connection& conn, const std::vector<std::int64_t>& ids,
                                               UuidOf&& uuid_of) {
  std::vector<Blob> blobs;
  blobs.reserve(ids.size());
  if (ids.empty()) return blobs;
  // Bound once; the id (the first value) is bound again for each entry.
  auto st = TRY(db::sql::prepare(conn, db::statements::entry_blob_by_id(ids.front())));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    TRY(st.bind_int64(1, ids[i]));
    if (!TRY(st.step())) return base::fail(missing_blob(TRY(uuid_of(i))));
    blobs.push_back(TRY(db::decode_blob_column(st)));
    st.reset();
  }
  return blobs;
}

}  // namespace

base::Result<std::vector<Blob>> fetch_entry_blobs(sqlite::Connection& conn, const std::vector<db::EntryRow>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.id);
  return blobs_in_order(conn, ids, [&](std::size_t i) -> base::Result<std::string> { return rows[i].uuid; });
}

base::Result<std::vector<Blob>> fetch_entry_blobs(sqlite::Connection& conn, const std::vector<std::int64_t>& ids) {
  return blobs_in_order(conn, ids, [&](std::size_t i) -> base::Result<std::string> {
    auto rows = TRY(db::fetch_all(conn, db::statements::entries_by_ids({ids[i]}), db::EntryRow::decode));
    if (rows.empty()) return std::to_string(ids[i]);
    return std::move(rows.front().uuid);
  });
}

std::string short_decode_error(std::string_view text) {
  const std::size_t cut = std::min(text.find('"'), text.find(" at line "));
  std::string_view kept = text.substr(0, cut);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\n' || kept.back() == '\r')) {
    kept.remove_suffix(1);
  }
  return std::string(kept);
}

namespace {

// Records "dict.decode_fail" for a blob that did not decode; returns the error as it is.
base::Error decode_failure(sqlite::Connection& conn, base::Error error, const LookupHooks& hooks) {
  if (hooks.spool_event) {
    hooks.spool_event(
        conn, UsageEvent{"dict.decode_fail",
                         {{"schema_version", kReadSchemaVersion}, {"error", short_decode_error(error.message())}}});
  }
  return error;
}

// The entry columns (id, uuid, lang, headword, updated_at, frequency_rank) where only
// the verdict of db::EntryRow::decode counts: true for every row it takes, checked
// without building one (a row this refuses is decoded for its exact error).
constexpr int kUuidColumn = 1;
bool entry_row_taken(const sqlite::Statement& st) {
  if (st.column_count() < static_cast<int>(db::sql::kEntries.columns.size())) return false;
  if (st.column_is_null(0) || st.column_is_null(4)) return false;
  for (int i : {kUuidColumn, 2, 3}) {
    const auto text = st.column_text_or_null(i);
    if (!text || !base::utf8::is_valid(*text)) return false;
  }
  return true;
}

}  // namespace

namespace {

// The largest entry text whose storage entry_view_of keeps for the next entry.
constexpr std::size_t kKeptDecodeBytes = 64 * 1024;

// The view of one blob, decoded in storage kept per thread (thread_local, never shared),
// so that a thread's entries are decoded one after the other in the same storage; the
// view gets copies of the texts.
base::Result<EntryView> entry_view_of(std::span<const std::uint8_t> blob) {
  thread_local DeviceEntry entry;
  thread_local std::string json;
  TRY(decode_entry_blob_into(blob, entry, json));
  EntryView view = device_entry_copy_to_ui(entry);
  // An unusually large entry is not kept.
  if (json.capacity() > kKeptDecodeBytes) {
    json = std::string();
    entry = DeviceEntry();
  }
  return view;
}

}  // namespace

base::Result<EntryView> decode_device_entry(sqlite::Connection& conn, std::span<const std::uint8_t> blob,
                                            const LookupHooks& hooks) {
  auto view = entry_view_of(blob);
  if (!view) return std::unexpected(decode_failure(conn, std::move(view).error(), hooks));
  return view;
}

namespace {

base::Result<std::vector<EntryView>> decode_page(sqlite::Connection& conn, const std::vector<Blob>& blobs,
                                                 const LookupHooks& hooks) {
  std::vector<EntryView> views;
  views.reserve(blobs.size());
  for (const Blob& b : blobs) views.push_back(TRY(decode_device_entry(conn, b, hooks)));
  return views;
}

}  // namespace

base::Result<std::vector<EntryView>> load_entry_blobs(sqlite::Connection& conn, const std::vector<db::EntryRow>& rows,
                                                      const LookupHooks& hooks) {
  const std::vector<Blob> blobs = TRY(fetch_entry_blobs(conn, rows));
  return decode_page(conn, blobs, hooks);
}

base::Result<std::vector<EntryView>> load_entries_by_uuids(sqlite::Connection& conn,
                                                           const std::vector<std::string>& uuids,
                                                           const LookupHooks& hooks) {
  std::vector<EntryView> views;
  views.reserve(uuids.size());
  TRY(each_entry_by_uuids(conn, uuids, hooks, 1, [&](std::size_t, EntryView&& v) { views.push_back(std::move(v)); }));
  return views;
}

namespace {

// Blobs decoded by one thread in a row: enough to repay taking the next run.
constexpr std::size_t kBlobsPerRun = 32;

}  // namespace

base::Result<void> each_entry_by_uuids(sqlite::Connection& conn, const std::vector<std::string>& uuids,
                                       const LookupHooks& hooks, std::size_t threads,
                                       const std::function<void(std::size_t, EntryView&&)>& each) {
  auto st = TRY(db::sql::prepare(conn, db::statements::entries_with_blobs_by_uuids(uuids)));
  // The blob is the column after the entry's own.
  const int column = static_cast<int>(db::sql::kEntries.columns.size());
  // Every row is read: a row the entry decoder refuses fails the read (the first such
  // row, with the decoder's own error) wherever it comes. Then the first entry without a
  // blob fails it, then the first blob that does not decode. Blobs are copied as the rows
  // come (at most one row per UUID) and decoded meanwhile on the other threads, a run at
  // a time; blobs after one that failed are not decoded.
  // Shared with the decoders: `copies` and `blobs` are written by this thread only, a
  // run's before it is made ready (the feed's lock orders those writes before the
  // decoder's reads), and never moved (`blobs` is sized up front); `first_failed` and
  // `undecoded` change under `mu`; `each` is called by one thread per k.
  base::StableBytes copies;
  std::vector<std::span<const std::uint8_t>> blobs(uuids.size());
  std::atomic<std::size_t> count{0};   // blobs kept; a ready run's are all kept
  std::optional<std::string> missing;  // this thread's only
  std::mutex mu;
  std::atomic<std::size_t> first_failed{SIZE_MAX};
  std::optional<base::Error> undecoded;
  auto decode_run = [&](std::size_t run) {
    const std::size_t end = std::min(count.load(std::memory_order_relaxed), (run + 1) * kBlobsPerRun);
    for (std::size_t k = run * kBlobsPerRun; k < end; ++k) {
      if (k > first_failed.load(std::memory_order_relaxed)) return;
      auto view = entry_view_of(blobs[k]);
      if (!view) {
        std::lock_guard lock(mu);
        if (k < first_failed.load(std::memory_order_relaxed)) {
          first_failed = k;
          undecoded = std::move(view).error();
        }
        return;
      }
      each(k, std::move(*view));
    }
  };
  base::PartFeed decoders(threads, decode_run);
  while (TRY(st.step())) {
    if (!entry_row_taken(st)) {
      auto refused = db::EntryRow::decode(st);
      if (!refused) {
        st.reset();
        return std::unexpected(std::move(refused).error());
      }
    }
    if (missing) continue;
    if (st.column_is_null(column)) {
      missing = std::string(st.column_text(kUuidColumn));
      continue;
    }
    const std::size_t k = count.load(std::memory_order_relaxed);
    if (k == blobs.size()) return base::fail(base::ErrorKind::Other, "more entries than UUIDs asked for");
    const auto blob = st.column_blob(column);
    blobs[k] = {static_cast<const std::uint8_t*>(copies.keep(blob.data(), blob.size())), blob.size()};
    count.store(k + 1, std::memory_order_relaxed);
    if ((k + 1) % kBlobsPerRun == 0) decoders.ready((k + 1) / kBlobsPerRun);
  }
  if (missing) return base::fail(missing_blob(*missing));
  decoders.finish((count.load() + kBlobsPerRun - 1) / kBlobsPerRun);
  if (undecoded) return std::unexpected(decode_failure(conn, std::move(*undecoded), hooks));
  return {};
}

CardSummary card_summary(const db::CardRow& card) {
  return CardSummary{.id = card.id,
                     .status = card.status,
                     .inserted_at = card.inserted_at,
                     .notes = card.notes,
                     .original_url = card.original_url,
                     .original_page_title = card.original_page_title,
                     .original_sentence = card.original_sentence};
}

base::Result<void> attach_cards_to_entries(const db::PellumPool& pool, std::vector<EntryView>& views) {
  std::vector<std::string> ids;
  ids.reserve(views.size());
  for (const auto& v : views) ids.push_back(v.id);
  const std::optional<std::string> user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());

  std::unordered_map<std::string, CardSummary> by_entry;
  {
    auto st = TRY(db::sql::prepare(*conn, db::statements::live_cards_of_entries(user, ids)));
    while (TRY(st.step())) {
      const db::CardRow card = TRY(db::CardRow::decode(st));
      by_entry.insert_or_assign(card.entry_id, card_summary(card));
    }
  }
  for (auto& v : views) {
    auto it = by_entry.find(v.id);
    if (it != by_entry.end()) v.card = it->second;
  }
  return {};
}

base::Result<EntryView> load_entry_by_id(sqlite::Connection& conn, std::int64_t entry_id, const LookupHooks& hooks) {
  const Blob blob = TRY(db::fetch_one(conn, db::statements::entry_blob_by_id(entry_id), db::decode_blob_column));
  return decode_device_entry(conn, blob, hooks);
}

base::Result<EntryView> load_entry_by_uuid(sqlite::Connection& conn, std::string_view uuid, const LookupHooks& hooks) {
  const db::EntryRow entry =
      TRY(db::fetch_one(conn, db::statements::entry_by_uuid(std::string(uuid)), db::EntryRow::decode));
  return load_entry_by_id(conn, entry.id, hooks);
}

base::Result<EntryView> load_entry_for_card(const db::PellumPool& pool, std::string_view uuid,
                                            const LookupHooks& hooks) {
  auto conn = TRY(pool.get());
  return load_entry_by_uuid(*conn, uuid, hooks);
}

namespace detail {

void warn_unreadable_entry(std::int64_t id, const base::Error& error) {
  base::log::warn(kSearchTarget, "a search page skipped dictionary entry {} that cannot be read: {}", id,
                  error.chain());
}

}  // namespace detail

namespace {

// The blobs of a page's entries `ids`, in their order, through one kept statement; an
// entry without a readable blob is left out of `ids` with a warning.
base::Result<std::vector<Blob>> page_blobs(sqlite::Connection& conn, std::vector<std::int64_t>& ids) {
  std::vector<Blob> blobs;
  blobs.reserve(ids.size());
  if (ids.empty()) return blobs;
  auto st = TRY(db::sql::prepare(conn, db::statements::entry_blob_by_id(ids.front())));
  std::size_t kept = 0;
  for (const std::int64_t id : ids) {
    TRY(st.bind_int64(1, id));
    if (!TRY(st.step())) {
      detail::warn_unreadable_entry(id, base::Error(base::ErrorKind::NotFound, "it has no blob"));
      continue;
    }
    auto blob = db::decode_blob_column(st);
    st.reset();
    if (!blob) {
      detail::warn_unreadable_entry(id, blob.error());
      continue;
    }
    blobs.push_back(std::move(*blob));
    ids[kept++] = id;
  }
  ids.resize(kept);
  return blobs;
}

// The views of a search page's blobs (of the entries `ids`); one that does not decode
// is recorded ("dict.decode_fail") and left out with a warning.
std::vector<EntryView> decode_search_page(sqlite::Connection& conn, const std::vector<std::int64_t>& ids,
                                          const std::vector<Blob>& blobs, const LookupHooks& hooks) {
  std::vector<EntryView> views;
  views.reserve(blobs.size());
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    auto view = decode_device_entry(conn, blobs[i], hooks);
    if (view) {
      views.push_back(std::move(*view));
    } else {
      detail::warn_unreadable_entry(ids[i], view.error());
    }
  }
  return views;
}

}  // namespace

namespace detail {

base::Result<SearchSnapshot> read_search_snapshot(sqlite::Connection& conn, std::string_view lang, const SearchQuery& q,
                                                  const SearchPaging& paging, const std::function<void()>& between) {
  return sqlite::run_in_transaction(conn, [&](sqlite::Connection& c) -> base::Result<SearchSnapshot> {
    SearchSnapshot snap;
    const std::shared_ptr<const SearchKeys> keys = TRY(current_search_keys(c));
    if (keys) {
      EntryIdPage page = TRY(search_entry_ids_with(c, *keys, lang, q, paging));
      snap.ids = std::move(page.ids);
      snap.next_page = page.next_page;
    } else {
      const EntryRowPage page = TRY(search_entry_rows(c, lang, q, paging));
      for (const auto& row : page.rows) snap.ids.push_back(row.id);
      snap.next_page = page.next_page;
    }
    if (between) between();
    snap.blobs = TRY(page_blobs(c, snap.ids));
    return snap;
  });
}

}  // namespace detail

base::Result<SearchPage> search_entries(const db::PellumPool& pool, std::string_view lang, std::string_view q,
                                        std::optional<std::uint32_t> page, std::optional<std::uint32_t> per_page,
                                        const LookupHooks& hooks) {
  const SearchPaging paging = TRY(search_paging(page, per_page));
  const SearchQuery query = SearchQuery::of(q);
  SearchPage result;
  {
    auto conn = TRY(pool.get());
    detail::SearchSnapshot snap = TRY(detail::read_search_snapshot(*conn, lang, query, paging));
    result.next_page = snap.next_page;
    result.entries = decode_search_page(*conn, snap.ids, snap.blobs, hooks);
    if (paging.page == 1 && result.entries.empty()) {
      result.suggestions = TRY(search_suggestions(*conn, split_search_lang(lang), query));
    }
  }
  if (paging.page == 1 && !result.entries.empty()) {
    const bool set = hooks.first_lookup_set ? TRY(hooks.first_lookup_set()) : true;
    if (!set && hooks.latch_first_lookup) hooks.latch_first_lookup();
  }
  return result;
}

base::Result<SearchPage> search_and_track(const db::PellumPool& pool, std::string_view lang, std::string_view q,
                                          std::optional<std::uint32_t> page, std::optional<std::uint32_t> per_page,
                                          const LookupHooks& hooks) {
  SearchPage result = TRY(search_entries(pool, lang, q, page, per_page, hooks));
  if (page && *page != 1) return result;
  const bool found = !result.entries.empty();
  bool record = found;
  if (!found) {
    // An empty page of a dictionary that is not installed (or outdated) says nothing
    // about the query; a failed read of the version still records.
    auto conn = pool.get();
    if (conn) {
      auto version = dictionary_schema_version(**conn);
      record = !version || *version == kDictionarySchemaVersion;
    } else {
      record = true;
    }
  }
  if (record && hooks.track) {
    hooks.track(UsageEvent{"dictionary.search",
                           {{"lang", std::string(lang)},
                            {"found", found},
                            {"result_count", static_cast<std::uint64_t>(result.entries.size())}}});
  }
  return result;
}

}  // namespace pellum::dict
