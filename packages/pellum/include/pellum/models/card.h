// Cards as the UI sees them: views built from a card row and its dictionary entry,
// the word book's pages and counts, and local edits with their immediate pushes.
//
// The user's cards are the rows of the signed-in user (or, while nobody is signed in,
// the rows whose user_id is NULL) that are not marked deleted. Edits write the local
// row first with synced_at cleared; the push that follows goes through CardPushes and
// its failures never reach the caller (the next sync pass pushes what is left).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/parallel.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/db/statements.h"
#include "pellum/dict/entry_view.h"
#include "pellum/dict/lookup.h"
#include "pellum/models/ui_results.h"

namespace base {
class Runtime;
}
namespace sqlite {
class Connection;
}

namespace pellum::models {

using UserId = std::optional<std::string>;

// ---- Rows and views -------------------------------------------------------------------

// The card row read by column name (the card list's search form, whose statement adds
// a column of its own: further columns are ignored).
inline constexpr auto& decode_card_row = db::CardRow::decode_named;
// The two card column types: the status by its exact lower-case name (any other text
// fails with "unknown card status {}"), the accepted answers as a compact JSON array
// of strings.
inline constexpr auto& read_card_status_column = db::parse_card_status;
inline constexpr auto& read_accepted_answers_column = db::decode_string_list;
inline constexpr auto& encode_accepted_answers = db::encode_string_list;
// The insert of all 18 columns, returning the row as stored.
inline constexpr auto& card_to_changeset = db::statements::insert_card;

// The defaults of a new card: a fresh v4 id, due, inserted and updated now (each read
// from the clock), learning, no accepted answers, every other optional column absent.
// The caller puts in the user id, the entry's UUID, the target language and the origin.
db::CardRow new_card_ids();

// The row's fields with the entry view's, moved over.
CardView assemble_card_view(db::CardRow card, dict::EntryView entry);

// The view of one card; its entry missing from the dictionary: "Record not found".
base::Result<CardView> card_with_entry(sqlite::Connection& conn, db::CardRow card, const dict::LookupHooks& hooks = {});
// Views in the rows' order; cards whose entry is missing are left out; a listed entry
// without a blob fails all. Entries are read with bound IN lists, split so no
// statement exceeds SQLite's limit of bound variables, and their blobs in one pass.
base::Result<std::vector<CardView>> card_views_for_rows(sqlite::Connection& conn, std::vector<db::CardRow> cards,
                                                        const dict::LookupHooks& hooks = {});

// Numbers distinct entry UUIDs 0, 1, … in the order they are first given. The texts
// are not copied: they must outlive the numbering.
class EntryNumbering {
 public:
  uint32_t number(std::string_view uuid);
  // The number given to `uuid`, if any.
  std::optional<uint32_t> find(std::string_view uuid) const;
  const std::vector<std::string_view>& uuids() const { return uuids_; }

 private:
  // Open addressing over a power-of-two table at most half full; a slot holds the
  // text's hash beside its number, so a probe rarely compares texts that differ.
  struct Slot {
    size_t hash = 0;
    uint32_t number = UINT32_MAX;  // empty
  };
  size_t probe(std::string_view uuid, size_t hash) const;
  void grow();
  std::vector<Slot> slots_;
  std::vector<std::string_view> uuids_;
};

// Cards to view, in view order, with their entries: entry_of[i] is the position of
// cards[i]'s entry in entry_uuids, the distinct UUIDs in the order of first use.
struct CardsByEntry {
  std::vector<db::CardRow*> cards;
  std::vector<uint32_t> entry_of;
  std::vector<std::string> entry_uuids;
};
// card_views_for_rows over rows kept by the caller (each row once); each row is moved
// into its view.
base::Result<std::vector<CardView>> card_views_by_entry(sqlite::Connection& conn, CardsByEntry cards,
                                                        const dict::LookupHooks& hooks = {});

// Card rows (every column of the cards table, in order) read for their views alone:
// the fields a view shows are kept compactly until the views are built (texts in
// blocks of bytes that never move, times parsed), the owner and the deletion mark are
// checked and dropped. A row is taken or refused exactly as db::CardRow::decode takes
// or refuses it, with the same error. The entries are numbered after the rows are read.
// Rows never move once added, nor does the table that finds them: other threads may
// read the rows below a count the adding thread handed them while it adds more.
class CardViewRows {
 public:
  CardViewRows();
  ~CardViewRows();
  CardViewRows(CardViewRows&&) noexcept;
  CardViewRows& operator=(CardViewRows&&) noexcept;

