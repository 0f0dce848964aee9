// g++ 12 reports std::variant members of sqlite::Value as maybe-uninitialized when
// they are moved into vectors (a known false positive of that compiler).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "pellum/db/statements.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace pellum::db::statements {

using namespace sql;

namespace {
// An absent field gives an empty optional and not a bound NULL, so the insert builder can tell a
// missing value from a present one.
template <typename T>
std::optional<sqlite::Value> opt(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return bind_value(*v);
}
// Wraps a required value in the same optional type that opt returns, so both can stand in one list
// of column values.
template <typename T>
std::optional<sqlite::Value> val(const T& v) {
  return bind_value(v);
}
// Every changeset of this file has a plain or nullable element, so update() cannot
// refuse it.
Statement must(Result<Statement> s) { return std::move(*s); }
}  // namespace

Statement get_setting(const std::string& key) { return select(kSettings, {"value"}, eq(kSettings, "key", key), {}, 1); }
// One statement both creates and overwrites: when the key exists, the conflict clause replaces its
// value, so the caller need not look first.
Statement put_setting(const std::string& key, const std::string& value) {
  return insert(kSettings, {{"key", val(key)}, {"value", val(value)}}, do_update("key", {{"value", value}}));
}
// The counterpart of put_setting for defaults: a value already stored under the key survives, and
// a repeated call changes nothing.
Statement insert_setting_if_absent(const std::string& key, const std::string& value) {
  return insert(kSettings, {{"key", val(key)}, {"value", val(value)}}, do_nothing());
}
Statement delete_setting(const std::string& key) { return delete_from(kSettings, eq(kSettings, "key", key)); }

// The condition matches no row, yet SQLite treats the statement as a write and takes the write
// lock when it runs. Inside a transaction the lock is then held until the end, so later reads and
// writes there cannot be overtaken by another writer. The main prefix picks the main database even
// if others are attached.
Statement take_user_write_lock() { return raw("DELETE FROM main.settings WHERE 0"); }

// Value, time and pending flag are replaced together on conflict, so the flag describes the value
// stored with it. The times are not compared: the last call wins even if its updated_at is older,
// and the caller has to decide beforehand whether the row should be written.
Statement upsert_user_setting(const UserSettingRow& row) {
  return insert(kUserSettings,
                {{"kind", val(row.kind)},
                 {"value", val(row.value)},
                 {"updated_at", val(row.updated_at)},
                 {"pending", val(row.pending)}},
                do_update("kind", {{"value", row.value},
                                   {"updated_at", bind_value(row.updated_at)},
                                   {"pending", bind_value(row.pending)}}));
}
Statement load_user_settings() { return select(kUserSettings, {}, std::nullopt, {asc(kUserSettings, "kind")}); }
Statement user_setting_by_kind(const std::string& kind) {
  return select(kUserSettings, {}, eq(kUserSettings, "kind", kind), {}, 1);
}
Statement pending_user_settings() { return select(kUserSettings, {}, eq(kUserSettings, "pending", bind_value(true))); }
// The time guards against an edit made while the setting was being sent. If the value sent was
// from 09:30:00 and the user changed it at 09:31:00, no row matches, and the newer value stays
// pending.
Statement clear_user_setting_pending(const std::string& kind, Timestamp updated_at) {
  return must(update(kUserSettings, {plain("pending", bind_value(false))},
                     eq(kUserSettings, "kind", kind) && eq(kUserSettings, "updated_at", bind_value(updated_at))));
}

// The lease statements only read and update, and the reads have no filter. They rely on the lease
// row being there already; without it, taking the lease changes no row.
Statement lease_holder() { return select(kSyncLease, {"holder"}, std::nullopt, {}, 1); }
Statement lease_state() { return select(kSyncLease, {"holder", "expires_at"}, std::nullopt, {}, 1); }
// The holder test keeps a process that has lost the lease from clearing the one its successor
// holds. Setting expires_at to NULL is what makes the lease free for lease_take.
Statement lease_clear(const std::string& holder) {
  return must(
      update(kSyncLease,
             {nullable("holder", std::optional<std::string>()), nullable("expires_at", std::optional<Timestamp>())},
             eq(kSyncLease, "holder", holder)));
}
// Test and claim are one update, so two processes cannot both succeed; the number of changed rows
// tells the caller who won. The lease is free when expires_at is NULL or strictly before now: one
// that expires at 09:30:00 cannot be taken at exactly 09:30:00. The current holder is bound by the
// same test and extends its lease through lease_renew.
Statement lease_take(const std::string& holder, Timestamp expires_at, Timestamp now) {
  return must(update(kSyncLease, {plain("holder", holder), plain("expires_at", bind_value(expires_at))},
                     is_null(kSyncLease, "expires_at") || lt(kSyncLease, "expires_at", bind_value(now))));
}
// Expiry is not tested, so a holder that comes late can still renew as long as nobody else has
// taken the lease. After a takeover the holder differs and no row changes.
Statement lease_renew(const std::string& holder, Timestamp expires_at) {
  return must(update(kSyncLease, {plain("expires_at", bind_value(expires_at))}, eq(kSyncLease, "holder", holder)));
}

