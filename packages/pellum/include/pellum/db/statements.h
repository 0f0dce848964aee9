// The statement catalogue: every statement the database operations run, built with
// the query builder. Each function returns the statement's text and bound values;
// the operations in operations.h run them, and other subsystems may run them on their
// own connections.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pellum/db/query.h"
#include "pellum/db/rows.h"

namespace pellum::db::statements {

using sql::Statement;

// --- settings ----------------------------------------------------------------
Statement get_setting(const std::string& key);
Statement put_setting(const std::string& key, const std::string& value);
Statement insert_setting_if_absent(const std::string& key, const std::string& value);
Statement delete_setting(const std::string& key);
Statement upsert_user_setting(const UserSettingRow& row);
// Every user setting, by kind.
Statement load_user_settings();
Statement user_setting_by_kind(const std::string& kind);
Statement pending_user_settings();
// Clears pending only while updated_at is still the one read for the push.
Statement clear_user_setting_pending(const std::string& kind, Timestamp updated_at);

// Deletes nothing, but takes the user database's write lock: as the first statement
// of a deferred transaction it makes that transaction a writer of user.db alone, up
// front (BEGIN IMMEDIATE would also lock the attached dictionary, which its install
// and feed hold for seconds).
Statement take_user_write_lock();

// --- sync lease ----------------------------------------------------------------
Statement lease_holder();
Statement lease_state();
// Clears holder and expiry where the holder is `holder` (release and eviction).
Statement lease_clear(const std::string& holder);
Statement lease_take(const std::string& holder, Timestamp expires_at, Timestamp now);
Statement lease_renew(const std::string& holder, Timestamp expires_at);

// --- accounts ------------------------------------------------------------------
Statement load_account();
Statement insert_account(const std::string& user_id, const std::string& email, const std::string& username,
                         const std::string& token);
Statement account_by_id(const std::string& user_id);
Statement set_cards_synced_at(const std::string& user_id, Timestamp cursor);
Statement set_reviews_synced_at(const std::string& user_id, Timestamp cursor);
Statement set_review_sessions_synced_at(const std::string& user_id, Timestamp cursor);
Statement update_account_profile(const std::string& user_id, const std::string& email, const std::string& username);
Statement count_accounts();
Statement delete_account(const std::string& user_id);

// --- cards ---------------------------------------------------------------------
Statement insert_card(const CardRow& row);  // RETURNING the whole row
// insert_card without RETURNING: the card pull's insert, whose row nobody reads.
Statement insert_card_from_wire(const CardRow& row);
Statement card_by_id(const std::string& id);
Statement card_by_id_limit_one(const std::string& id);
Statement cards_by_ids(const std::vector<std::string>& ids);
Statement unsynced_cards(const std::optional<std::string>& user_id);
Statement count_unsynced(const sql::Table& table, const std::string& user_id);
// Marks a pushed card synced only while it is unchanged: the same updated_at and the
// same deleted_at (a delete made during the push is still pushed).
Statement mark_card_synced(const CardRow& pushed, Timestamp synced_at);
// Clears the sync mark of a card the pull kept as newer than the server's copy, only
// while it still has that updated_at, so the next push sends it.
Statement mark_card_unsynced(const std::string& id, Timestamp updated_at);
Statement delete_card(const std::string& id);

// Changesets of local card edits. Each names the card it updates (`id`, the key of
// the condition and of the re-read by card_by_id); absent optional values are bound
// NULL.
struct card_sentence_changeset {
  std::string id;
  std::optional<std::string> original_sentence;
  Timestamp updated_at;
  std::optional<Timestamp> synced_at{};
};
struct card_edit_changeset {
  std::string id;
  std::optional<std::string> notes;
  std::optional<Timestamp> synced_at{};
  Timestamp updated_at;
};
struct card_status_changeset {
  std::string id;
  CardStatus status = CardStatus::learning;
  std::optional<Timestamp> next_review_at;
  Timestamp updated_at;
  std::optional<Timestamp> synced_at{};
};
struct card_grade_changeset {
  std::string id;
  CardStatus status = CardStatus::learning;
  std::optional<Timestamp> next_review_at;
  std::optional<double> stability;
  std::optional<double> difficulty;
  std::optional<Timestamp> last_reviewed_at;
  Timestamp updated_at;
  std::optional<Timestamp> synced_at;
};
// The soft delete: `updated_at` stays as it was.
struct card_tombstone_changeset {
  std::string id;
  std::optional<Timestamp> synced_at{};
  Timestamp deleted_at;
};
// A pulled card over the local row: every column but `id` (the condition's key). An
// absent optional value is written as NULL, as an insert of the same card would store
// it (one server record gives one local state); only an absent `user_id` is left out
// of the SET list, so a card keeps its owner when no account is stored.
using card_changeset = CardRow;

Statement set_card_sentence(const card_sentence_changeset& c);
Statement update_card(const card_edit_changeset& c);
Statement set_card_status(const card_status_changeset& c);
Statement apply_grade(const card_grade_changeset& c);
Statement tombstone_card(const card_tombstone_changeset& c);
Statement update_card_from_wire(const card_changeset& c);
// Gives every card without an owner to `user_id`.
Statement assign_guest_cards(const std::string& user_id);
// The learning cards of the owner (the guest's when `user_id` is absent) that are not
// deleted and are due by `cutoff`, in no order: the queue orders them itself, ties by
// due time included, at a fraction of what sorting whole rows in SQL costs.
Statement due_learning_cards(const std::optional<std::string>& user_id, Timestamp cutoff);
// The cards of one entry that are not deleted, of the signed-in user (or the guest's
// when `user_id` is absent); run with load_cards_filtered.
Statement live_cards_of_entry(const std::optional<std::string>& user_id, const std::string& entry_id);
// The same for the cards of any of `entry_ids`.
Statement live_cards_of_entries(const std::optional<std::string>& user_id, const std::vector<std::string>& entry_ids);
Statement count_cards();
// The owner's cards in `status` that are not deleted.
Statement count_live_cards(const std::optional<std::string>& user_id, CardStatus status);

// One page of the card list: the owner's cards that are not deleted, newest first (ties
// by id, descending), only those in `status` and those after `after` when given, at
// most `limit` rows. With `fts_query` (a bound FTS5 query), only the cards whose entry
// matches it by headword or by spelling, each once, with the extra column `entry_uuid`:
// those rows are read by column name, the others by position.
struct card_page_cursor {
  Timestamp inserted_at;
  std::string id;
};
struct card_page_query {
  std::optional<std::string> user_id{};
  std::optional<std::string> fts_query{};
  std::optional<CardStatus> status{};
  std::optional<card_page_cursor> after{};
  int64_t limit = 0;
};
Statement card_list_page(const card_page_query& q);

// --- reviews -------------------------------------------------------------------
Statement insert_review(const ReviewRow& row, bool ignore_existing);
Statement unsynced_reviews(const std::optional<std::string>& user_id);
Statement mark_reviews_synced(const std::vector<std::string>& ids, Timestamp now);
Statement session_reviews(const std::string& session_id);
Statement assign_guest_reviews(const std::string& user_id);
Statement count_reviews();
// The owner's latest `limit` reviews, newest first: reviewed_at, duration_ms, mode.
Statement recent_review_timings(const std::optional<std::string>& user_id, int64_t limit);
// The owner's latest review time alone (no row when there is no review).
Statement latest_review_time(const std::optional<std::string>& user_id);

// The review statistics, by column name. Their days are local days of SQLite's
// 'localtime'; each has one text per owner form (user_id = ? or user_id IS NULL, the
// user id bound first when present), so each form is prepared once.
// One row, `today`: the local date.
Statement local_today();
// `date` and `count`: the owner's reviews per local day, oldest day first.
Statement review_day_counts(const std::optional<std::string>& user_id);
// `rating`, `duration_ms`, `session_id` of the owner's reviews of local day `day`, in
// review order.
Statement reviews_of_local_day(const std::optional<std::string>& user_id, Date day);
// One row, `ms`: the active milliseconds of the owner's sessions started on `day`, 0
// when there are none.
Statement active_ms_of_local_day(const std::optional<std::string>& user_id, Date day);

// --- review sessions -----------------------------------------------------------
Statement insert_review_session(const ReviewSessionRow& row);
Statement save_review_session(const ReviewSessionRow& row);
Statement review_session_by_id(const std::string& id);
Statement review_session_by_id_limit_one(const std::string& id);
Statement unsynced_review_sessions(const std::optional<std::string>& user_id);
// The review-session form of mark_card_unsynced.
Statement mark_review_session_unsynced(const std::string& id, Timestamp updated_at);
// Sets the holder (NULL when absent).
Statement session_holder_update(const std::string& id, const std::optional<std::string>& holder);
// The owner's sessions that have not ended, the latest started first.
Statement open_review_sessions(const std::optional<std::string>& user_id);
// The owner's session `id` (LIMIT 1).
Statement owned_review_session(const std::optional<std::string>& user_id, const std::string& id);
// The owner's session that ran out of time or cards most recently (LIMIT 1).
Statement latest_reopenable_session(const std::optional<std::string>& user_id);

struct session_end_changeset {
  std::string id;
  std::optional<Timestamp> ended_at;
  std::optional<ReviewSessionEndedBy> ended_by;
  Timestamp updated_at;
  std::optional<Timestamp> synced_at;
};
Statement end_review_session(const session_end_changeset& c);
Statement assign_guest_review_sessions(const std::string& user_id);

// --- event spool ---------------------------------------------------------------
Statement insert_spooled_event(const std::string& name, Timestamp occurred_at, const std::string& props);
// One row: the highest spooled id, NULL when the spool is empty.
Statement max_spooled_event_id();
// The oldest events up to `max_id`, at most `limit` (the flush reads 500).
Statement spooled_events_through(int64_t max_id, int64_t limit);
Statement delete_spooled_events_through(int64_t last_id);
// Keeps the newest `keep` ids: deletes every id at most max(id) - keep. The number is
// part of the text (the upload keeps 5000).
Statement trim_spooled_events(int64_t keep);

// --- dictionary pairs -------------------------------------------------------------
Statement enable_dictionary_pair(const std::string& alpha, const std::string& beta);
Statement list_dictionary_pairs();
Statement dictionary_for_pair(const std::string& alpha, const std::string& beta);
// The pairs other than (alpha, beta).
Statement count_other_dictionary_pairs(const std::string& alpha, const std::string& beta);
Statement delete_dictionary_pair(const std::string& alpha, const std::string& beta);

// --- migrations -----------------------------------------------------------------
Statement record_migration(const std::string& version);

// --- dictionary database -------------------------------------------------------
Statement insert_entry(const EntryRow& row);  // row.id is ignored; RETURNING the row
Statement insert_entry_blob(int64_t entry_id, const Bytes& blob);
Statement insert_spelling(int64_t id, const std::string& text);
Statement insert_inflection_text(int64_t id, const std::string& text);
Statement insert_reading(int64_t id, const std::string& reading, int64_t position, const std::string& lengthless,
                         const std::string& romaji);
Statement insert_inflection_reading(int64_t id, const std::string& reading, const std::string& lengthless,
                                    const std::string& romaji);
Statement all_languages();
Statement languages_by_names(const std::vector<std::string>& names);
Statement entry_by_uuid(const std::string& uuid);
Statement entries_by_uuids(const std::vector<std::string>& uuids);
// Every column of the entries with those UUIDs, then each one's blob (NULL for an
// entry without one), in the byte order of the UUIDs, each entry once.
Statement entries_with_blobs_by_uuids(const std::vector<std::string>& uuids);
Statement entries_by_ids(const std::vector<int64_t>& ids);
// The blob alone (decode_blob_column).
Statement entry_blob_by_id(int64_t entry_id);
// (entry_id, blob) pairs (EntryBlobRow).
Statement entry_blobs_by_ids(const std::vector<int64_t>& entry_ids);
Statement delete_entry_by_uuid(const std::string& uuid);
Statement set_language_checkpoint(const std::string& language, int64_t synced_at_micros, const std::string& synced_id);

}  // namespace pellum::db::statements
