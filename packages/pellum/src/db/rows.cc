/*
 * Turns the current row of a SQLite statement into typed structs. The decode functions read
 * columns by position, each get taking the next one, so the order of the calls has to match the
 * order of the SELECT list; the decode_named functions look columns up by name and need matching
 * names or aliases instead. In both, TRY returns the first column's error at once and no
 * half-filled struct reaches the caller. Columns that may be NULL are read with get_opt, the
 * others with get.
 */
#include "pellum/db/rows.h"

#include "pellum/db/row.h"

namespace pellum::db {

// Keeps the kind of the error, so callers can still tell errors apart by it, and puts the column
// in front of the message, as in: Error deserializing field 'rating': followed by the cause. A
// column without a name gets the shorter text.
base::Error PositionalRow::wrap(int i, const base::Error& e) const {
  std::string col = st_.column_name(i);
  if (col.empty()) return base::Error(e.kind(), "Error deserializing field: " + e.message());
  return base::Error(e.kind(), "Error deserializing field '" + col + "': " + e.message());
}

// Follows kAccountCols, where username stands between the two review sync times and not beside
// email.
Result<AccountRow> AccountRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  AccountRow a;
  a.user_id = TRY(r.get<std::string>());
  a.email = TRY(r.get<std::string>());
  a.token = TRY(r.get<std::string>());
  a.synced_at = TRY(r.get_opt<Timestamp>());
  a.reviews_synced_at = TRY(r.get_opt<Timestamp>());
  a.username = TRY(r.get<std::string>());
  a.review_sessions_synced_at = TRY(r.get_opt<Timestamp>());
  return a;
}

// The same fields in the same order, read by position or by name.
#define KELVA_CARD_FIELDS(GET, GET_OPT)                                     \
  c.id = TRY(GET(std::string, "id"));                                       \
  c.user_id = TRY(GET_OPT(std::string, "user_id"));                         \
  c.entry_id = TRY(GET(std::string, "entry_id"));                           \
  c.target_lang = TRY(GET(std::string, "target_lang"));                     \
  c.next_review_at = TRY(GET_OPT(Timestamp, "next_review_at"));             \
  c.inserted_at = TRY(GET(Timestamp, "inserted_at"));                       \
  c.updated_at = TRY(GET(Timestamp, "updated_at"));                         \
  c.deleted_at = TRY(GET_OPT(Timestamp, "deleted_at"));                     \
  c.synced_at = TRY(GET_OPT(Timestamp, "synced_at"));                       \
  c.notes = TRY(GET_OPT(std::string, "notes"));                             \
  c.original_url = TRY(GET_OPT(std::string, "original_url"));               \
  c.original_page_title = TRY(GET_OPT(std::string, "original_page_title")); \
  c.original_sentence = TRY(GET_OPT(std::string, "original_sentence"));     \
  c.stability = TRY(GET_OPT(double, "stability"));                          \
  c.difficulty = TRY(GET_OPT(double, "difficulty"));                        \
  c.last_reviewed_at = TRY(GET_OPT(Timestamp, "last_reviewed_at"));         \
  c.status = TRY(GET(CardStatus, "status"));                                \
  c.accepted_answers = TRY(GET(StringList, "accepted_answers"));

// The positional pair drops the name and the named pair passes it on, so one field list serves
// both ways of reading. All four expect a local row reader called r, and the card list also
// expects the struct to be called c.
#define POS(T, name) r.get<T>()
#define POS_OPT(T, name) r.get_opt<T>()
#define NAMED(T, name) r.get<T>(name)
#define NAMED_OPT(T, name) r.get_opt<T>(name)

// Needs the columns in the order of kCardCols, as select without columns and insert with returning
// write them. The names in the field list play no part here.
Result<CardRow> CardRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  CardRow c;
  KELVA_CARD_FIELDS(POS, POS_OPT)
  return c;
}

// For queries whose columns come in another order or among others. Each name in the field list has
// to be a column name of the result.
Result<CardRow> CardRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  CardRow c;
  KELVA_CARD_FIELDS(NAMED, NAMED_OPT)
  return c;
}

// Follows kReviewCols. Duration, mode, user and session may be missing from a review, while card,
// rating and time may not.
Result<ReviewRow> ReviewRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  ReviewRow v;
  v.id = TRY(r.get<std::string>());
  v.card_id = TRY(r.get<std::string>());
  v.rating = TRY(r.get<int32_t>());
  v.reviewed_at = TRY(r.get<Timestamp>());
  v.synced_at = TRY(r.get_opt<Timestamp>());
  v.duration_ms = TRY(r.get_opt<int32_t>());
  v.mode = TRY(r.get_opt<std::string>());
  v.user_id = TRY(r.get_opt<std::string>());
  v.session_id = TRY(r.get_opt<std::string>());
  return v;
}

