// Row types of the user and dictionary databases: owned records whose fields follow
// the column order of their table. decode() reads a row by position (statements of
// the query builder: selects of whole rows and RETURNING lists); decode_named() by
// column name (hand-written SQL).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "pellum/db/encodings.h"

namespace pellum::db {

using base::Date;
using base::Timestamp;

// The account and its pull cursors. Cards, reviews and review sessions each have a cursor of their
// own (set_cards_synced_at and its two siblings), so one kind can advance while another stays
// behind.
struct AccountRow {
  std::string user_id;
  std::string email;
  std::string token;
  std::optional<Timestamp> synced_at;
  std::optional<Timestamp> reviews_synced_at;
  std::string username;
  std::optional<Timestamp> review_sessions_synced_at;
  static Result<AccountRow> decode(const sqlite::Statement& st);
  friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

// Also serves as card_changeset, the pull's update, so a column added here has to be carried by
// update_card_from_wire as well as by the inserts and both decoders.
struct CardRow {
  std::string id;
  // Absent for a guest's card, until assign_guest_cards gives it an owner. Owner conditions
  // therefore need an IS NULL form, since `user_id = NULL` matches no row in SQL.
  std::optional<std::string> user_id;
  std::string entry_id;
  std::string target_lang;
  std::optional<Timestamp> next_review_at;
  Timestamp inserted_at;
  Timestamp updated_at;
  // Set by a soft delete, which leaves updated_at alone. Comparing updated_at by itself therefore
  // misses a delete; mark_card_synced compares both.
  std::optional<Timestamp> deleted_at;
  // Absent while the card waits for a push. The local changesets leave their own synced_at absent
  // by default and bind it as NULL, which puts an edited card back among the unsynced ones.
  std::optional<Timestamp> synced_at;
  std::optional<std::string> notes;
  std::optional<std::string> original_url;
  std::optional<std::string> original_page_title;
  std::optional<std::string> original_sentence;
  std::optional<double> stability;
  std::optional<double> difficulty;
  std::optional<Timestamp> last_reviewed_at;
  CardStatus status = CardStatus::learning;
  StringList accepted_answers;
  static Result<CardRow> decode(const sqlite::Statement& st);
  // Needed for card list pages with a full-text query, whose rows carry the extra column
  // `entry_uuid` and are read by name.
  static Result<CardRow> decode_named(const sqlite::Statement& st);
  // Compares every field, synced_at included: two copies of a card that differ only in their sync
  // mark are unequal.
  friend bool operator==(const CardRow&, const CardRow&) = default;
};

struct ReviewRow {
  std::string id;
  std::string card_id;
  // Held as stored, with no range enforced by the type. review_to_wire limits only what is sent: 0
  // goes out as 1 and 7 as 4, while the row keeps its number.
  int32_t rating = 0;
  Timestamp reviewed_at;
  std::optional<Timestamp> synced_at;
  std::optional<int32_t> duration_ms;
  std::optional<std::string> mode;  // the ReviewMode name; not checked
  std::optional<std::string> user_id;
  std::optional<std::string> session_id;
  static Result<ReviewRow> decode(const sqlite::Statement& st);
  friend bool operator==(const ReviewRow&, const ReviewRow&) = default;
};

struct ReviewSessionRow {
  std::string id;
  std::optional<std::string> user_id;
  Timestamp started_at;
  // The local day is stored beside the instant, so day totals go by where a session started: one
  // begun at 23:50 that runs past midnight counts wholly for the first day.
  Date started_local_date;
  int32_t utc_offset_minutes = 0;
  ReviewSessionSurface surface = ReviewSessionSurface::desktop;
  std::optional<int32_t> budget_minutes;
  int32_t extended_minutes = 0;
  int32_t planned_cards = 0;
  StringList queue_ids;
  std::optional<std::string> holder;
  std::optional<Timestamp> holder_seen_at;
  int64_t active_ms = 0;
  // Absent while the session is open, which is what open_review_sessions looks for.
  std::optional<Timestamp> ended_at;
  std::optional<ReviewSessionEndedBy> ended_by;
  Timestamp updated_at;
  std::optional<Timestamp> synced_at;
  static Result<ReviewSessionRow> decode(const sqlite::Statement& st);
  friend bool operator==(const ReviewSessionRow&, const ReviewSessionRow&) = default;
};

struct UserSettingRow {
  std::string kind;
  std::string value;
  Timestamp updated_at;
  // True until a push is confirmed. If a push read the row at updated_at 10 and an edit moved it
  // to 12 meanwhile, clearing with 10 matches nothing and the edit stays pending.
  bool pending = false;
  static Result<UserSettingRow> decode(const sqlite::Statement& st);
  friend bool operator==(const UserSettingRow&, const UserSettingRow&) = default;
};

struct DictionaryRow {
  int64_t id = 0;
  std::string lang_alpha;
  std::string lang_beta;
  static Result<DictionaryRow> decode(const sqlite::Statement& st);
  friend bool operator==(const DictionaryRow&, const DictionaryRow&) = default;
};

// Both fields are cleared together by lease_clear, so a released lease reads as two absent values.
struct SyncLease {
  std::optional<std::string> holder;
  std::optional<Timestamp> expires_at;
  static Result<SyncLease> decode(const sqlite::Statement& st);
  friend bool operator==(const SyncLease&, const SyncLease&) = default;
};

// A narrow form of ReviewRow. Positional reading never sees column names, so the select list must
// keep this order; too few columns fail, but surplus ones go unnoticed.
struct SessionReviewRow {
  std::string card_id;
  int32_t rating = 0;
  Timestamp reviewed_at;
  std::optional<Timestamp> synced_at;
  static Result<SessionReviewRow> decode(const sqlite::Statement& st);
  friend bool operator==(const SessionReviewRow&, const SessionReviewRow&) = default;
};

struct ReviewPaceRow {
  Timestamp reviewed_at;
  std::optional<int32_t> duration_ms;
  std::optional<std::string> mode;
  static Result<ReviewPaceRow> decode(const sqlite::Statement& st);
  friend bool operator==(const ReviewPaceRow&, const ReviewPaceRow&) = default;
};

// A usage event waiting for upload; `props` is JSON object text.
struct SpooledEventRow {
  int64_t id = 0;
  std::string name;
  Timestamp occurred_at;
  std::string props;
  static Result<SpooledEventRow> decode(const sqlite::Statement& st);
  friend bool operator==(const SpooledEventRow&, const SpooledEventRow&) = default;
};

// Dictionary database.

struct EntryRow {
  // Assigned by the database: insert_entry ignores the value given here and returns the stored
  // row. The uuid is what identifies an entry to callers beforehand.
  int64_t id = 0;
  std::string uuid;
  std::string lang{};
  std::string headword{};
  int64_t updated_at = 0;
  std::optional<int32_t> frequency_rank{};
  static Result<EntryRow> decode(const sqlite::Statement& st);
  static Result<EntryRow> decode_named(const sqlite::Statement& st);
  friend bool operator==(const EntryRow&, const EntryRow&) = default;
};

struct EntryBlobRow {
  // Kept with the blob because an IN list does not fix the order of its results; match blobs to
  // entries by this id, not by position.
  int64_t entry_id = 0;
  Bytes blob;
  static Result<EntryBlobRow> decode(const sqlite::Statement& st);
  friend bool operator==(const EntryBlobRow&, const EntryBlobRow&) = default;
};

struct LanguageRow {
  std::string name;
  // Microseconds, written together with synced_id as one checkpoint by set_language_checkpoint.
  std::optional<int64_t> synced_at;
  std::optional<std::string> synced_id;
  static Result<LanguageRow> decode(const sqlite::Statement& st);
  friend bool operator==(const LanguageRow&, const LanguageRow&) = default;
};

// A name of the dictionary's languages table that the feed is asked for: three
// lower-case ASCII letters ("eng", "jpn"). Names come from the dictionary file; only
// such a code goes into a request's path.
inline bool is_language_code(std::string_view name) {
  // The size test also turns away an empty name, for which all_of alone would be true. The plain
  // range comparison ignores the locale, so "ENG", "e/g" and bytes outside ASCII are refused.
  return name.size() == 3 && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Single-column results, by position.
Result<std::string> decode_text_column(const sqlite::Statement& st);
// NULL is a value here, not an error. Under load_optional the result nests two optionals: the
// outer one is absent when there is no row, the inner one when the row holds NULL.
Result<std::optional<std::string>> decode_optional_text_column(const sqlite::Statement& st);
// A count without GROUP BY gives one row even over an empty table, so load_one returns 0 there and
// not "Record not found".
Result<int64_t> decode_count(const sqlite::Statement& st);
// A nullable 64-bit integer (e.g. max(event_spool.id): NULL over an empty spool).
Result<std::optional<int64_t>> decode_optional_int64_column(const sqlite::Statement& st);
Result<Bytes> decode_blob_column(const sqlite::Statement& st);

// Results of hand-written queries, by column name.

struct ReviewDayCountRow {
  std::string date;
  int32_t count = 0;
  static Result<ReviewDayCountRow> decode_named(const sqlite::Statement& st);
};
// The date comes from SQLite's own local time, the same source as the days of review_day_counts,
// so the two texts can be compared directly.
struct TodayRow {
  std::string today;
  static Result<TodayRow> decode_named(const sqlite::Statement& st);
};
struct DayReviewRow {
  int32_t rating = 0;
  std::optional<int32_t> duration_ms;
  std::optional<std::string> session_id;
  static Result<DayReviewRow> decode_named(const sqlite::Statement& st);
};
struct ActiveMsRow {
  // Not nullable, while SQL's sum over no rows is NULL; the query itself has to turn that into 0,
  // or a non-null read fails.
  int64_t ms = 0;
  static Result<ActiveMsRow> decode_named(const sqlite::Statement& st);
};
struct LengthlessRow {
  std::string lengthless;
  static Result<LengthlessRow> decode_named(const sqlite::Statement& st);
};
struct ReadingRankRow {
  std::string reading;
  // Absent means unranked. An empty optional compares less than any number, so sorting on the bare
  // field would put unranked readings first.
  std::optional<int32_t> frequency_rank;
  static Result<ReadingRankRow> decode_named(const sqlite::Statement& st);
};
struct HeadwordRankRow {
  std::string headword;
  std::optional<int32_t> frequency_rank;
  static Result<HeadwordRankRow> decode_named(const sqlite::Statement& st);
};
struct SchemaObjectRow {
  std::string name;
  // SQLite keeps NULL here for the indexes it creates itself, which this field cannot hold, so a
  // query over the schema has to leave them out.
  std::string sql;
  static Result<SchemaObjectRow> decode_named(const sqlite::Statement& st);
};
struct UserVersionRow {
  int32_t user_version = 0;
  static Result<UserVersionRow> decode_named(const sqlite::Statement& st);
};
struct DatabaseFileRow {
  std::string name;
  std::string file;
  static Result<DatabaseFileRow> decode_named(const sqlite::Statement& st);
};
// Takes only `value`; reading by name does not look at a query's other columns.
struct NameValueRow {
  std::string value;
  static Result<NameValueRow> decode_named(const sqlite::Statement& st);
};
struct ApplicationIdRow {
  int32_t application_id = 0;
  static Result<ApplicationIdRow> decode_named(const sqlite::Statement& st);
};
struct TableCountRow {
  int64_t count = 0;
  static Result<TableCountRow> decode_named(const sqlite::Statement& st);
};
// The two inputs of install_needs_vacuum: 26 free of 100 is more than a quarter and calls for a
// VACUUM, 25 of 100 does not.
struct PageCountsRow {
  int64_t free = 0;
  int64_t total = 0;
  static Result<PageCountsRow> decode_named(const sqlite::Statement& st);
};

}  // namespace pellum::db