Statement load_account() { return select(kAccounts, {}, std::nullopt, {}, 1); }
Statement insert_account(const std::string& user_id, const std::string& email, const std::string& username,
                         const std::string& token) {
  return insert(kAccounts,
                {{"user_id", val(user_id)}, {"email", val(email)}, {"username", val(username)}, {"token", val(token)}},
                {}, true);
}
Statement account_by_id(const std::string& user_id) { return select(kAccounts, {}, eq(kAccounts, "user_id", user_id)); }
namespace {
// The column name becomes part of the statement and is not a bound value, so it must be one of the
// fixed names passed by the wrappers below. The cursor is written without comparing it to the
// stored one, so the caller must keep it from moving backwards.
Statement set_account_cursor(std::string_view column, const std::string& user_id, Timestamp cursor) {
  return must(update(kAccounts, {plain(column, bind_value(cursor))}, eq(kAccounts, "user_id", user_id)));
}
}  // namespace
// The cursor for cards lives in the plain synced_at column, whereas the other two kinds have
// prefixed columns. In the accounts table this is a position in the sync, not a mark on a row as
// in cards.
Statement set_cards_synced_at(const std::string& user_id, Timestamp cursor) {
  return set_account_cursor("synced_at", user_id, cursor);
}
Statement set_reviews_synced_at(const std::string& user_id, Timestamp cursor) {
  return set_account_cursor("reviews_synced_at", user_id, cursor);
}
Statement set_review_sessions_synced_at(const std::string& user_id, Timestamp cursor) {
  return set_account_cursor("review_sessions_synced_at", user_id, cursor);
}
// Leaves the token and the sync cursors alone, so a profile change neither signs the user out nor
// restarts the sync.
Statement update_account_profile(const std::string& user_id, const std::string& email, const std::string& username) {
  return must(
      update(kAccounts, {plain("email", email), plain("username", username)}, eq(kAccounts, "user_id", user_id)));
}

Statement count_accounts() { return count(kAccounts); }
Statement delete_account(const std::string& user_id) {
  return delete_from(kAccounts, eq(kAccounts, "user_id", user_id));
}

namespace {
// The card's values in the table's column order, absent ones empty.
std::array<std::optional<sqlite::Value>, 18> card_values(const CardRow& c) {
  // The values carry no names, so their position alone decides the column. A new column needs its
  // value at the matching place and a larger array size. Leaving out one value still compiles: the
  // later ones move up a place and the last slot stays empty.
  return {val(c.id),
          opt(c.user_id),
          val(c.entry_id),
          val(c.target_lang),
          opt(c.next_review_at),
          val(c.inserted_at),
          val(c.updated_at),
          opt(c.deleted_at),
          opt(c.synced_at),
          opt(c.notes),
          opt(c.original_url),
          opt(c.original_page_title),
          opt(c.original_sentence),
          opt(c.stability),
          opt(c.difficulty),
          opt(c.last_reviewed_at),
          val(c.status),
          val(c.accepted_answers)};
}
}  // namespace

// The form is built on the first call and shared by later ones, so each insert only fills in
// values. There is no conflict clause: a card whose id is already taken makes the insert fail
// instead of replacing the row.
Statement insert_card(const CardRow& c) {
  static const InsertForm form(kCards, {}, true);
  auto values = card_values(c);
  return form(values);
}
Statement insert_card_from_wire(const CardRow& c) {
  static const InsertForm form(kCards);
  auto values = card_values(c);
  return form(values);
}
Statement card_by_id(const std::string& id) { return select(kCards, {}, eq(kCards, "id", id)); }
Statement card_by_id_limit_one(const std::string& id) { return select(kCards, {}, eq(kCards, "id", id), {}, 1); }
// No order is requested, and an id that is unknown yields no row, so the caller must match the
// results by id and not by position in the list.
Statement cards_by_ids(const std::vector<std::string>& ids) {
  return select(kCards, {}, in(kCards, "id", {ids.begin(), ids.end()}));
}
Statement unsynced_cards(const std::optional<std::string>& user_id) {
  // Bound as a value even when absent (NULL matches no row): the card push runs only
  // with a stored account.
  return select(kCards, {}, eq(kCards, "user_id", bind_value(user_id)) && is_null(kCards, "synced_at"));
}
// The table passed in must have both a user_id and a synced_at column, as cards, reviews and
// review sessions do.
Statement count_unsynced(const Table& table, const std::string& user_id) {
  return count(table, eq(table, "user_id", user_id) && is_null(table, "synced_at"));
}
// Marks the card only if it is still in the state that was pushed. Testing updated_at alone is not
// enough, because tombstone_card sets deleted_at without touching updated_at: a card deleted
// during the push would otherwise be marked as synced and its deletion never sent.
Statement mark_card_synced(const CardRow& pushed, Timestamp synced_at) {
  Expr unchanged = eq(kCards, "id", pushed.id) && eq(kCards, "updated_at", bind_value(pushed.updated_at));
  // An equality with NULL is never true in SQL, so a card pushed while alive needs the separate
  // null test.
  Expr same_delete =
      pushed.deleted_at ? eq(kCards, "deleted_at", bind_value(*pushed.deleted_at)) : is_null(kCards, "deleted_at");
  return must(update(kCards, {plain("synced_at", bind_value(synced_at))}, unchanged && same_delete));
}
// Clears the mark so that unsynced_cards finds the card again. The time limits this to the version
// the caller saw; a card changed since then is left as it is.
Statement mark_card_unsynced(const std::string& id, Timestamp updated_at) {
  return must(update(kCards, {nullable("synced_at", std::optional<Timestamp>())},
                     eq(kCards, "id", id) && eq(kCards, "updated_at", bind_value(updated_at))));
}
Statement delete_card(const std::string& id) { return delete_from(kCards, eq(kCards, "id", id)); }

