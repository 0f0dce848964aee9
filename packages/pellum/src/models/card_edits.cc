// Local card edits and their detached pushes.
#include <utility>

#include "base/runtime.h"
#include "pellum/db/operations.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/lookup.h"
#include "pellum/models/card.h"
#include "pellum/models/card_text.h"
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
void DetachedCardPushes::push_created_card(db::CardRow card) {
  runtime_.spawn_detached([pool = pool_, push = sync_.push_created_card, card = std::move(card)] {
    if (push) (void)push(pool, card);
  });
}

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
  const db::CardRow card = TRY(db::update_returning_card(*conn, st::tombstone_card({.id = id, .deleted_at = now}), id));
  pushes.push_deleted_card(card.id);
  return {};
}

Result<std::vector<CardView>> set_status_for_card_list(const db::PellumPool& pool,
                                                       const std::vector<std::string>& card_ids, CardStatus status,
                                                       CardPushes& pushes, const dict::LookupHooks& hooks) {
  std::vector<CardView> views;
  views.reserve(card_ids.size());
  for (const std::string& id : card_ids) {
    views.push_back(TRY(set_status_for_cards(pool, id, status, pushes, hooks, base::Timestamp::now_system())));
  }
  return views;
}

Result<void> delete_local_cards(const db::PellumPool& pool, const std::vector<std::string>& card_ids,
                                CardPushes& pushes) {
  for (const std::string& id : card_ids) TRY(delete_local_card(pool, id, pushes, base::Timestamp::now_system()));
  return {};
}

Result<CardView> create_card(const db::PellumPool& pool, std::string_view entry_uuid, std::string_view target_lang,
                             CardPushes& pushes, const CardCreateHooks& create, const dict::LookupHooks& hooks) {
  const dict::EntryView entry = TRY(dict::load_entry_for_card(pool, entry_uuid, hooks));
  const std::optional<std::string> user = TRY(db::current_user_id(pool));
  db::CardRow row = new_card_ids();
  row.entry_id = entry.id;
  row.target_lang = std::string(target_lang);
  row.user_id = user;
  CardOrigin origin = truncate_card_origin({});
  row.original_url = std::move(origin.url);
  row.original_page_title = std::move(origin.page_title);
  row.original_sentence = std::move(origin.sentence);
  db::CardRow inserted;
  CardView view;
  {
    auto conn = TRY(pool.get());
    // The insert returns the stored row; none back is "Record not found".
    inserted = TRY(db::fetch_one(*conn, card_to_changeset(row), db::CardRow::decode));
    view = TRY(card_with_entry(*conn, inserted, hooks));
  }
  if (create.latch_first_save) create.latch_first_save();
  if (create.track) {
    create.track({.name = "card.create",
                  .props = {{"card_id", inserted.id},
                            {"target_lang", std::string(target_lang)},
                            {"from_web", inserted.original_url.has_value()}}});
  }
  pushes.push_created_card(std::move(inserted));
  return view;
}

namespace {

// An edit's write, then the view on the same connection and, only when the view was
// built, the update push.
Result<CardView> edit_card(const db::PellumPool& pool, const std::string& id, const db::statements::Statement& update,
                           CardPushes& pushes, const dict::LookupHooks& hooks) {
  db::CardRow updated;
  CardView view;
  {
    auto conn = TRY(pool.get());
    updated = TRY(db::update_returning_card(*conn, update, id));
    view = TRY(card_with_entry(*conn, updated, hooks));
  }
  pushes.push_updated_card(std::move(updated));
  return view;
}

}  // namespace

Result<CardView> update_card_notes(const db::PellumPool& pool, const CardInput& input, CardPushes& pushes,
                                   const dict::LookupHooks& hooks, base::Timestamp now) {
  const std::string id = input.id.to_string();
  return edit_card(pool, id, st::update_card({.id = id, .notes = input.notes, .updated_at = now}), pushes, hooks);
}

Result<CardView> set_card_sentence(const db::PellumPool& pool, std::string_view card_id,
                                   std::optional<std::string> sentence, CardPushes& pushes,
                                   const dict::LookupHooks& hooks, base::Timestamp now) {
  const std::string id(card_id);
  return edit_card(
      pool, id,
      st::set_card_sentence(
          {.id = id, .original_sentence = normalize_card_sentence(std::move(sentence)), .updated_at = now}),
      pushes, hooks);
}

Result<void> delete_cards_of_entry(const db::PellumPool& pool, std::string_view entry_uuid, CardPushes& pushes) {
  const std::optional<std::string> user = TRY(db::current_user_id(pool));
  const base::Timestamp now = base::Timestamp::now_system();
  auto conn = TRY(pool.get());
  // All the tombstones or none: a failure part-way leaves every card as it was, so no
  // card is marked deleted without its push.
  auto tombstoned = sqlite::run_in_transaction(
      *conn,
      [&](sqlite::Connection& c) -> Result<std::vector<std::string>> {
        const std::vector<db::CardRow> cards =
            TRY(db::load_cards_filtered(c, st::live_cards_of_entry(user, std::string(entry_uuid))));
        std::vector<std::string> out;
        out.reserve(cards.size());
        for (const db::CardRow& card : cards) {
          TRY(db::update_returning_card(c, st::tombstone_card({.id = card.id, .deleted_at = now}), card.id));
          out.push_back(card.id);
        }
        return out;
      },
      sqlite::TxMode::Immediate);
  if (!tombstoned) return std::unexpected(std::move(tombstoned).error());
  pushes.push_deleted_cards(std::move(*tombstoned));
  return {};
}

}  // namespace pellum::models
