// Local card edits and their detached pushes.
#include <utility>

#include "base/runtime.h"
#include "pellum/db/operations.h"
#include "pellum/db/statements.h"
#include "pellum/models/card.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace pellum::models {
namespace {

using base::Result;
namespace st = db::statements;

}  // namespace

DetachedCardPushes::DetachedCardPushes(base::Runtime& runtime, db::PellumPool pool, CardSyncPushes sync)
    : runtime_(runtime), pool_(std::move(pool)), sync_(std::move(sync)) {}

// The pushes log their own failures; the results go no further.
void DetachedCardPushes::push_updated_card(db::CardRow card) {
  runtime_.spawn_detached([pool = pool_, push = sync_.push_updated_card, card = std::move(card)] {
    if (push) (void)push(pool, card);
  });
}

void DetachedCardPushes::push_deleted_card(std::string card_id) {
  runtime_.spawn_detached([pool = pool_, push = sync_.push_deleted_card, id = std::move(card_id)] {
    if (push) (void)push(pool, id);
  });
}

void DetachedCardPushes::push_deleted_cards(std::vector<std::string> card_ids) {
  runtime_.spawn_detached([pool = pool_, push = sync_.push_deleted_card, ids = std::move(card_ids)] {
    if (!push) return;
    for (const auto& id : ids) (void)push(pool, id);
  });
}

Result<CardView> set_status_for_cards(const db::PellumPool& pool, std::string_view card_id, CardStatus status,
                                      CardPushes& pushes, const dict::LookupHooks& hooks, base::Timestamp now) {
  auto conn = TRY(pool.get());
  const std::string id(card_id);
  // The due time written back is the one just read: read and write share one BEGIN
  // IMMEDIATE transaction, so a change by the sync agent cannot land between them and be
  // overwritten. The view is built after the commit: its failure keeps the write.
  auto written = sqlite::run_in_transaction(
      *conn,
      [&](sqlite::Connection& c) -> Result<db::CardRow> {
        const db::CardRow card = TRY(load_card(c, id));
        // A card taken back into learning is due at once; later and known leave the queue.
        std::optional<base::Timestamp> next_review_at;
        if (status == CardStatus::learning) next_review_at = card.next_review_at.value_or(now);
        return db::update_returning_card(
            c, st::set_card_status({.id = id, .status = status, .next_review_at = next_review_at, .updated_at = now}),
            id);
      },
      sqlite::TxMode::Immediate);
  if (!written) return std::unexpected(std::move(written).error());
  db::CardRow updated = std::move(*written);
  CardView view = TRY(card_with_entry(*conn, updated, hooks));
  pushes.push_updated_card(std::move(updated));
  return view;
}

Result<void> delete_local_card(const db::PellumPool& pool, std::string_view card_id, CardPushes& pushes,
                               base::Timestamp now) {
  auto conn = TRY(pool.get());
  const std::string id(card_id);
  // No check that the card exists first: an unknown id fails at the re-read.
  const db::CardRow card =
      TRY(db::update_returning_card(*conn, st::tombstone_card({.id = id, .deleted_at = now}), id));
  pushes.push_deleted_card(card.id);
  return {};
}

}  // namespace pellum::models
