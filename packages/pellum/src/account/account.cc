/*
 * Keeps the local account row in step with the server's session: stores it at sign-in, refreshes
 * or edits its profile, and removes it at sign-out. Apart from storing, the public operations
 * start by loading that row and treat its absence as success with nothing done. Calls to the
 * server carry the stored row's token, and the profile that comes back is written through
 * store_profile.
 */
#include "pellum/account/account.h"

#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/user_settings/user_settings.h"
#include "sqlite/transaction.h"
#include "vantrel/api/endpoints.h"

namespace pellum::account {

namespace st = db::statements;
using base::Result;

Result<db::AccountRow> store_new_account(const db::PellumPool& pool, const NewAccount& a) {
  auto conn = TRY(pool.get());
  return sqlite::run_in_transaction(
      *conn,
      [&](sqlite::Connection& c) -> Result<db::AccountRow> {
        // The immediate transaction takes the write lock before this read, so no other connection
        // can store an account between the check and the insert.
        auto stored = TRY(db::fetch_optional(c, st::load_account(), db::AccountRow::decode));
        if (stored && stored->user_id != a.user_id) {
          return base::fail(base::ErrorKind::InvalidArgument, "{}", kOtherAccountStored);
        }
        return db::fetch_one(c, st::insert_account(a.user_id, a.email, a.username, a.token), db::AccountRow::decode);
      },
      sqlite::TxMode::Immediate);
}

Result<void> assign_guest_data_to_current_user(const db::PellumPool& pool) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  auto conn = TRY(pool.get());
  const std::string& user = account->user_id;
  // One transaction covers the three tables: if the sessions fail, the cards and reviews already
  // assigned are rolled back.
  return sqlite::run_in_transaction(*conn, [&](sqlite::Connection& c) -> Result<void> {
    TRY(db::sql::execute(c, st::assign_guest_cards(user)));
    TRY(db::sql::execute(c, st::assign_guest_reviews(user)));
    TRY(db::assign_guest_sessions(c, user));
    return {};
  });
}

void revoke_session_task(const std::string& token) { (void)vantrel::api::delete_session(token); }

Result<void> clear_local_session(const db::PellumPool& pool, base::Executor& background) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  // Posted before the delete, so the token is revoked even when the delete fails. The task holds
  // its own copy because it may run after this function has returned.
  background.post([token = account->token] { revoke_session_task(token); });
  auto conn = TRY(pool.get());
  TRY(db::sql::execute(*conn, st::delete_account(account->user_id)));
  return {};
}

namespace {

Result<db::AccountRow> store_profile(const db::PellumPool& pool, const vantrel::records::UserProfile& profile) {
  return db::update_account_profile(pool, profile.id.to_string(), profile.email, profile.username);
}

}  // namespace

Result<std::optional<db::AccountRow>> refresh_account(const db::PellumPool& pool) {
  // No stored account is nothing to refresh; a database that cannot say is an error.
  auto account = TRY(db::load_account(pool));
  if (!account) return std::optional<db::AccountRow>();
  auto profile = TRY(vantrel::api::fetch_account(account->token));
  auto row = TRY(store_profile(pool, profile));
  // The profile is already stored here, so a failed settings sync is logged and the refreshed row
  // still returned.
  if (auto synced = user_settings::sync_user_settings(pool); !synced) {
    base::log::warn(kLogTarget, "settings sync: {}", synced.error().chain());
  }
  return std::optional<db::AccountRow>(std::move(row));
}

Result<std::optional<db::AccountRow>> save_account_params(const db::PellumPool& pool,
                                                          const vantrel::records::AccountParams& params) {
  auto account = TRY(db::load_account(pool));
  if (!account) return std::optional<db::AccountRow>();
  // The server goes first: if it refuses, TRY returns before the local row is touched.
  auto profile = TRY(vantrel::api::put_account(account->token, params));
  return std::optional<db::AccountRow>(TRY(store_profile(pool, profile)));
}

}  // namespace pellum::account