// Follows the 17 columns of kReviewSessionCols. Several neighbours have the same type, such as
// extended_minutes and planned_cards, so a swap there would go unnoticed by the types.
Result<ReviewSessionRow> ReviewSessionRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  ReviewSessionRow s;
  s.id = TRY(r.get<std::string>());
  s.user_id = TRY(r.get_opt<std::string>());
  s.started_at = TRY(r.get<Timestamp>());
  s.started_local_date = TRY(r.get<Date>());
  s.utc_offset_minutes = TRY(r.get<int32_t>());
  s.surface = TRY(r.get<ReviewSessionSurface>());
  s.budget_minutes = TRY(r.get_opt<int32_t>());
  s.extended_minutes = TRY(r.get<int32_t>());
  s.planned_cards = TRY(r.get<int32_t>());
  // The whole list of ids sits in one column and is decoded by the StringList type, as
  // accepted_answers is for cards.
  s.queue_ids = TRY(r.get<StringList>());
  s.holder = TRY(r.get_opt<std::string>());
  s.holder_seen_at = TRY(r.get_opt<Timestamp>());
  // Read as 64 bits, unlike the minute counts: 32 bits of milliseconds would end after about 24
  // days.
  s.active_ms = TRY(r.get<int64_t>());
  s.ended_at = TRY(r.get_opt<Timestamp>());
  s.ended_by = TRY(r.get_opt<ReviewSessionEndedBy>());
  s.updated_at = TRY(r.get<Timestamp>());
  s.synced_at = TRY(r.get_opt<Timestamp>());
  return s;
}

Result<UserSettingRow> UserSettingRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  UserSettingRow u;
  u.kind = TRY(r.get<std::string>());
  u.value = TRY(r.get<std::string>());
  u.updated_at = TRY(r.get<Timestamp>());
  u.pending = TRY(r.get<bool>());
  return u;
}

Result<DictionaryRow> DictionaryRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  DictionaryRow d;
  d.id = TRY(r.get<int64_t>());
  d.lang_alpha = TRY(r.get<std::string>());
  d.lang_beta = TRY(r.get<std::string>());
  return d;
}

// Starts at holder, so the SELECT has to leave out id. With the whole of kSyncLeaseCols the id
// would be read as the holder and the holder as the expiry time. Both fields can be NULL.
Result<SyncLease> SyncLease::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  SyncLease l;
  l.holder = TRY(r.get_opt<std::string>());
  l.expires_at = TRY(r.get_opt<Timestamp>());
  return l;
}

// A part of a review: the SELECT has to name these four columns in this order, without the id that
// comes first in kReviewCols.
Result<SessionReviewRow> SessionReviewRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  SessionReviewRow v;
  v.card_id = TRY(r.get<std::string>());
  v.rating = TRY(r.get<int32_t>());
  v.reviewed_at = TRY(r.get<Timestamp>());
  v.synced_at = TRY(r.get_opt<Timestamp>());
  return v;
}

// The SELECT has to name these three columns. In kReviewCols synced_at stands between reviewed_at
// and duration_ms, so a whole review row doesn't fit.
Result<ReviewPaceRow> ReviewPaceRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  ReviewPaceRow v;
  v.reviewed_at = TRY(r.get<Timestamp>());
  v.duration_ms = TRY(r.get_opt<int32_t>());
  v.mode = TRY(r.get_opt<std::string>());
  return v;
}

// Works like the card list, with the struct called e. The order is that of kEntryCols.
#define KELVA_ENTRY_FIELDS(GET, GET_OPT)          \
  e.id = TRY(GET(int64_t, "id"));                 \
  e.uuid = TRY(GET(std::string, "uuid"));         \
  e.lang = TRY(GET(std::string, "lang"));         \
  e.headword = TRY(GET(std::string, "headword")); \
  e.updated_at = TRY(GET(int64_t, "updated_at")); \
  e.frequency_rank = TRY(GET_OPT(int32_t, "frequency_rank"));

Result<EntryRow> EntryRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  EntryRow e;
  KELVA_ENTRY_FIELDS(POS, POS_OPT)
  return e;
}

Result<EntryRow> EntryRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  EntryRow e;
  KELVA_ENTRY_FIELDS(NAMED, NAMED_OPT)
  return e;
}

Result<EntryBlobRow> EntryBlobRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  EntryBlobRow b;
  b.entry_id = TRY(r.get<int64_t>());
  b.blob = TRY(r.get<Bytes>());
  return b;
}

// synced_at is read as a plain integer here, not as a Timestamp as in the account and card rows.
// Both sync fields are empty when the columns are NULL.
Result<LanguageRow> LanguageRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  LanguageRow l;
  l.name = TRY(r.get<std::string>());
  l.synced_at = TRY(r.get_opt<int64_t>());
  l.synced_id = TRY(r.get_opt<std::string>());
  return l;
}

