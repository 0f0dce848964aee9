// The stored account's life on the device: storing a new sign-in, giving guest rows to
// the signed-in user, and signing out (local delete plus a best-effort revoke).
//
// "Signed in" means one row in `accounts`. Database errors are always passed up; none
// is read as "signed out". Log target: pellum::account.
#pragma once

#include <string>

#include "base/error.h"
#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "vantrel/records/account.h"

namespace pellum::account {

inline constexpr const char kLogTarget[] = "pellum::account";

struct NewAccount {
  std::string user_id;  // lower-case hyphenated UUID text
  std::string email;
  std::string username;
  std::string token;
};

// "another account is signed in on this device"
inline constexpr std::string_view kOtherAccountStored = "another account is signed in on this device";

// Stores the account of a completed sign-in and returns the stored row. In one
// immediate transaction: when a row of another user is stored the call fails with
// kOtherAccountStored and nothing changes (a device holds one account); a row of the
// same user makes the insert itself fail (duplicate key).
base::Result<db::AccountRow> store_new_account(const db::PellumPool& pool, const NewAccount& account);

// Gives every card, review and review session without an owner to the stored account's
// user, in one transaction (all three tables or none). No stored account: success, no
// change. Other columns, synced_at among them, stay as they are.
base::Result<void> assign_guest_data_to_current_user(const db::PellumPool& pool);

// Asks the API to drop the session of `token` (DELETE /sessions). Any answer or failure
// is dropped without a log line.
void revoke_session_task(const std::string& token);

// Signs the device out: loads the stored account (a load error is returned and nothing
// happens; none: success, nothing sent), posts the revoke of its token to `background`
// first, then deletes that account's row. Only the `accounts` row goes; cards, reviews,
// sessions, settings, user settings and the event spool stay. The revoke is not waited
// for. Errors come back without added context.
base::Result<void> clear_local_session(const db::PellumPool& pool, base::Executor& background);

// Refreshes the stored account from the API: fetches the profile with its token, stores
// the profile's email and username on the row of the profile's id, then runs the
// settings sync (its failure is only the warning "settings sync: {chain}"). No account,
// or an account that cannot be loaded: none, nothing sent. A failed fetch or store is
// the error, and the sync does not run. The row is the one read back after the store.
base::Result<std::optional<db::AccountRow>> refresh_account(const db::PellumPool& pool);

// Sends `params` (PUT /account, also when every field is unset) with the stored
// account's token and stores the answer as refresh_account does. No account: none,
// nothing sent; a load failure is an error. No settings sync.
base::Result<std::optional<db::AccountRow>> save_account_params(const db::PellumPool& pool,
                                                                const vantrel::records::AccountParams& params);

}  // namespace pellum::account
