// Pooled operations on the user database: settings, the sync lease, the account
// row and the sync bookkeeping. Each borrows one connection from the pool for its
// run (waiting at most the pool's 30 s; the pool's error otherwise), runs its
// statements outside any transaction, and passes database and decoding errors up
// unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/db/rows.h"
#include "pellum/platform/platform.h"

namespace pellum::db {

// --- settings ----------------------------------------------------------------

inline constexpr const char kInstallIdKey[] = "install_id";
inline constexpr const char kClientVersionKey[] = "client_version";
inline constexpr const char kDictionaryEditionKey[] = "dictionary.edition";
inline constexpr const char kGuiLaunchedAtKey[] = "gui_launched_at";
inline constexpr const char kAgentSyncedAtKey[] = "agent_synced_at";
// "fsrs_parameters:{user id}".
std::string fsrs_parameters_key(std::string_view user_id);

// The value, or nothing when no row has the key.
Result<std::optional<std::string>> get_setting(const PellumPool& pool, const std::string& key);
Result<void> put_setting(const PellumPool& pool, const std::string& key, const std::string& value);
// Succeeds also when no row had the key.
Result<void> delete_setting(const PellumPool& pool, const std::string& key);
// The installation id: created once (a random v4 UUID, lower case) with an insert
// that does nothing when another process stored one first, then read back, so every
// caller sees the same id for the life of the database.
Result<std::string> get_or_create_install_id(const PellumPool& pool);
Result<void> set_dictionary_edition(const PellumPool& pool, const std::string& edition);
// Stores the running version; when a different version was stored before, calls
// record_update(from, to) first (the "app.update" usage event; it must not fail).
Result<void> record_client_version(
    const PellumPool& pool, const std::string& version,
    const std::function<void(const std::string& from, const std::string& to)>& record_update);

// --- sync lease ---------------------------------------------------------------

// "pid:{}" with this process's id.
std::string lease_holder_id(const platform::Platform& platform = platform::system_platform());
// True when the holder is "pid:" and a decimal u32 (optional '+') naming a process
// that no longer exists (Platform::process_is_gone). Any other text, a pid of 0 or
// beyond the pid range, or a process that exists (also one we may not signal) is
// not gone.
bool holder_is_gone(std::string_view holder, const platform::Platform& platform = platform::system_platform());

// Takes the lease when it is free or has run out, after evicting a holder whose
// process is gone ("sync lease holder {} is gone; evicting", info, pellum::sync).
// True when this call took it; a live lease is not taken again, not even by its holder.
Result<bool> acquire_sync_lease(const PellumPool& pool, const std::string& holder, std::chrono::nanoseconds ttl,
                                Timestamp now = Timestamp::now_system(),
                                const platform::Platform& platform = platform::system_platform());
// Move the expiry forward / free the lease, only while `holder` holds it. Both report
// whether it still did (false: the lease was lost to another holder).
Result<bool> renew_sync_lease(const PellumPool& pool, const std::string& holder, std::chrono::nanoseconds ttl,
                              Timestamp now = Timestamp::now_system());
Result<bool> release_sync_lease(const PellumPool& pool, const std::string& holder);
// True while a lease that has not run out is held by a process that is still running
// (this process included) or by no named holder.
Result<bool> provisioning_lease_held_elsewhere(const PellumPool& pool, Timestamp now = Timestamp::now_system(),
                                               const platform::Platform& platform = platform::system_platform());

// --- account ------------------------------------------------------------------

// The stored account (the first row), or nothing when there is none. Database and
// decoding errors are passed up, not read as "no account".
Result<std::optional<AccountRow>> load_account(const PellumPool& pool);
Result<std::optional<std::string>> current_user_id(const PellumPool& pool);
// Fails on a duplicate user id.
Result<AccountRow> insert_account(const PellumPool& pool, const std::string& user_id, const std::string& email,
                                  const std::string& username, const std::string& token);
// Updates the row of user_id (lower-case UUID text) and returns it re-read; "Record
// not found" when the stored account is another one.
Result<AccountRow> update_account_profile(const PellumPool& pool, const std::string& user_id, const std::string& email,
                                          const std::string& username);
Result<AccountRow> set_cards_synced_at(const PellumPool& pool, const AccountRow& account, Timestamp cursor);
Result<AccountRow> set_reviews_synced_at(const PellumPool& pool, const AccountRow& account, Timestamp cursor);
Result<AccountRow> set_review_sessions_synced_at(const PellumPool& pool, const AccountRow& account, Timestamp cursor);
// On the caller's connection: run the update, then re-read the row by key.
Result<AccountRow> update_returning_account(sqlite::Connection& conn, const sql::Statement& update,
                                            const std::string& user_id);
Result<ReviewSessionRow> save_review_session(sqlite::Connection& conn, const ReviewSessionRow& row);

// --- sync bookkeeping -----------------------------------------------------------

// The newest server change of each feed (absent: nothing there).
struct FeedHeadTimes {
  std::optional<Timestamp> cards;
  std::optional<Timestamp> review_sessions;
  std::optional<Timestamp> reviews;
};
Result<bool> is_sync_due(const PellumPool& pool, const AccountRow& account, const FeedHeadTimes& heads);
Result<bool> has_unsynced_changes(const PellumPool& pool, const std::string& user_id);
// The unsynced rows of `user_id` (absent: the guest's). The forms without it read the
// stored account's user; a caller that already holds the account passes its user_id.
Result<std::vector<CardRow>> load_unsynced_cards(const PellumPool& pool, const std::optional<std::string>& user_id);
Result<std::vector<CardRow>> load_unsynced_cards(const PellumPool& pool);
Result<std::vector<ReviewRow>> load_unsynced_reviews(const PellumPool& pool, const std::optional<std::string>& user_id);
Result<std::vector<ReviewRow>> load_unsynced_reviews(const PellumPool& pool);
Result<std::vector<ReviewSessionRow>> load_unsynced_review_sessions(const PellumPool& pool,
                                                                    const std::optional<std::string>& user_id);
Result<std::vector<ReviewSessionRow>> load_unsynced_review_sessions(const PellumPool& pool);
Result<std::map<std::string, CardRow>> load_cards_by_ids(const PellumPool& pool, const std::vector<std::string>& ids);
// Success also when the card changed (or was deleted) meanwhile and was left alone.
Result<void> mark_card_synced(const PellumPool& pool, const CardRow& pushed, Timestamp synced_at);
Result<void> mark_reviews_synced(const PellumPool& pool, const std::vector<ReviewRow>& pushed,
                                 Timestamp now = Timestamp::now_system());
// On the caller's connection: run a card update (statements.h), then re-read the card
// by id ("Record not found" when no card has it).
Result<CardRow> update_returning_card(sqlite::Connection& conn, const sql::Statement& update, const std::string& id);
// Every card a select over whole card rows yields (e.g. statements::live_cards_of_entry).
Result<std::vector<CardRow>> load_cards_filtered(sqlite::Connection& conn, const sql::Statement& select);
// Gives every review session without an owner to `user_id`; the number of rows changed.
Result<int64_t> assign_guest_sessions(sqlite::Connection& conn, const std::string& user_id);
Result<std::vector<SessionReviewRow>> load_session_reviews(sqlite::Connection& conn, const std::string& session_id);
// The language rows a select of whole language rows yields (statements::all_languages,
// languages_by_names), in its order, but for those that cannot be read (text that is
// not UTF-8, a value of another type, a name that is no language code): each is
// skipped with the warning "skipped dictionary language row {n} that cannot be read:
// {why}" on `log_target`, so that one such row holds back none of the others.
Result<std::vector<LanguageRow>> load_readable_language_rows(sqlite::Connection& conn, const sql::Statement& select,
                                                             std::string_view log_target);

}  // namespace pellum::db