namespace {
// An unknown id is not an error at this level: the statement runs and changes no row.
Statement update_card_by_id(const std::string& id, std::vector<Set> changes) {
  return must(update(kCards, std::move(changes), eq(kCards, "id", id)));
}
// Rows without a user id belong to the guest. Only those are claimed, so rows of another account
// stay untouched and a second run finds nothing left to do. The sync marks are not changed here.
Statement assign_guest_rows(const Table& t, const std::string& user_id) {
  return must(update(t, {plain("user_id", user_id)}, is_null(t, "user_id")));
}
}  // namespace

// The caller decides through synced_at whether the change is to be pushed: an absent value clears
// the mark, and the card then counts as unsynced. The other card edits below work the same way.
Statement set_card_sentence(const card_sentence_changeset& c) {
  return update_card_by_id(c.id, {nullable("original_sentence", c.original_sentence),
                                  plain("updated_at", bind_value(c.updated_at)), nullable("synced_at", c.synced_at)});
}
Statement update_card(const card_edit_changeset& c) {
  return update_card_by_id(c.id, {nullable("notes", c.notes), nullable("synced_at", c.synced_at),
                                  plain("updated_at", bind_value(c.updated_at))});
}
// Status and next review time change in one statement because due_learning_cards tests both;
// written apart, a card could briefly look due under its old time. Stability and difficulty keep
// their values, unlike in apply_grade.
Statement set_card_status(const card_status_changeset& c) {
  return update_card_by_id(c.id, {plain("status", bind_value(c.status)), nullable("next_review_at", c.next_review_at),
                                  plain("updated_at", bind_value(c.updated_at)), nullable("synced_at", c.synced_at)});
}
// Writes the whole scheduling state at once, so a reader never sees a new review time beside the
// old stability or difficulty. Absent values are written as NULL and do not keep what was there.
Statement apply_grade(const card_grade_changeset& c) {
  return update_card_by_id(c.id, {plain("status", bind_value(c.status)), nullable("next_review_at", c.next_review_at),
                                  nullable("stability", c.stability), nullable("difficulty", c.difficulty),
                                  nullable("last_reviewed_at", c.last_reviewed_at),
                                  plain("updated_at", bind_value(c.updated_at)), nullable("synced_at", c.synced_at)});
}
// The row stays so that the deletion itself can be pushed; queries for live cards leave it out by
// testing deleted_at. Because updated_at is not changed, mark_card_synced has to compare
// deleted_at as well.
Statement tombstone_card(const card_tombstone_changeset& c) {
  return update_card_by_id(c.id, {nullable("synced_at", c.synced_at), plain("deleted_at", bind_value(c.deleted_at))});
}
// The owner is the one skippable field: if it is absent, the stored user_id is kept. An absent
// nullable field such as notes overwrites the local value with NULL, so the changeset must hold
// the full card and not just the differences.
Statement update_card_from_wire(const card_changeset& c) {
  // Has plain elements, so it is never empty.
  return update_card_by_id(
      c.id, {skippable("user_id", c.user_id), plain("entry_id", c.entry_id), plain("target_lang", c.target_lang),
             nullable("next_review_at", c.next_review_at), plain("inserted_at", bind_value(c.inserted_at)),
             plain("updated_at", bind_value(c.updated_at)), nullable("deleted_at", c.deleted_at),
             nullable("synced_at", c.synced_at), nullable("notes", c.notes), nullable("original_url", c.original_url),
             nullable("original_page_title", c.original_page_title), nullable("original_sentence", c.original_sentence),
             nullable("stability", c.stability), nullable("difficulty", c.difficulty),
             nullable("last_reviewed_at", c.last_reviewed_at), plain("status", bind_value(c.status)),
             plain("accepted_answers", bind_value(c.accepted_answers))});
}
Statement assign_guest_cards(const std::string& user_id) { return assign_guest_rows(kCards, user_id); }
// An absent user id selects the guest's cards here, unlike in unsynced_cards, where it matches
// nothing.
Statement live_cards_of_entry(const std::optional<std::string>& user_id, const std::string& entry_id) {
  return select(kCards, {},
                owner(kCards, user_id) && eq(kCards, "entry_id", entry_id) && is_null(kCards, "deleted_at"));
}
Statement live_cards_of_entries(const std::optional<std::string>& user_id, const std::vector<std::string>& entry_ids) {
  return select(kCards, {},
                owner(kCards, user_id) && in(kCards, "entry_id", {entry_ids.begin(), entry_ids.end()}) &&
                    is_null(kCards, "deleted_at"));
}
// The cutoff is inclusive, so a card due exactly at that moment is returned. The rows come in no
// set order.
Statement due_learning_cards(const std::optional<std::string>& user_id, Timestamp cutoff) {
  return select(kCards, {},
                owner(kCards, user_id) && is_null(kCards, "deleted_at") &&
                    eq(kCards, "status", bind_value(CardStatus::learning)) && is_not_null(kCards, "next_review_at") &&
                    le(kCards, "next_review_at", bind_value(cutoff)));
}
Statement count_cards() { return count(kCards); }
Statement count_live_cards(const std::optional<std::string>& user_id, CardStatus status) {
  return count(kCards,
               is_null(kCards, "deleted_at") && eq(kCards, "status", bind_value(status)) && owner(kCards, user_id));
}

