/*
 * Sends locally changed cards to the server, one request per card, and settles each local row by
 * the answer. push_cards loads the unsynced rows and splits them by deleted_at: deletions go out
 * during the scan, the rest once it ends. A refused card is logged and stays pending for a later
 * run, while the other cards still go out.
 */
#include "pellum/flash/push_worker.h"

#include <vector>

#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "pellum/db/wire.h"
#include "sqlite/connection.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::push_worker {

using base::Result;

namespace {

// The row goes only after the server took the deletion; removed earlier, a failed request would
// leave nothing to retry from.
void push_delete(const db::PellumPool& pool, std::string_view token, const db::CardRow& row) {
  // A card id that is no UUID fails here, before anything is sent.
  if (auto sent = vantrel::api::delete_remote_card(token, row.id); !sent) {
    base::log::warn(kLogTarget, "push delete: {}", sent.error().message());
    return;
  }
  base::log::debug(kLogTarget, "pushed deleted {}", row.id);
  if (auto removed = hard_delete_card(pool, row.id); !removed) {
    base::log::error(kLogTarget, "hard delete failed: {}", removed.error().message());
  }
}

void push_update(const db::PellumPool& pool, std::string_view token, const db::CardRow& row) {
  // Joins a failed conversion and a failed request into one result, so both end in the same
  // warning.
  auto answer = [&]() -> Result<vantrel::records::Card> {
    auto wire = db::card_to_wire(row, kLogTarget);
    if (!wire) return base::fail(base::ErrorKind::InvalidArgument, "card {} cannot be sent as it is stored", row.id);
    return vantrel::api::update_remote_card(token, wire->id, *wire);
  }();
  if (!answer) {
    base::log::warn(kLogTarget, "push update: {}", answer.error().message());
    return;
  }
  base::log::debug(kLogTarget, "pushed updated {}", answer->id.to_string());
  // Marks only the version that was sent: an edit or a delete made meanwhile stays unsynced.
  if (auto marked = db::mark_card_synced(pool, row, answer->updated_at); !marked) {
    base::log::error(kLogTarget, "update synced at failed: {}", marked.error().message());
  }
}

}  // namespace

Result<void> push_cards(const db::PellumPool& pool, std::string_view token) {
  auto rows = TRY(db::load_unsynced_cards(pool));
  base::log::debug(kLogTarget, "{} cards to push", rows.size());
  // Points into rows, which must stay unchanged until the updates are sent.
  std::vector<const db::CardRow*> updates;
  updates.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.deleted_at) {
      push_delete(pool, token, row);
    } else {
      updates.push_back(&row);
    }
  }
  for (const db::CardRow* row : updates) push_update(pool, token, *row);
  return {};
}

// Succeeds for an id that has no row too, as the count of deleted rows is not checked.
Result<void> hard_delete_card(const db::PellumPool& pool, const std::string& id) {
  auto conn = TRY(pool.get());
  TRY(db::sql::execute(*conn, db::statements::delete_card(id)));
  return {};
}

}  // namespace pellum::flash::push_worker
