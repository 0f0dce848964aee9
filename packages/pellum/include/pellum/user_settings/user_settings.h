// The four synchronised user settings (answer_mode, session_budget, voices,
// review_reminder): the `user_settings` rows, the kind rule, and the exchange with the
// API that pushes pending local changes and merges the server's values.
//
// A row's `pending` is 1 while a local change waits for the server. It is cleared only
// while the row still has the updated_at that was pushed, so a change made during a
// PUT stays pending for the next exchange. Without adopt the later updated_at wins and
// a tie keeps the local value; with adopt (once after sign-in) every server value that
// fits its kind replaces the local one. Log targets: pellum::user_settings, and
// pellum::account for the account refresh's warning.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/runtime.h"
#include "base/setting_value.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/models/ui_results.h"
#include "vantrel/records/install.h"

namespace pellum::user_settings {

inline constexpr const char kLogTarget[] = "pellum::user_settings";

using vantrel::records::UserSettingKind;

// answer_mode: exactly the text "flip" or "type"; session_budget: null or a number other
// than 0; voices: a Voices value; review_reminder: a boolean.
bool setting_fits_kind(UserSettingKind kind, const base::SettingValue& value);
std::string_view kind_name(UserSettingKind kind);

// The clock's UTC time truncated to whole microseconds: the time of a local change.
base::Timestamp now_micros(const base::Clock& clock = base::app_clock());

// Insert, or on an existing kind replace value, updated_at and pending (one statement).
base::Result<void> store_user_setting(const db::PellumPool& pool, const db::UserSettingRow& row);
// Every row, by kind text; a row of an unknown kind or an unreadable value fails it all.
base::Result<std::vector<models::StoredSetting>> load_user_settings(const db::PellumPool& pool);
base::Result<std::vector<db::UserSettingRow>> load_pending_user_settings(const db::PellumPool& pool);
// For each pushed row in turn, clears pending where kind and updated_at still match.
base::Result<void> clear_pushed_settings(const db::PellumPool& pool, const std::vector<db::UserSettingRow>& pushed);
base::Result<vantrel::records::UserSetting> user_setting_to_wire(const db::UserSettingRow& row);

// Merges the server's settings on one pooled connection. A value that is no
// SettingValue or does not fit its kind is skipped with the warning
// "settings pull: {kind} has {value} — skipped". No transaction: what was stored before
// a failure stays.
base::Result<void> pull_user_settings(const db::PellumPool& pool, const vantrel::records::UserSettings& settings,
                                      bool adopt);

// The exchange, every request with `token`:
//   adopt:          GET, merge with adopt; then as below
//   nothing pending GET, merge                               (nothing sent)
//   pending rows    PUT of exactly those rows, clear them, merge the PUT's answer
// The first error ends it and is returned; rows stay pending unless cleared.
base::Result<void> push_settings(const db::PellumPool& pool, const std::string& token, bool adopt);

// The settings phase of a sync pass: push_settings for the stored account's token;
// success at once when no account is stored.
base::Result<void> sync_user_settings(const db::PellumPool& pool);

// Runs push_settings (adopt off) on `background`, detached; its failure is the warning
// "settings push: {chain}".
void push_settings_task(base::Executor& background, const db::PellumPool& pool, std::string token);

}  // namespace pellum::user_settings