// Pages continue from the last card seen and not from an offset, so cards added or removed in
// between do not shift them. After a card inserted at 09:30 with id c5, the next page takes cards
// inserted before 09:30, plus those inserted at 09:30 whose id sorts below c5.
Statement card_list_page(const card_page_query& q) {
  Expr where = is_null(kCards, "deleted_at") && owner(kCards, q.user_id);
  if (q.status) where = where && eq(kCards, "status", bind_value(*q.status));
  if (q.after) {
    where = where && (lt(kCards, "inserted_at", bind_value(q.after->inserted_at)) ||
                      (eq(kCards, "inserted_at", bind_value(q.after->inserted_at)) && lt(kCards, "id", q.after->id)));
  }
  // Must agree with the comparison on the last card above. Without id as the second key, cards
  // sharing an insertion time could be skipped or repeated at a page border.
  const std::vector<Order> newest_first = {desc(kCards, "inserted_at"), desc(kCards, "id")};
  if (!q.fts_query) return select(kCards, {}, std::move(where), newest_first, q.limit);
  // The entries matched by headword or by spelling (a surface row id is the entry id
  // shifted left by 16), each once, joined to the cards; the query is bound to both.
  std::vector<sqlite::Value> binds = {*q.fts_query, *q.fts_query};
  // The values must follow the question marks in the text: the search query twice, then the values
  // of the conditions, then the limit.
  binds.insert(binds.end(), where.binds().begin(), where.binds().end());
  binds.emplace_back(q.limit);
  // The shift recovers the entry from a spelling row: 458755 is 7 * 65536 + 3, so it leads to
  // entry 7. UNION, not UNION ALL, keeps a card from appearing twice when both headword and
  // spelling match. The entry_uuid column comes after the card's own, where a decoder that reads
  // by position does not reach it.
  Statement s =
      raw(fmt::format(
              "WITH matched_entries(entry_uuid) AS ("
              "SELECT entries.uuid FROM entries JOIN entries_fts ON entries.id = entries_fts.rowid "
              "WHERE entries_fts.headword MATCH ? "
              "UNION SELECT entries.uuid FROM entries JOIN spellings_fts ON entries.id = (spellings_fts.rowid >> 16) "
              "WHERE spellings_fts.text MATCH ?) "
              "SELECT cards.*, matched_entries.entry_uuid FROM cards "
              "JOIN matched_entries ON cards.entry_id = matched_entries.entry_uuid WHERE {} ORDER BY {} DESC, {} DESC "
              "LIMIT ?",
              where.text(), qualified(kCards, "inserted_at"), qualified(kCards, "id")),
          std::move(binds));
  s.reusable = true;  // one text per set of predicates
  return s;
}