  // Reads the statement's current row.
  base::Result<void> add(const sqlite::Statement& st);
  // The adding thread's count.
  size_t size() const { return size_; }

  std::optional<double> stability(size_t i) const { return row(i).stability; }
  std::optional<double> difficulty(size_t i) const { return row(i).difficulty; }
  std::optional<base::Timestamp> last_reviewed_at(size_t i) const { return row(i).last_reviewed_at; }
  std::optional<base::Timestamp> next_review_at(size_t i) const { return row(i).next_review_at; }
  // Numbers the entries of the rows read since the last call, in row order (reading
  // the rows only, so other threads may read them meanwhile).
  void number_entries();
  uint32_t entry_of(size_t i) const { return entry_of_[i]; }
  const EntryNumbering& entries() const { return entries_; }

  // Puts row i's fields into its view (once per row: its accepted answers move over).
  void take_card_part(size_t i, CardView& v);
  // Copies row i's fields into `v`, whose other fields are left as they are (a view
  // reused for row after row keeps its texts' room).
  void copy_card_part(size_t i, CardView& v) const;

 private:
  // A text's bytes in texts_; a NULL column has no data.
  using Text = std::string_view;
  struct Row {
    Text id, entry_id, target_lang, notes, original_url, original_page_title, original_sentence;
    std::optional<base::Timestamp> next_review_at;
    base::Timestamp inserted_at, updated_at;
    std::optional<base::Timestamp> synced_at, last_reviewed_at;
    std::optional<double> stability, difficulty;
    CardStatus status = CardStatus::learning;
    db::StringList answers;
  };
  class Texts;
  // Row i is in block i / kBlock, whose pointer is in table i / (kBlock * kTable) of the
  // kTables made up front.
  static constexpr size_t kBlock = 1024;
  static constexpr size_t kTable = 1024;
  static constexpr size_t kTables = 1024;
  struct Table {
    std::unique_ptr<Row[]> blocks[kTable];
  };
  const Row& row(size_t i) const { return tables_[i / (kBlock * kTable)]->blocks[i / kBlock % kTable][i % kBlock]; }
  Row& row(size_t i) { return tables_[i / (kBlock * kTable)]->blocks[i / kBlock % kTable][i % kBlock]; }
  bool read_fast(const sqlite::Statement& st, Row& r);
  void keep(db::CardRow&& c, Row& r);

  std::unique_ptr<std::unique_ptr<Table>[]> tables_;
  size_t size_ = 0;
  std::unique_ptr<Texts> texts_;
  std::vector<uint32_t> entry_of_;
  EntryNumbering entries_;
};

// The views of rows kept in `rows`, in the order of `order` (positions into them, each
// once), as card_views_by_entry makes them: cards whose entry is missing are left out.
// Each row's card part is taken once.
base::Result<std::vector<CardView>> card_views_in_order(sqlite::Connection& conn, CardViewRows& rows,
                                                        std::span<const size_t> order,
                                                        const dict::LookupHooks& hooks = {});

// card_views_in_order's views as their JSON pieces, never built (the same bytes when
// written, and the same failures), made while the rows are still being read: from the
// first full block of rows on, each block's card pieces are written on helper threads
// as soon as it is complete; the entries are read once the rows are in.
class CardViewsJsonBuilder {
 public:
  explicit CardViewsJsonBuilder(const dict::LookupHooks& hooks = {});
  // Stops the pieces begun and waits for them.
  ~CardViewsJsonBuilder();
  CardViewsJsonBuilder(const CardViewsJsonBuilder&) = delete;
  CardViewsJsonBuilder& operator=(const CardViewsJsonBuilder&) = delete;

