#include "pellum/models/card.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/uuid.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/kana.h"
#include "sqlite/connection.h"

namespace pellum::models {
namespace {

using base::Result;

}  // namespace

// ---- Rows and views -------------------------------------------------------------------

db::CardRow new_card_ids() {
  db::CardRow c;
  c.id = base::Uuid::random_v4().to_string();
  c.next_review_at = base::Timestamp::now_system();
  c.inserted_at = base::Timestamp::now_system();
  c.updated_at = base::Timestamp::now_system();
  c.status = CardStatus::learning;
  return c;
}

namespace {

// The entry's part of a card view, shared by the views of all its cards.
struct EntryPart {
  std::string lang;
  std::string headword;
  std::optional<int32_t> frequency_rank;
  SharedList<dict::InflectionView> inflections;
  SharedList<dict::SenseView> senses;
  SharedList<dict::PronunciationView> pronunciations;
  SharedList<dict::SpellingView> spellings;
};

EntryPart entry_part(dict::EntryView e) {
  return EntryPart{std::move(e.lang),        std::move(e.headword),       e.frequency_rank,
                   std::move(e.inflections), std::move(e.senses),         std::move(e.pronunciations),
                   std::move(e.spellings)};
}

void add_entry_part(CardView& v, const EntryPart& e) {
  v.lang = e.lang;
  v.headword = e.headword;
  v.frequency_rank = e.frequency_rank;
  v.inflections = e.inflections;
  v.senses = e.senses;
  v.pronunciations = e.pronunciations;
  v.spellings = e.spellings;
}

// The card's part, moved over.
void add_card_part(CardView& v, db::CardRow&& c) {
  v.id = std::move(c.id);
  v.entry_id = std::move(c.entry_id);
  v.target_lang = std::move(c.target_lang);
  v.status = c.status;
  v.next_review_at = c.next_review_at;
  v.inserted_at = c.inserted_at;
  v.updated_at = c.updated_at;
  v.synced_at = c.synced_at;
  v.notes = std::move(c.notes);
  v.accepted_answers = std::move(c.accepted_answers);
  v.original_url = std::move(c.original_url);
  v.original_page_title = std::move(c.original_page_title);
  v.original_sentence = std::move(c.original_sentence);
  v.stability = c.stability;
  v.difficulty = c.difficulty;
  v.last_reviewed_at = c.last_reviewed_at;
}

}  // namespace

CardView assemble_card_view(db::CardRow c, dict::EntryView e) {
  CardView v;
  add_entry_part(v, entry_part(std::move(e)));
  add_card_part(v, std::move(c));
  return v;
}

Result<CardView> card_with_entry(sqlite::Connection& conn, db::CardRow card, const dict::LookupHooks& hooks) {
  dict::EntryView view = TRY(dict::load_entry_by_uuid(conn, card.entry_id, hooks));
  return assemble_card_view(std::move(card), std::move(view));
}

Result<std::vector<CardView>> card_views_by_entry(sqlite::Connection& conn, CardsByEntry cards,
                                                  const dict::LookupHooks& hooks) {
  // Each entry's part is read once, however many cards it serves; the cards' views
  // share its lists.
  std::unordered_map<std::string_view, uint32_t> position;
  position.reserve(cards.entry_uuids.size());
  for (size_t i = 0; i < cards.entry_uuids.size(); ++i) position.emplace(cards.entry_uuids[i], static_cast<uint32_t>(i));
  std::vector<std::optional<EntryPart>> parts(cards.entry_uuids.size());
  auto read_run = [&](const std::vector<std::string>& run) -> Result<void> {
    for (auto& view : TRY(dict::load_entries_by_uuids(conn, run, hooks))) {
      auto it = position.find(view.id);
      if (it != position.end()) parts[it->second] = entry_part(std::move(view));  // of two equal ids the later wins
    }
    return {};
  };
  if (!cards.entry_uuids.empty()) TRY(db::for_each_in_list_run(cards.entry_uuids, read_run));
  std::vector<CardView> out;
  out.reserve(cards.cards.size());
  for (size_t i = 0; i < cards.cards.size(); ++i) {
    const auto& part = parts[cards.entry_of[i]];
    if (!part) continue;
    CardView& v = out.emplace_back();
    add_entry_part(v, *part);
    add_card_part(v, std::move(*cards.cards[i]));
  }
  return out;
}

Result<std::vector<CardView>> card_views_for_rows(sqlite::Connection& conn, std::vector<db::CardRow> cards,
                                                  const dict::LookupHooks& hooks) {
  CardsByEntry by_entry;
  by_entry.cards.reserve(cards.size());
  by_entry.entry_of.reserve(cards.size());
  EntryNumbering entries;
  for (auto& c : cards) {
    by_entry.cards.push_back(&c);
    by_entry.entry_of.push_back(entries.number(c.entry_id));
  }
  by_entry.entry_uuids.assign(entries.uuids().begin(), entries.uuids().end());
  return card_views_by_entry(conn, std::move(by_entry), hooks);
}

Result<db::CardRow> load_card(sqlite::Connection& conn, std::string_view card_id) {
  return db::fetch_one(conn, db::statements::card_by_id_limit_one(std::string(card_id)), db::CardRow::decode);
}

Result<CardView> card_for_command(const db::PellumPool& pool, std::string_view card_id,
                                  const dict::LookupHooks& hooks) {
  auto conn = TRY(pool.get());
  db::CardRow card = TRY(load_card(*conn, card_id));
  return card_with_entry(*conn, std::move(card), hooks);
}

// ---- Listing and counts -----------------------------------------------------------------

Result<CardListPage> paginate_cards_query(sqlite::Connection& conn, const UserId& user,
                                          std::optional<std::string_view> filter, std::optional<CardStatus> status,
                                          const std::optional<CardCursor>& cursor, std::optional<int32_t> page_size,
                                          const dict::LookupHooks& hooks) {
  // In 64 bits and clamped: the row limit size + 1 cannot overflow, and a negative
  // size never turns into SQLite's "no limit". Nothing asked for is an empty page.
  const int64_t size = std::min<int64_t>(page_size.value_or(kDefaultPageSize), kMaxPageSize);
  if (size <= 0) return CardListPage{};
  const bool search = filter && !filter->empty();
  std::string sql;
  std::vector<sqlite::Value> values;
  if (search) {
    // The FTS5 query is bound, never spliced into the statement: the filter as one
    // phrase whose last token is a prefix.
    const std::string query = dict::fts_phrase(*filter) + "*";
    sql =
        "WITH matched_entries(entry_uuid) AS ("
        "SELECT entries.uuid FROM entries JOIN entries_fts ON entries.id = entries_fts.rowid "
        "WHERE entries_fts.headword MATCH ? "
        "UNION SELECT entries.uuid FROM entries JOIN spellings_fts ON entries.id = (spellings_fts.rowid >> 16) "
        "WHERE spellings_fts.text MATCH ?) "
        "SELECT cards.*, matched_entries.entry_uuid FROM cards "
        "JOIN matched_entries ON cards.entry_id = matched_entries.entry_uuid WHERE ";
    values.emplace_back(query);
    values.emplace_back(query);
  } else {
    sql = "SELECT " + db::sql::column_list(db::sql::kCards) + " FROM cards WHERE ";
  }
  sql += "cards.deleted_at IS NULL AND ";
  if (user) {
    sql += "cards.user_id = ?";
    values.emplace_back(*user);
  } else {
    sql += "cards.user_id IS NULL";
  }
  if (status) {
    sql += " AND cards.status = ?";
    values.push_back(db::bind_value(*status));
  }
  if (cursor) {
    sql += " AND (cards.inserted_at < ? OR (cards.inserted_at = ? AND cards.id < ?))";
    values.push_back(db::bind_value(cursor->inserted_at));
    values.push_back(db::bind_value(cursor->inserted_at));
    values.emplace_back(cursor->id.to_string());
  }
  sql += " ORDER BY cards.inserted_at DESC, cards.id DESC LIMIT ?";
  values.emplace_back(size + 1);

  auto st = TRY(conn.prepare_cached(sql));
  TRY(st.bind_all(values));
  std::vector<db::CardRow> rows = TRY(db::load_all(st, search ? decode_card_row : db::CardRow::decode));
  CardListPage page;
  if (rows.size() > static_cast<size_t>(size)) {
    rows.pop_back();
    const db::CardRow& last = rows.back();
    page.next_cursor = CardCursor{last.inserted_at, TRY_CTX(base::Uuid::parse(last.id), "card id {}", last.id)};
  }
  page.entries = TRY(card_views_for_rows(conn, std::move(rows), hooks));
  return page;
}

Result<CardListPage> paginate_cards_query(const db::PellumPool& pool, std::optional<std::string_view> filter,
                                          std::optional<CardStatus> status, const std::optional<CardCursor>& cursor,
                                          std::optional<int32_t> page_size, const dict::LookupHooks& hooks) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return paginate_cards_query(*conn, user, filter, status, cursor, page_size, hooks);
}

Result<int64_t> count_cards_query(const UserId& user, sqlite::Connection& conn, CardStatus status) {
  using namespace db::sql;
  auto st = TRY(prepare(conn, count(kCards, is_null(kCards, "deleted_at") &&
                                                eq(kCards, "status", db::bind_value(status)) &&
                                                owner(kCards, user))));
  return db::load_one(st, db::decode_count);
}

Result<CardCounts> count_cards(const db::PellumPool& pool) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  CardCounts c;
  c.learning = TRY(count_cards_query(user, *conn, CardStatus::learning));
  c.later = TRY(count_cards_query(user, *conn, CardStatus::later));
  c.known = TRY(count_cards_query(user, *conn, CardStatus::known));
  return c;
}

}  // namespace pellum::models