// With ignore_existing, a review whose id is already stored is dropped silently, so the same
// review can be delivered twice. The clause names only id; a conflict on another constraint still
// fails.
Statement insert_review(const ReviewRow& r, bool ignore_existing) {
  static const InsertForm keep_existing(kReviews, do_nothing("id"));
  static const InsertForm plain_insert(kReviews);
  // As with cards, the position decides the column, so the order here must stay that of the table.
  std::optional<sqlite::Value> values[] = {val(r.id),          val(r.card_id),   val(r.rating),
                                           val(r.reviewed_at), opt(r.synced_at), opt(r.duration_ms),
                                           opt(r.mode),        opt(r.user_id),   opt(r.session_id)};
  return (ignore_existing ? keep_existing : plain_insert)(values);
}
Statement unsynced_reviews(const std::optional<std::string>& user_id) {
  return select(kReviews, {}, owner(kReviews, user_id) && is_null(kReviews, "synced_at"));
}
// Tests only the id, unlike mark_card_synced: a review row has no update time or deletion time to
// compare.
Statement mark_reviews_synced(const std::vector<std::string>& ids, Timestamp now) {
  return must(update(kReviews, {plain("synced_at", bind_value(now))}, in(kReviews, "id", {ids.begin(), ids.end()})));
}
// The id as second key gives reviews with the same time a fixed order, so repeated reads agree.
Statement session_reviews(const std::string& session_id) {
  return select(kReviews, {"card_id", "rating", "reviewed_at", "synced_at"}, eq(kReviews, "session_id", session_id),
                {asc(kReviews, "reviewed_at"), asc(kReviews, "id")});
}

Statement assign_guest_reviews(const std::string& user_id) { return assign_guest_rows(kReviews, user_id); }
Statement count_reviews() { return count(kReviews); }
Statement recent_review_timings(const std::optional<std::string>& user_id, int64_t limit) {
  return select(kReviews, {"reviewed_at", "duration_ms", "mode"}, owner(kReviews, user_id),
                {desc(kReviews, "reviewed_at")}, limit);
}
// Without reviews this yields no row at all, whereas max() would yield one row holding NULL.
Statement latest_review_time(const std::optional<std::string>& user_id) {
  return select(kReviews, {"reviewed_at"}, owner(kReviews, user_id), {desc(kReviews, "reviewed_at")}, 1);
}

