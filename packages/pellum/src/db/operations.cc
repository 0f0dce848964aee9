/*
 * Runs the queries built in `statements` and decodes their rows. Functions given a pool check out
 * a connection of their own; those given a `sqlite::Connection` work on the caller's, so they can
 * be part of a transaction the caller has open. A sync first takes the lease under a holder string
 * and must renew and release it under the same string. Around it, `is_sync_due` weighs the stored
 * cursors and pending rows, the unsynced loaders supply what to push, and the mark functions
 * record what was pushed. Failures pass out through `TRY`, and a missing row is kept apart from a
 * failed read.
 */
#include "pellum/db/operations.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/uuid.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "sqlite/transaction.h"

namespace pellum::db {

namespace st = statements;

namespace {

constexpr const char kSyncTarget[] = "pellum::sync";

// When `plus_nanos` gives no value the result is `t` itself, so a lease built on it would expire
// at `now`.
Timestamp plus(Timestamp t, std::chrono::nanoseconds d) { return t.plus_nanos(d.count()).value_or(t); }

}  // namespace

// Gives each user a settings row of their own: user "u1" gets the key "fsrs_parameters:u1".
std::string fsrs_parameters_key(std::string_view user_id) { return fmt::format("{}:{}", "fsrs_parameters", user_id); }

// An unknown key is a success holding nullopt; an error means the read itself failed.
Result<std::optional<std::string>> get_setting(const PellumPool& pool, const std::string& key) {
  auto conn = TRY(pool.get());
  return fetch_optional(*conn, st::get_setting(key), decode_text_column);
}

// Writing a key that exists replaces its value, so a key has one row.
Result<void> put_setting(const PellumPool& pool, const std::string& key, const std::string& value) {
  auto conn = TRY(pool.get());
  TRY(sql::execute(*conn, st::put_setting(key, value)));
  return {};
}

// The changed-row count is dropped, so deleting an absent key succeeds too.
Result<void> delete_setting(const PellumPool& pool, const std::string& key) {
  auto conn = TRY(pool.get());
  TRY(sql::execute(*conn, st::delete_setting(key)));
  return {};
}

// Callers may race: each makes its own candidate id, but the insert keeps the first one stored and
// the read after it gives that id to all of them. Returning `fresh` directly would hand the loser
// an id that was not saved.
Result<std::string> get_or_create_install_id(const PellumPool& pool) {
  if (auto existing = TRY(get_setting(pool, kInstallIdKey))) return *existing;
  auto conn = TRY(pool.get());
  std::string fresh = base::Uuid::random_v4().to_string();
  TRY(sql::execute(*conn, st::insert_setting_if_absent(kInstallIdKey, fresh)));
  // Empty here only if the row was deleted after the insert, which is reported as not found.
  auto stored = TRY(fetch_optional(*conn, st::get_setting(kInstallIdKey), decode_text_column));
  if (!stored) return std::unexpected(not_found_error());
  return *stored;
}

Result<void> set_dictionary_edition(const PellumPool& pool, const std::string& edition) {
  return put_setting(pool, kDictionaryEditionKey, edition);
}

// The callback runs only when a different version was stored before, so a first run is silent. It
// runs ahead of the write: if that write fails, the next call reports the same change again. An
// empty `record_update` is allowed.
Result<void> record_client_version(
    const PellumPool& pool, const std::string& version,
    const std::function<void(const std::string& from, const std::string& to)>& record_update) {
  auto stored = TRY(get_setting(pool, kClientVersionKey));
  if (stored && *stored != version && record_update) record_update(*stored, version);
  return put_setting(pool, kClientVersionKey, version);
}

// --- lease ---------------------------------------------------------------------

std::string lease_holder_id(const platform::Platform& platform) { return fmt::format("pid:{}", platform.own_pid()); }

// Answers true only for "pid:" plus a decimal number of at most 32 bits, with one optional plus
// sign, that the platform reports gone. Any other text counts as still present, so a lease under
// such a holder ends by expiry alone.
bool holder_is_gone(std::string_view holder, const platform::Platform& platform) {
  if (holder.size() < 5 || holder.substr(0, 4) != "pid:") return false;
  std::string_view digits = holder.substr(4);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  uint64_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so `pid` cannot overflow however long the text is. 4294967295
    // goes on to the platform; 4294967296 is refused here.
    if (pid > 0xffffffffull) return false;
  }
  return platform.process_is_gone(static_cast<int64_t>(pid));
}