  base::Result<void> add(const sqlite::Statement& st);
  // The rows added so far (the helpers only read them).
  const CardViewRows& rows() const { return rows_; }
  // Once every row is added: the views in `order` (positions into the rows, each
  // once), their entries read on `conn`.
  base::Result<CardViewsJson> finish(sqlite::Connection& conn, std::span<const size_t> order);

 private:
  struct Run;
  void write_run(size_t r);

  const dict::LookupHooks hooks_;
  CardViewRows rows_;
  base::Mutex runs_mu_;
  std::deque<Run> runs_ GUARDED_BY(runs_mu_);  // one per block
  std::atomic<size_t> pieces_end_{0};          // the rows the pieces may be written for
  std::unique_ptr<base::PartFeed> feed_;       // the runs' pieces, from the first full block
};

// The card by id alone (a card marked deleted is found too); "Record not found".
base::Result<db::CardRow> load_card(sqlite::Connection& conn, std::string_view card_id);
// load_card and card_with_entry on one pooled connection.
base::Result<CardView> card_for_command(const db::PellumPool& pool, std::string_view card_id,
                                        const dict::LookupHooks& hooks = {});

// ---- Listing and counts -----------------------------------------------------------------

inline constexpr int32_t kDefaultPageSize = 20;
// Larger pages are cut to this size: a page is one statement plus its views, held in memory.
inline constexpr int32_t kMaxPageSize = 1000;

// A page of the user's cards, newest first (inserted_at, then id, descending), after
// the cursor. A non-empty filter keeps the cards whose entry has a headword or spelling
// token starting with it (bound as an FTS5 phrase prefix). A page size of 0 or less
// answers an empty page without a cursor; one above kMaxPageSize is cut to it.
base::Result<CardListPage> paginate_cards_query(const db::PellumPool& pool, std::optional<std::string_view> filter,
                                                std::optional<CardStatus> status,
                                                const std::optional<CardCursor>& cursor,
                                                std::optional<int32_t> page_size, const dict::LookupHooks& hooks = {});
// The same for a given user on a given connection.
base::Result<CardListPage> paginate_cards_query(sqlite::Connection& conn, const UserId& user,
                                                std::optional<std::string_view> filter,
                                                std::optional<CardStatus> status,
                                                const std::optional<CardCursor>& cursor,
                                                std::optional<int32_t> page_size, const dict::LookupHooks& hooks = {});
base::Result<int64_t> count_cards_query(const UserId& user, sqlite::Connection& conn, CardStatus status);
// Three counts (learning, later, known) on one pooled connection, without a transaction.
base::Result<CardCounts> count_cards(const db::PellumPool& pool);

// ---- Edits --------------------------------------------------------------------------------

// The immediate pushes after local edits. Implementations start them detached and drop
// their results; a call never blocks on the network.
class CardPushes {
 public:
  virtual ~CardPushes() = default;
  virtual void push_created_card(db::CardRow card) = 0;
  virtual void push_updated_card(db::CardRow card) = 0;
  virtual void push_deleted_card(std::string card_id) = 0;
  // One task pushing the deletions in order, one after the other; a failed push does
  // not stop the following ones.
  virtual void push_deleted_cards(std::vector<std::string> card_ids) = 0;
};

// The card sync's pushes of one card, as CardPushes runs them.
struct CardSyncPushes {
  std::function<base::Result<void>(const db::PellumPool&, const db::CardRow&)> push_created_card{};
  std::function<base::Result<void>(const db::PellumPool&, const db::CardRow&)> push_updated_card;
  std::function<base::Result<void>(const db::PellumPool&, const std::string&)> push_deleted_card;
};

// CardPushes as detached tasks of `runtime`, each with its own handle of the pool.
class DetachedCardPushes final : public CardPushes {
 public:
  // `runtime` must outlive this object and its tasks.
  DetachedCardPushes(base::Runtime& runtime, db::PellumPool pool, CardSyncPushes sync);
  void push_created_card(db::CardRow card) override;
  void push_updated_card(db::CardRow card) override;
  void push_deleted_card(std::string card_id) override;
  void push_deleted_cards(std::vector<std::string> card_ids) override;