// This and the other single-column decoders build a fresh reader and take its first column;
// further columns in the row are not looked at.
Result<std::string> decode_text_column(const sqlite::Statement& st) { return PositionalRow(st).get<std::string>(); }
// Keeps NULL apart from an empty string: the first gives no value, the second an empty one.
Result<std::optional<std::string>> decode_optional_text_column(const sqlite::Statement& st) {
  return PositionalRow(st).get_opt<std::string>();
}
Result<int64_t> decode_count(const sqlite::Statement& st) { return PositionalRow(st).get<int64_t>(); }
// Fits select_max on an integer column, where an empty table gives NULL and so no value here.
Result<std::optional<int64_t>> decode_optional_int64_column(const sqlite::Statement& st) {
  return PositionalRow(st).get_opt<int64_t>();
}
// Inside braces C++ evaluates the initializers from left to right, so the positional reads still
// happen in column order. Keep the fields in the order of kEventCols.
Result<SpooledEventRow> SpooledEventRow::decode(const sqlite::Statement& st) {
  PositionalRow r(st);
  return SpooledEventRow{.id = TRY(r.get<int64_t>()),
                         .name = TRY(r.get<std::string>()),
                         .occurred_at = TRY(r.get<Timestamp>()),
                         .props = TRY(r.get<std::string>())};
}
Result<Bytes> decode_blob_column(const sqlite::Statement& st) { return PositionalRow(st).get<Bytes>(); }

// The query has to name its columns date and count, with AS if they are expressions.
Result<ReviewDayCountRow> ReviewDayCountRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  return ReviewDayCountRow{TRY(r.get<std::string>("date")), TRY(r.get<int32_t>("count"))};
}
Result<TodayRow> TodayRow::decode_named(const sqlite::Statement& st) {
  return TodayRow{TRY(NamedRow(st).get<std::string>("today"))};
}
Result<DayReviewRow> DayReviewRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  DayReviewRow d;
  d.rating = TRY(r.get<int32_t>("rating"));
  d.duration_ms = TRY(r.get_opt<int32_t>("duration_ms"));
  d.session_id = TRY(r.get_opt<std::string>("session_id"));
  return d;
}
// The field can't hold a NULL. In SQLite sum over no rows gives NULL, so a query that sums has to
// turn that into a number and call the column ms.
Result<ActiveMsRow> ActiveMsRow::decode_named(const sqlite::Statement& st) {
  return ActiveMsRow{TRY(NamedRow(st).get<int64_t>("ms"))};
}
Result<LengthlessRow> LengthlessRow::decode_named(const sqlite::Statement& st) {
  return LengthlessRow{TRY(NamedRow(st).get<std::string>("lengthless"))};
}
// The rank is optional, so a reading without one still gives a row.
Result<ReadingRankRow> ReadingRankRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  ReadingRankRow v;
  v.reading = TRY(r.get<std::string>("reading"));
  v.frequency_rank = TRY(r.get_opt<int32_t>("frequency_rank"));
  return v;
}
Result<HeadwordRankRow> HeadwordRankRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  HeadwordRankRow v;
  v.headword = TRY(r.get<std::string>("headword"));
  v.frequency_rank = TRY(r.get_opt<int32_t>("frequency_rank"));
  return v;
}
// In SQLite's schema table sql is NULL for the indexes it makes by itself. There is no place for
// NULL here, so a query on that table has to leave those rows out.
Result<SchemaObjectRow> SchemaObjectRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  SchemaObjectRow v;
  v.name = TRY(r.get<std::string>("name"));
  v.sql = TRY(r.get<std::string>("sql"));
  return v;
}
Result<UserVersionRow> UserVersionRow::decode_named(const sqlite::Statement& st) {
  return UserVersionRow{TRY(NamedRow(st).get<int32_t>("user_version"))};
}
Result<DatabaseFileRow> DatabaseFileRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  DatabaseFileRow v;
  v.name = TRY(r.get<std::string>("name"));
  v.file = TRY(r.get<std::string>("file"));
  return v;
}
Result<NameValueRow> NameValueRow::decode_named(const sqlite::Statement& st) {
  return NameValueRow{TRY(NamedRow(st).get<std::string>("value"))};
}
Result<ApplicationIdRow> ApplicationIdRow::decode_named(const sqlite::Statement& st) {
  return ApplicationIdRow{TRY(NamedRow(st).get<int32_t>("application_id"))};
}
// A bare COUNT(*) gets no column called count, so the query has to add AS count. The statement
// made by sql::count has no such alias and goes with decode_count.
Result<TableCountRow> TableCountRow::decode_named(const sqlite::Statement& st) {
  return TableCountRow{TRY(NamedRow(st).get<int64_t>("count"))};
}
// Both numbers come from one row, so one query has to return them under the names free and total.
Result<PageCountsRow> PageCountsRow::decode_named(const sqlite::Statement& st) {
  NamedRow r(st);
  PageCountsRow v;
  v.free = TRY(r.get<int64_t>("free"));
  v.total = TRY(r.get<int64_t>("total"));
  return v;
}

}  // namespace pellum::db