// False means the lease is held, which is not an error. The present holder is refused as well and
// has to call `renew_sync_lease`.
Result<bool> acquire_sync_lease(const PellumPool& pool, const std::string& holder, std::chrono::nanoseconds ttl,
                                Timestamp now, const platform::Platform& platform) {
  auto conn = TRY(pool.get());
  auto stored = TRY(fetch_optional(*conn, st::lease_holder(), decode_optional_text_column));
  // The outer optional is the lease row, the inner one its holder. A free lease is a row with a
  // null holder, so a missing row is an error.
  if (!stored) return std::unexpected(not_found_error());
  if (*stored && holder_is_gone(**stored, platform)) {
    base::log::info(kSyncTarget, "sync lease holder {} is gone; evicting", **stored);
    // Clears by the holder just read, so if another process has taken the lease since, nothing
    // matches and its lease stays. The take below then decides who wins.
    TRY(sql::execute(*conn, st::lease_clear(**stored)));
  }
  int64_t changed = TRY(sql::execute(*conn, st::lease_take(holder, plus(now, ttl), now)));
  return changed == 1;
}

// The new expiry counts from `now`, not from the old expiry: 12:00 with a ttl of 120 s gives
// 12:02. False tells the holder that it has lost the lease and must stop relying on it.
Result<bool> renew_sync_lease(const PellumPool& pool, const std::string& holder, std::chrono::nanoseconds ttl,
                              Timestamp now) {
  auto conn = TRY(pool.get());
  int64_t changed = TRY(sql::execute(*conn, st::lease_renew(holder, plus(now, ttl))));
  return changed == 1;
}

// Matches on the holder, so a process that has lost the lease cannot free its successor's.
Result<bool> release_sync_lease(const PellumPool& pool, const std::string& holder) {
  auto conn = TRY(pool.get());
  int64_t changed = TRY(sql::execute(*conn, st::lease_clear(holder)));
  return changed == 1;
}

// Reads only: a dead holder makes the lease count as free but is not evicted here. The holder is
// not compared with the calling process, so that process's own live lease gives true.
Result<bool> provisioning_lease_held_elsewhere(const PellumPool& pool, Timestamp now,
                                               const platform::Platform& platform) {
  auto conn = TRY(pool.get());
  auto lease = TRY(fetch_optional(*conn, st::lease_state(), SyncLease::decode));
  if (!lease) return std::unexpected(not_found_error());
  // At the exact expiry the lease already counts as free here, while `lease_take` still refuses at
  // that instant.
  if (!lease->expires_at || *lease->expires_at <= now) return false;
  // With no holder to ask about, an expiry in the future is enough to count as held.
  if (!lease->holder) return true;
  return !holder_is_gone(*lease->holder, platform);
}

// --- account ---------------------------------------------------------------------

Result<std::optional<AccountRow>> load_account(const PellumPool& pool) {
  auto conn = TRY(pool.get());
  return fetch_optional(*conn, st::load_account(), AccountRow::decode);
}

// nullopt means no account. An account row that cannot be decoded is an error, so it is not
// mistaken for being signed out.
Result<std::optional<std::string>> current_user_id(const PellumPool& pool) {
  auto account = TRY(load_account(pool));
  if (!account) return std::optional<std::string>();
  return std::optional<std::string>(std::move(account->user_id));
}

// A `user_id` that is already stored fails on the unique constraint and leaves the old row as it
// was.
Result<AccountRow> insert_account(const PellumPool& pool, const std::string& user_id, const std::string& email,
                                  const std::string& username, const std::string& token) {
  auto conn = TRY(pool.get());
  return fetch_one(*conn, st::insert_account(user_id, email, username, token), AccountRow::decode);
}

// An update that matches no row is no error in itself; reading the row back by id turns it into
// "Record not found".
Result<AccountRow> update_returning_account(sqlite::Connection& conn, const sql::Statement& update,
                                            const std::string& user_id) {
  TRY(sql::execute(conn, update));
  return fetch_one(conn, st::account_by_id(user_id), AccountRow::decode);
}