namespace {
// A statistics statement: `form` with its "{}" replaced by the owner test, the user id
// (when present) bound before `more`.
Statement owner_stats(std::string_view form, const std::optional<std::string>& user_id,
                      std::vector<sqlite::Value> more = {}) {
  std::string text(form);
  // Only the first "{}" is replaced, and the form must contain one, since replace throws when the
  // position is not found. The owner test must also come before any other question mark, because
  // the user id is bound first. For user u1 and a day, the values are u1 and the day; for the
  // guest the text has no owner parameter and only the day is bound.
  text.replace(text.find("{}"), 2, user_id ? "user_id = ?" : "user_id IS NULL");
  std::vector<sqlite::Value> binds;
  if (user_id) binds.emplace_back(*user_id);
  binds.insert(binds.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  Statement s = raw(std::move(text), std::move(binds));
  s.reusable = true;
  return s;
}
}  // namespace

// Lets SQLite work out the day, so that it follows the same time zone rules as the local dates in
// the statistics below.
Statement local_today() {
  Statement s = raw("SELECT date('now', 'localtime') AS today");
  s.reusable = true;
  return s;
}
// The 1 in GROUP BY and ORDER BY means the first result column, the local date. Days without
// reviews yield no row, so the caller must fill such gaps itself.
Statement review_day_counts(const std::optional<std::string>& user_id) {
  return owner_stats(
      "SELECT date(reviewed_at, 'localtime') AS date, count(*) AS count\n"
      "         FROM reviews WHERE {} GROUP BY 1 ORDER BY 1",
      user_id);
}
// The day is that of the local clock: with an offset of two hours ahead of UTC, a review at 23:30
// UTC on 2026-10-16 belongs to 2026-10-17.
Statement reviews_of_local_day(const std::optional<std::string>& user_id, Date day) {
  return owner_stats(
      "SELECT rating, duration_ms, session_id FROM reviews\n"
      "         WHERE {} AND date(reviewed_at, 'localtime') = ? ORDER BY reviewed_at, id",
      user_id, {bind_value(day)});
}
// The sum over no rows is NULL, so coalesce turns a day without sessions into 0. The day compared
// is the one stored when the session began, so a session running past midnight counts wholly for
// its first day, and a later change of time zone does not move it.
Statement active_ms_of_local_day(const std::optional<std::string>& user_id, Date day) {
  return owner_stats(
      "SELECT coalesce(sum(active_ms), 0) AS ms FROM review_sessions\n"
      "         WHERE {} AND started_local_date = ?",
      user_id, {bind_value(day)});
}

Statement insert_review_session(const ReviewSessionRow& s) {
  return insert(kReviewSessions, {{"id", val(s.id)},
                                  {"user_id", opt(s.user_id)},
                                  {"started_at", val(s.started_at)},
                                  {"started_local_date", val(s.started_local_date)},
                                  {"utc_offset_minutes", val(s.utc_offset_minutes)},
                                  {"surface", val(s.surface)},
                                  {"budget_minutes", opt(s.budget_minutes)},
                                  {"extended_minutes", val(s.extended_minutes)},
                                  {"planned_cards", val(s.planned_cards)},
                                  {"queue_ids", val(s.queue_ids)},
                                  {"holder", opt(s.holder)},
                                  {"holder_seen_at", opt(s.holder_seen_at)},
                                  {"active_ms", val(s.active_ms)},
                                  {"ended_at", opt(s.ended_at)},
                                  {"ended_by", opt(s.ended_by)},
                                  {"updated_at", val(s.updated_at)},
                                  {"synced_at", opt(s.synced_at)}});
}
// Overwrites all columns but the id, and absent optional fields become NULL. Nothing checks
// whether the stored row has changed since it was read, so the caller must hold the current row or
// work inside one transaction.
Statement save_review_session(const ReviewSessionRow& s) {
  return must(update(
      kReviewSessions,
      {nullable("user_id", s.user_id), plain("started_at", bind_value(s.started_at)),
       plain("started_local_date", bind_value(s.started_local_date)),
       plain("utc_offset_minutes", bind_value(s.utc_offset_minutes)), plain("surface", bind_value(s.surface)),
       nullable("budget_minutes", s.budget_minutes), plain("extended_minutes", bind_value(s.extended_minutes)),
       plain("planned_cards", bind_value(s.planned_cards)), plain("queue_ids", bind_value(s.queue_ids)),
       nullable("holder", s.holder), nullable("holder_seen_at", s.holder_seen_at),
       plain("active_ms", bind_value(s.active_ms)), nullable("ended_at", s.ended_at), nullable("ended_by", s.ended_by),
       plain("updated_at", bind_value(s.updated_at)), nullable("synced_at", s.synced_at)},
      eq(kReviewSessions, "id", s.id)));
}
Statement review_session_by_id(const std::string& id) {
  return select(kReviewSessions, {}, eq(kReviewSessions, "id", id));
}
Statement review_session_by_id_limit_one(const std::string& id) {
  return select(kReviewSessions, {}, eq(kReviewSessions, "id", id), {}, 1);
}
// Changes neither updated_at nor synced_at, so passing a session to another holder does not by
// itself queue it for a push.
Statement session_holder_update(const std::string& id, const std::optional<std::string>& holder) {
  return must(update(kReviewSessions, {nullable("holder", holder)}, eq(kReviewSessions, "id", id)));
}
Statement open_review_sessions(const std::optional<std::string>& user_id) {
  return select(kReviewSessions, {}, owner(kReviewSessions, user_id) && is_null(kReviewSessions, "ended_at"),
                {desc(kReviewSessions, "started_at")});
}
// The owner test makes a session of another user look as if it did not exist, which
// review_session_by_id does not do.
Statement owned_review_session(const std::optional<std::string>& user_id, const std::string& id) {
  return select(kReviewSessions, {}, owner(kReviewSessions, user_id) && eq(kReviewSessions, "id", id), {}, 1);
}
// Only sessions ended by the timer or by running out of cards qualify; one that was superseded is
// never offered. The latest is chosen by its end and not by its start.
Statement latest_reopenable_session(const std::optional<std::string>& user_id) {
  Statement s = select(kReviewSessions, {},
                       owner(kReviewSessions, user_id) &&
                           in(kReviewSessions, "ended_by",
                              {bind_value(ReviewSessionEndedBy::timer), bind_value(ReviewSessionEndedBy::drained)}),
                       {desc(kReviewSessions, "ended_at")}, 1);
  s.reusable = true;  // the list always holds the same two values: one text
  return s;
}
// Both end fields are nullable, so the same statement can reopen a session: with both absent they
// become NULL, and open_review_sessions finds it again.
Statement end_review_session(const session_end_changeset& c) {
  return must(update(kReviewSessions,
                     {nullable("ended_at", c.ended_at), nullable("ended_by", c.ended_by),
                      plain("updated_at", bind_value(c.updated_at)), nullable("synced_at", c.synced_at)},
                     eq(kReviewSessions, "id", c.id)));
}
Statement assign_guest_review_sessions(const std::string& user_id) {
  return assign_guest_rows(kReviewSessions, user_id);
}
// The time keeps this from touching a session that was changed after the caller read it, as in
// mark_card_unsynced.
Statement mark_review_session_unsynced(const std::string& id, Timestamp updated_at) {
  return must(update(kReviewSessions, {nullable("synced_at", std::optional<Timestamp>())},
                     eq(kReviewSessions, "id", id) && eq(kReviewSessions, "updated_at", bind_value(updated_at))));
}
Statement unsynced_review_sessions(const std::optional<std::string>& user_id) {
  return select(kReviewSessions, {}, owner(kReviewSessions, user_id) && is_null(kReviewSessions, "synced_at"),
                {asc(kReviewSessions, "started_at")});
}

// The id is left to the database; reading, deleting and trimming the spool all go by it.
Statement insert_spooled_event(const std::string& name, Timestamp occurred_at, const std::string& props) {
  return insert(kEventSpool, {{"name", val(name)}, {"occurred_at", val(occurred_at)}, {"props", val(props)}});
}
// Read before a flush, this id can serve as the upper bound for spooled_events_through, so events
// added meanwhile wait for the next flush and the loop comes to an end.
Statement max_spooled_event_id() { return select_max(kEventSpool, "id", 1); }
// The lowest ids come first, so a batch can be removed by its last id. With ids 1 to 5 and a limit
// of 2, the first batch is 1 and 2; after deleting through 2, the next is 3 and 4.
Statement spooled_events_through(int64_t max_id, int64_t limit) {
  return select(kEventSpool, {}, le(kEventSpool, "id", max_id), {asc(kEventSpool, "id", true)}, limit);
}
Statement delete_spooled_events_through(int64_t last_id) {
  return delete_from(kEventSpool, le(kEventSpool, "id", last_id));
}
// Counts by id and not by rows: with a highest id of 250 and keep at 100, ids up to 150 go. Gaps
// in the ids therefore leave fewer than keep rows. On an empty table max is NULL, the comparison
// is not true and nothing is deleted.
Statement trim_spooled_events(int64_t keep) {
  Statement s = raw(fmt::format("DELETE FROM event_spool WHERE id <= (SELECT max(id) - {} FROM event_spool)", keep));
  s.reusable = true;  // one text per keep value
  return s;
}

Statement enable_dictionary_pair(const std::string& alpha, const std::string& beta) {
  return insert(kDictionaries, {{"lang_alpha", val(alpha)}, {"lang_beta", val(beta)}}, do_nothing(), true);
}
Statement list_dictionary_pairs() { return select(kDictionaries, {}); }
namespace {
// The order of the two languages matters: eng and jpn do not match a row stored as jpn and eng, so
// callers must use the same order as when the pair was enabled.
Expr the_pair(const std::string& alpha, const std::string& beta) {
  return eq(kDictionaries, "lang_alpha", alpha) && eq(kDictionaries, "lang_beta", beta);
}
}  // namespace
Statement dictionary_for_pair(const std::string& alpha, const std::string& beta) {
  return select(kDictionaries, {}, the_pair(alpha, beta), {}, 1);
}
Statement delete_dictionary_pair(const std::string& alpha, const std::string& beta) {
  return delete_from(kDictionaries, the_pair(alpha, beta));
}
// A row is another pair as soon as one side differs, hence the "or". For eng and jpn, a row with
// eng and deu must count, although its first language is equal; joined by "and" it would be
// missed.
Statement count_other_dictionary_pairs(const std::string& alpha, const std::string& beta) {
  return count(kDictionaries, ne(kDictionaries, "lang_alpha", alpha) || ne(kDictionaries, "lang_beta", beta));
}
Statement record_migration(const std::string& version) { return insert(kMigrations, {{"version", val(version)}}); }

// The numeric id is not supplied, so the caller needs the id the database assigns before it can
// add the blob or the spellings of the entry.
Statement insert_entry(const EntryRow& e) {
  return insert(kEntries,
                {{"uuid", val(e.uuid)},
                 {"lang", val(e.lang)},
                 {"headword", val(e.headword)},
                 {"updated_at", val(e.updated_at)},
                 {"frequency_rank", opt(e.frequency_rank)}},
                {}, true);
}
Statement insert_entry_blob(int64_t entry_id, const Bytes& blob) {
  return insert(kEntryBlobs, {{"entry_id", val(entry_id)}, {"blob", val(blob)}});
}
// The id must carry the entry id above its low 16 bits, since card_list_page shifts it back to
// find the entry. That leaves 65536 ids for each entry; a larger number would run into those of
// the next one.
Statement insert_spelling(int64_t id, const std::string& text) {
  return insert(kSpellings, {{"id", val(id)}, {"text", val(text)}});
}
Statement insert_inflection_text(int64_t id, const std::string& text) {
  return insert(kInflectionTexts, {{"id", val(id)}, {"text", val(text)}});
}
Statement insert_reading(int64_t id, const std::string& reading, int64_t position, const std::string& lengthless,
                         const std::string& romaji) {
  return insert(kReadings, {{"id", val(id)},
                            {"reading", val(reading)},
                            {"position", val(position)},
                            {"lengthless", val(lengthless)},
                            {"romaji", val(romaji)}});
}
Statement insert_inflection_reading(int64_t id, const std::string& reading, const std::string& lengthless,
                                    const std::string& romaji) {
  return insert(kInflectionReadings,
                {{"id", val(id)}, {"reading", val(reading)}, {"lengthless", val(lengthless)}, {"romaji", val(romaji)}});
}
Statement all_languages() { return select(kLanguages, {}); }
Statement languages_by_names(const std::vector<std::string>& names) {
  return select(kLanguages, {}, in(kLanguages, "name", {names.begin(), names.end()}));
}
Statement entry_by_uuid(const std::string& uuid) { return select(kEntries, {}, eq(kEntries, "uuid", uuid), {}, 1); }
Statement entries_by_uuids(const std::vector<std::string>& uuids) {
  return select(kEntries, {}, in(kEntries, "uuid", {uuids.begin(), uuids.end()}));
}
namespace {
// A text that stands in a JSON string as it is: printable ASCII other than '"' and '\\'.
bool plain_json_text(std::string_view s) {
  // Bytes of multibyte characters are refused whether char is signed or not: they are either
  // negative and below 0x20, or above 0x7e. An empty text passes.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}
}  // namespace

Statement entries_with_blobs_by_uuids(const std::vector<std::string>& uuids) {
  const std::string columns = fmt::format("{}, {}", column_list(kEntries), qualified(kEntryBlobs, "blob"));
  // A left join keeps an entry that has no blob, with NULL in the last column, so the caller can
  // tell it from an unknown UUID, which yields no row.
  const std::string blob_join = fmt::format("LEFT JOIN `{}` ON ({} = {})", kEntryBlobs.name,
                                            qualified(kEntryBlobs, "entry_id"), qualified(kEntries, "id"));
  // The array below is put together without escaping, so one text with a quote or backslash would
  // break it; such lists take the IN form, as do single UUIDs and empty lists.
  if (uuids.size() > 1 && std::all_of(uuids.begin(), uuids.end(), plain_json_text)) {
    // The UUIDs in order as one bound JSON array, each looked up in turn: one text for
    // every length, kept prepared, and no temporary index of a long IN list.
    std::vector<std::string_view> sorted(uuids.begin(), uuids.end());
    std::sort(sorted.begin(), sorted.end());
    // json_each gives one row for each element, so a repeated UUID would return its entry twice,
    // which an IN list would not. unique removes only neighbours and so depends on the sort before
    // it.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string array = "[";
    // Each UUID needs two quotes and a comma, and the whole needs two brackets. For two UUIDs of
    // 36 characters this reserves 80 bytes, and 79 are used. Texts of other lengths only make the
    // estimate less exact.
    array.reserve(sorted.size() * (sorted.front().size() + 3) + 2);
    for (std::string_view u : sorted) {
      if (array.size() > 1) array += ',';
      array += '"';
      array += u;
      array += '"';
    }
    array += ']';
    // SQLite does not reorder the tables of a CROSS JOIN, so the array stays the outer loop and
    // each entry is looked up by its UUID instead of scanning the entries.
    Statement s = raw(fmt::format("SELECT {} FROM json_each(?1) AS wanted CROSS JOIN `{}` ON ({} = wanted.value) {}",
                                  columns, kEntries.name, qualified(kEntries, "uuid"), blob_join),
                      {sqlite::Value(std::move(array))});
    s.reusable = true;
    return s;
  }
  // SQLite walks an IN list in the order of its values too (a temporary index of them).
  const Expr where = in(kEntries, "uuid", {uuids.begin(), uuids.end()});
  return raw(fmt::format("SELECT {} FROM `{}` {} WHERE {}", columns, kEntries.name, blob_join, where.text()),
             where.binds());
}
Statement entries_by_ids(const std::vector<int64_t>& ids) {
  return select(kEntries, {}, in(kEntries, "id", {ids.begin(), ids.end()}));
}
// An entry without a blob gives no row here, whereas entries_with_blobs_by_uuids returns it with a
// NULL blob.
Statement entry_blob_by_id(int64_t entry_id) {
  return select(kEntryBlobs, {"blob"}, eq(kEntryBlobs, "entry_id", entry_id), {}, 1);
}
Statement entry_blobs_by_ids(const std::vector<int64_t>& entry_ids) {
  return select(kEntryBlobs, {}, in(kEntryBlobs, "entry_id", {entry_ids.begin(), entry_ids.end()}));
}
Statement delete_entry_by_uuid(const std::string& uuid) { return delete_from(kEntries, eq(kEntries, "uuid", uuid)); }
// Time and id form one checkpoint and are written together, so a reader never pairs a new time
// with an old id. The time is an integer here, not the text form used for account cursors. A
// language without a row is not added; the update then changes nothing.
Statement set_language_checkpoint(const std::string& language, int64_t synced_at_micros, const std::string& synced_id) {
  return must(update(kLanguages, {plain("synced_at", synced_at_micros), plain("synced_id", synced_id)},
                     eq(kLanguages, "name", language)));
}

}  // namespace pellum::db::statements
