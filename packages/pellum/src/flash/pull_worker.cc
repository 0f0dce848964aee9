#include "pellum/flash/pull_worker.h"

#include <map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "flash/feed_pages.h"
#include "flash/pull_cursor.h"
#include "pellum/db/operations.h"
#include "pellum/db/statements.h"
#include "pellum/flash/push_worker.h"
#include "sqlite/connection.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::pull_worker {

namespace rec = vantrel::records;
using base::Result;
using base::Timestamp;

db::CardRow card_row_from_wire(const rec::Card& record, std::optional<std::string> user_id) {
  db::CardRow row;
  row.id = record.id.to_string();
  row.user_id = std::move(user_id);
  row.entry_id = record.entry_id.to_string();
  row.target_lang = std::string(base::json::variant_name(record.target_lang));
  row.next_review_at = record.next_review_at;
  row.inserted_at = record.inserted_at;
  row.updated_at = record.updated_at;
  row.deleted_at = record.deleted_at;
  row.synced_at = record.updated_at;
  row.notes = record.notes;
  row.original_url = record.original_url;
  row.original_page_title = record.original_page_title;
  row.original_sentence = record.original_sentence;
  row.stability = record.stability;
  row.difficulty = record.difficulty;
  row.last_reviewed_at = record.last_reviewed_at;
  row.status = record.status;
  row.accepted_answers = record.accepted_answers;
  return row;
}

Result<void> create_card_from_wire(const db::PellumPool& pool, const rec::Card& record) {
  return create_card_from_wire(pool, record, TRY(db::current_user_id(pool)));
}

Result<void> create_card_from_wire(const db::PellumPool& pool, const rec::Card& record,
                                   const std::optional<std::string>& user_id) {
  auto conn = TRY(pool.get());
  db::CardRow row = card_row_from_wire(record, user_id);
  row.deleted_at.reset();
  TRY(db::sql::execute(*conn, db::statements::insert_card_from_wire(row)));
  return {};
}

Result<void> update_card_from_wire(const db::PellumPool& pool, const rec::Card& record) {
  return update_card_from_wire(pool, record, TRY(db::current_user_id(pool)));
}

Result<void> update_card_from_wire(const db::PellumPool& pool, const rec::Card& record,
                                   const std::optional<std::string>& user_id) {
  auto conn = TRY(pool.get());
  const db::CardRow row = card_row_from_wire(record, user_id);
  if (TRY(db::sql::execute(*conn, db::statements::update_card_from_wire(row))) == 0) {
    return std::unexpected(db::not_found_error());
  }
  return {};
}

namespace {

Result<void> mark_kept_card_unsynced(const db::PellumPool& pool, const db::CardRow& row) {
  auto conn = TRY(pool.get());
  TRY(db::sql::execute(*conn, db::statements::mark_card_unsynced(row.id, row.updated_at)));
  return {};
}

// The local decision for one readable record; false when its local write failed.
bool apply(const db::PellumPool& pool, const rec::Card& record, const std::string& id,
           const std::map<std::string, db::CardRow>& local, const std::optional<std::string>& user_id) {
  auto stored = local.find(id);
  if (record.deleted_at) {
    if (stored == local.end()) {
      base::log::debug(kLogTarget, "{} deleted on server, nothing to do locally", id);
      return true;
    }
    base::log::debug(kLogTarget, "deleting {}", id);
    if (auto done = push_worker::hard_delete_card(pool, id); !done) {
      base::log::error(kLogTarget, "hard delete failed: {}", done.error().message());
      return false;
    }
    return true;
  }
  if (stored == local.end()) {
    base::log::debug(kLogTarget, "creating {}", id);
    if (auto done = create_card_from_wire(pool, record, user_id); !done) {
      base::log::error(kLogTarget, "create failed: {}", done.error().message());
      return false;
    }
    return true;
  }
  const db::CardRow& row = stored->second;
  if (row.updated_at < record.updated_at) {
    // Marking a pending deletion synced would lose it: the card stays deleted here and
    // the next push deletes it on the server.
    if (row.deleted_at && !row.synced_at) {
      base::log::debug(kLogTarget, "{} deleted locally, keeping the deletion to push", id);
      return true;
    }
    base::log::debug(kLogTarget, "updating {}", id);
    if (auto done = update_card_from_wire(pool, record, user_id); !done) {
      base::log::error(kLogTarget, "update failed: {}", done.error().message());
      return false;
    }
    return true;
  }
  if (row.updated_at == record.updated_at) {
    base::log::debug(kLogTarget, "{} already in sync", id);
    return true;
  }
  base::log::debug(kLogTarget, "{} has newer local changes, keeping local copy to push", id);
  // The server holds an older version (an older edit reached it last): without the mark
  // cleared the newer row would count as synced and never be sent. An edit made since
  // the page was read is unsynced anyway, so the guard on updated_at loses nothing.
  if (row.synced_at) {
    if (auto done = mark_kept_card_unsynced(pool, row); !done) {
      base::log::error(kLogTarget, "keeping local copy failed: {}", done.error().message());
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::optional<Timestamp>> pull_cards(const db::PellumPool& pool, std::string_view token,
                                            std::optional<Timestamp> since, size_t max_pages) {
  PullCursor cursor;
  FeedWalk walk("card", kLogTarget, max_pages);
  // Each of the walk's two pages is read over and over: after the first, its strings
  // and lists are reused.
  using Page = rec::LenientPage<rec::CardsFeed>;
  auto fetch = [&](const std::optional<std::string>& after, Page& page) -> Result<void> {
    TRY(vantrel::api::fetch_card_modifications(token, since, after, page));
    base::log::debug(kLogTarget, "{} cards pulled", page.entries.size());
    return {};
  };
  std::vector<const rec::Card*> records;
  std::vector<std::string> ids;
  auto write = [&](const Page& page) -> Result<void> {
    records.clear();
    ids.clear();
    for (const auto& entry : page.entries) {
      if (!entry.record) {
        base::log::warn(kLogTarget, "skipped a card that cannot be read: {}", entry.record.error().message());
        continue;
      }
      records.push_back(&*entry.record);
      ids.push_back(entry.record->id.to_string());
    }
    if (records.empty()) return {};
    auto apply_records = [&](const db::PellumPool& page_pool) -> Result<void> {
      const auto local = TRY(db::load_cards_by_ids(page_pool, ids));
      // The owner of the cards written from this page.
      const auto user_id = TRY(db::current_user_id(page_pool));
      for (size_t i = 0; i < records.size(); ++i) {
        if (apply(page_pool, *records[i], ids[i], local, user_id)) {
          cursor.taken(records[i]->server_updated_at);
        } else {
          cursor.failed(records[i]->server_updated_at);
        }
      }
      return {};
    };
    // A page that does not commit ends the run, so no cursor covers its records.
    return apply_page(pool, apply_records);
  };
  auto walked = walk_pages<Page>(walk, fetch, write);
  return end_pull(walk, std::move(walked), cursor.result());
}

}  // namespace pellum::flash::pull_worker