Result<AccountRow> update_account_profile(const PellumPool& pool, const std::string& user_id, const std::string& email,
                                          const std::string& username) {
  auto conn = TRY(pool.get());
  return update_returning_account(*conn, st::update_account_profile(user_id, email, username), user_id);
}

// Only `user_id` is read from `account`, and the caller's copy is not changed. Keep the returned
// row, since `is_sync_due` reads the cursors from the row it is given. The cards cursor is the
// field named plain `synced_at`.
Result<AccountRow> set_cards_synced_at(const PellumPool& pool, const AccountRow& account, Timestamp cursor) {
  auto conn = TRY(pool.get());
  return update_returning_account(*conn, st::set_cards_synced_at(account.user_id, cursor), account.user_id);
}
Result<AccountRow> set_reviews_synced_at(const PellumPool& pool, const AccountRow& account, Timestamp cursor) {
  auto conn = TRY(pool.get());
  return update_returning_account(*conn, st::set_reviews_synced_at(account.user_id, cursor), account.user_id);
}
Result<AccountRow> set_review_sessions_synced_at(const PellumPool& pool, const AccountRow& account, Timestamp cursor) {
  auto conn = TRY(pool.get());
  return update_returning_account(*conn, st::set_review_sessions_synced_at(account.user_id, cursor), account.user_id);
}

// Saving an id that is not stored changes nothing, and the read back then fails.
Result<ReviewSessionRow> save_review_session(sqlite::Connection& conn, const ReviewSessionRow& row) {
  TRY(sql::execute(conn, st::save_review_session(row)));
  return fetch_one(conn, st::review_session_by_id(row.id), ReviewSessionRow::decode);
}

// --- sync bookkeeping ---------------------------------------------------------------

Result<bool> is_sync_due(const PellumPool& pool, const AccountRow& account, const FeedHeadTimes& heads) {
  // Without a head nothing is due; with a head but no cursor it is. Equal times are not due:
  // cursor 9:00 is due for head 9:01, not for head 9:00.
  auto due = [](const std::optional<Timestamp>& head, const std::optional<Timestamp>& cursor) {
    return head && (!cursor || *cursor < *head);
  };
  if (due(heads.cards, account.synced_at) || due(heads.reviews, account.reviews_synced_at) ||
      due(heads.review_sessions, account.review_sessions_synced_at)) {
    return true;
  }
  // Reached only when no head is ahead, so the database is asked last.
  return has_unsynced_changes(pool, account.user_id);
}

// Counts rows of this user only; ownerless guest rows do not make a sync due.
Result<bool> has_unsynced_changes(const PellumPool& pool, const std::string& user_id) {
  auto conn = TRY(pool.get());
  int64_t total = 0;
  for (const sql::Table* t : {&sql::kCards, &sql::kReviews, &sql::kReviewSessions}) {
    total += TRY(fetch_one(*conn, st::count_unsynced(*t, user_id), decode_count));
  }
  return total > 0;
}

// Without a user no card is returned, even when ownerless cards are stored. Reviews and sessions
// differ: their loaders then return the ownerless rows.
Result<std::vector<CardRow>> load_unsynced_cards(const PellumPool& pool, const std::optional<std::string>& user_id) {
  auto conn = TRY(pool.get());
  return fetch_all(*conn, st::unsynced_cards(user_id), CardRow::decode);
}
Result<std::vector<CardRow>> load_unsynced_cards(const PellumPool& pool) {
  // A failed account lookup returns from here, so it is not taken for "no user".
  return load_unsynced_cards(pool, TRY(current_user_id(pool)));
}

Result<std::vector<ReviewRow>> load_unsynced_reviews(const PellumPool& pool,
                                                     const std::optional<std::string>& user_id) {
  auto conn = TRY(pool.get());
  return fetch_all(*conn, st::unsynced_reviews(user_id), ReviewRow::decode);
}
Result<std::vector<ReviewRow>> load_unsynced_reviews(const PellumPool& pool) {
  return load_unsynced_reviews(pool, TRY(current_user_id(pool)));
}

