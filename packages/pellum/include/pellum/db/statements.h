// The statement catalogue: every statement the database operations run, built with
// the query builder. Each function returns the statement's text and bound values;
// the operations in settings.h, lease.h, account.h and sync_bookkeeping.h run them,
// and other subsystems may run them on their own connections.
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
Statement load_user_settings();
// Clears pending only while updated_at is still the one read for the push.
Statement clear_user_setting_pending(const std::string& kind, Timestamp updated_at);

// --- sync lease ----------------------------------------------------------------
Statement lease_holder();
Statement lease_state();
// Clears holder and expiry where the holder is `holder` (release and eviction).
Statement lease_clear(const std::string& holder);
Statement lease_take(const std::string& holder, Timestamp expires_at, Timestamp now);
Statement lease_renew(const std::string& holder, Timestamp expires_at);

// --- accounts ------------------------------------------------------------------
Statement load_account();
Statement insert_account(const std::string& user_id, const std::string& email,
                         const std::string& username, const std::string& token);
Statement account_by_id(const std::string& user_id);
Statement set_cards_synced_at(const std::string& user_id, Timestamp cursor);
Statement set_reviews_synced_at(const std::string& user_id, Timestamp cursor);
Statement set_review_sessions_synced_at(const std::string& user_id, Timestamp cursor);
Statement update_account_profile(const std::string& user_id, const std::string& email,
                                 const std::string& username);

// --- cards ---------------------------------------------------------------------
Statement insert_card(const CardRow& row);  // RETURNING the whole row
Statement card_by_id(const std::string& id);
Statement card_by_id_limit_one(const std::string& id);
Statement cards_by_ids(const std::vector<std::string>& ids);
Statement unsynced_cards(const std::optional<std::string>& user_id);
Statement count_unsynced(const sql::Table& table, const std::string& user_id);
// Marks a pushed card synced only while it is unchanged: the same updated_at and the
// same deleted_at (a delete made during the push is still pushed).
Statement mark_card_synced(const CardRow& pushed, Timestamp synced_at);
Statement delete_card(const std::string& id);

// --- reviews -------------------------------------------------------------------
Statement insert_review(const ReviewRow& row, bool ignore_existing);
Statement unsynced_reviews(const std::optional<std::string>& user_id);
Statement mark_reviews_synced(const std::vector<std::string>& ids, Timestamp now);
Statement session_reviews(const std::string& session_id);

// --- review sessions -----------------------------------------------------------
Statement insert_review_session(const ReviewSessionRow& row);
Statement save_review_session(const ReviewSessionRow& row);
Statement review_session_by_id(const std::string& id);
Statement unsynced_review_sessions(const std::optional<std::string>& user_id);

// --- other tables of the user database ----------------------------------------
Statement insert_spooled_event(const std::string& name, Timestamp occurred_at, const std::string& props);
Statement enable_dictionary_pair(const std::string& alpha, const std::string& beta);
Statement record_migration(const std::string& version);

// --- dictionary database -------------------------------------------------------
Statement insert_entry(const EntryRow& row);  // row.id is ignored; RETURNING the row
Statement insert_entry_blob(int64_t entry_id, const Bytes& blob);
Statement delete_entry_by_uuid(const std::string& uuid);
Statement set_language_checkpoint(const std::string& language, int64_t synced_at_micros,
                                  const std::string& synced_id);

}  // namespace pellum::db::statements