 private:
  base::Runtime& runtime_;
  db::PellumPool pool_;
  CardSyncPushes sync_;
};

// Sets the status of one card (found by id alone): learning keeps its due time or makes
// it due now, later and known take it out of the queue; updated_at = now, synced_at
// cleared, nothing else changes. Then the re-read card's view and one update push. A
// view that fails keeps the write and starts no push.
base::Result<CardView> set_status_for_cards(const db::PellumPool& pool, std::string_view card_id, CardStatus status,
                                            CardPushes& pushes, const dict::LookupHooks& hooks = {},
                                            base::Timestamp now = base::Timestamp::now_system());
// set_status_for_cards for each id in order, each on its own connection with its own
// push; the first failure stops (the cards before it keep their new status and their
// pushes run) and fails the whole list. Duplicate ids are changed and answered twice.
base::Result<std::vector<CardView>> set_status_for_card_list(const db::PellumPool& pool,
                                                             const std::vector<std::string>& card_ids,
                                                             CardStatus status, CardPushes& pushes,
                                                             const dict::LookupHooks& hooks = {});
// delete_local_card for each id in order; the first failure stops as above.
base::Result<void> delete_local_cards(const db::PellumPool& pool, const std::vector<std::string>& card_ids,
                                      CardPushes& pushes);

// Marks the card deleted (synced_at cleared, deleted_at = now; updated_at kept), then
// one delete push. An unknown id fails with "Record not found" after the update, with
// no push.
base::Result<void> delete_local_card(const db::PellumPool& pool, std::string_view card_id, CardPushes& pushes,
                                     base::Timestamp now = base::Timestamp::now_system());

// What saving an entry as a card records besides the row; each reports its own failures.
struct CardCreateHooks {
  std::function<void()> latch_first_save;
  std::function<void(const dict::UsageEvent&)> track;
};

// Saves the dictionary entry with UUID `entry_uuid` as a new card of the signed-in user
// (a guest's card while nobody is signed in): learning, due now, unsynced, no origin.
// Every call inserts a new card. An unknown entry fails with "Record not found" before
// anything is written; a view that fails keeps the row, with no milestone, event or push.
// Then the first-save milestone, the event "card.create" and the create push.
base::Result<CardView> create_card(const db::PellumPool& pool, std::string_view entry_uuid,
                                   std::string_view target_lang, CardPushes& pushes, const CardCreateHooks& create = {},
                                   const dict::LookupHooks& hooks = {});
// The card's note as given (absent: NULL; the database refuses more than 500
// characters), updated_at = now, synced_at cleared; then the re-read card's view and
// one update push. Found by id alone; a view that fails keeps the write, with no push.
base::Result<CardView> update_card_notes(const db::PellumPool& pool, const CardInput& input, CardPushes& pushes,
                                         const dict::LookupHooks& hooks = {},
                                         base::Timestamp now = base::Timestamp::now_system());
// The same for the sentence the word was met in, normalised (normalize_card_sentence).
base::Result<CardView> set_card_sentence(const db::PellumPool& pool, std::string_view card_id,
                                         std::optional<std::string> sentence, CardPushes& pushes,
                                         const dict::LookupHooks& hooks = {},
                                         base::Timestamp now = base::Timestamp::now_system());
// Marks deleted every live card of the entry of the signed-in user (the guest's while
// nobody is signed in), all at one time in one BEGIN IMMEDIATE transaction, then one
// task pushing their deletions in that order. A failure changes no card and pushes
// nothing.
base::Result<void> delete_cards_of_entry(const db::PellumPool& pool, std::string_view entry_uuid, CardPushes& pushes);

}  // namespace pellum::models