Result<std::vector<ReviewSessionRow>> load_unsynced_review_sessions(const PellumPool& pool,
                                                                    const std::optional<std::string>& user_id) {
  auto conn = TRY(pool.get());
  return fetch_all(*conn, st::unsynced_review_sessions(user_id), ReviewSessionRow::decode);
}
Result<std::vector<ReviewSessionRow>> load_unsynced_review_sessions(const PellumPool& pool) {
  return load_unsynced_review_sessions(pool, TRY(current_user_id(pool)));
}

// Splits the ids into runs because SQLite limits the bound values of one statement. Ids without a
// card are absent from the map, and a repeated id gives one entry.
Result<std::map<std::string, CardRow>> load_cards_by_ids(const PellumPool& pool, const std::vector<std::string>& ids) {
  auto conn = TRY(pool.get());
  std::map<std::string, CardRow> out;
  auto read = for_each_in_list_run(ids, [&](const std::vector<std::string>& run) -> Result<void> {
    for (auto& r : TRY(fetch_all(*conn, st::cards_by_ids(run), CardRow::decode))) {
      // Copied first, because the key would otherwise live inside the object being moved.
      std::string id = r.id;
      out.insert_or_assign(std::move(id), std::move(r));
    }
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

// Takes the whole pushed row, since the card is marked only while it still matches it. A card
// changed during the push stays unsynced, and the call still succeeds.
Result<void> mark_card_synced(const PellumPool& pool, const CardRow& pushed, Timestamp synced_at) {
  auto conn = TRY(pool.get());
  TRY(sql::execute(*conn, st::mark_card_synced(pushed, synced_at)));
  return {};
}

// Goes by id alone, unlike `mark_card_synced`.
Result<void> mark_reviews_synced(const PellumPool& pool, const std::vector<ReviewRow>& pushed, Timestamp now) {
  std::vector<std::string> ids;
  ids.reserve(pushed.size());
  for (const auto& r : pushed) ids.push_back(r.id);
  auto conn = TRY(pool.get());
  // One transaction: the pushed reviews are marked all together or not at all.
  return sqlite::run_in_transaction(*conn, [&](sqlite::Connection& c) {
    return for_each_in_list_run(ids, [&](const std::vector<std::string>& run) -> Result<void> {
      TRY(sql::execute(c, st::mark_reviews_synced(run, now)));
      return {};
    });
  });
}

// A refused update returns before the read; an unknown `id` fails in it.
Result<CardRow> update_returning_card(sqlite::Connection& conn, const sql::Statement& update, const std::string& id) {
  TRY(sql::execute(conn, update));
  return fetch_one(conn, st::card_by_id(id), CardRow::decode);
}

// `select` must yield the columns that `CardRow::decode` reads.
Result<std::vector<CardRow>> load_cards_filtered(sqlite::Connection& conn, const sql::Statement& select) {
  return fetch_all(conn, select, CardRow::decode);
}

// Returns how many sessions gained an owner; a repeat finds none left and gives 0.
Result<int64_t> assign_guest_sessions(sqlite::Connection& conn, const std::string& user_id) {
  return sql::execute(conn, st::assign_guest_review_sessions(user_id));
}

Result<std::vector<SessionReviewRow>> load_session_reviews(sqlite::Connection& conn, const std::string& session_id) {
  return fetch_all(conn, st::session_reviews(session_id), SessionReviewRow::decode);
}

// One bad row costs only itself: it is logged and skipped. A failure to prepare or step the query
// still ends the call with an error.
Result<std::vector<LanguageRow>> load_readable_language_rows(sqlite::Connection& conn, const sql::Statement& select,
                                                             std::string_view log_target) {
  std::vector<LanguageRow> rows;
  // From here `st` is the prepared statement and hides the namespace alias of that name.
  auto st = TRY(sql::prepare(conn, select));
  // `n` counts from 1 and includes skipped rows, so the log names the row's place in the result.
  for (size_t n = 1; TRY(st.step()); ++n) {
    auto row = LanguageRow::decode(st);
    if (row && is_language_code(row->name)) {
      rows.push_back(std::move(*row));
      continue;
    }
    // `{:?}` quotes and escapes the name, which keeps control characters out of the log line.
    base::log::warn(log_target, "skipped dictionary language row {} that cannot be read: {}", n,
                    row ? fmt::format("{:?} is not a three-letter code", row->name) : row.error().chain());
  }
  return rows;
}

}  // namespace pellum::db
