/*
 * Keeps the user's settings in a local table in step with the server. push_settings drives an
 * exchange: pending local rows go up in one request, and the server's answer, or a plain fetch
 * when nothing is pending, is merged back by pull_user_settings. The updated_at time normally
 * decides which side wins, and the pending flag marks local changes still to be sent.
 * sync_user_settings runs the exchange for the stored account, and push_settings_task runs it in
 * the background, where an error is only logged.
 */
#include "pellum/user_settings/user_settings.h"

#include "base/json_writer.h"
#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/models/user_setting.h"
#include "vantrel/api/endpoints.h"

namespace pellum::user_settings {

namespace st = db::statements;
namespace rec = vantrel::records;
using base::Result;
using base::SettingValue;

bool setting_fits_kind(UserSettingKind kind, const SettingValue& value) {
  using K = SettingValue::Kind;
  switch (kind) {
    case UserSettingKind::answer_mode:
      return value.kind() == K::Text && (value.as_text() == "flip" || value.as_text() == "type");
    case UserSettingKind::session_budget:
      return value.kind() == K::Null || (value.kind() == K::Number && value.as_number() != 0);
    case UserSettingKind::voices: return value.kind() == K::Voices;
    case UserSettingKind::review_reminder: return value.kind() == K::Bool;
  }
  return false;
}

std::string_view kind_name(UserSettingKind kind) { return rec::kUserSettingKindNames[static_cast<size_t>(kind)]; }

base::Timestamp now_micros(const base::Clock& clock) { return clock.wall_now().truncated_to_micros(); }

Result<void> store_user_setting(const db::PellumPool& pool, const db::UserSettingRow& row) {
  auto conn = TRY(pool.get());
  TRY(db::sql::execute(*conn, st::upsert_user_setting(row)));
  return {};
}

Result<std::vector<models::StoredSetting>> load_user_settings(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  auto rows = TRY(db::fetch_all(*conn, st::load_user_settings(), db::UserSettingRow::decode));
  std::vector<models::StoredSetting> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(TRY(models::parse_user_setting(r)));
  return out;
}

Result<std::vector<db::UserSettingRow>> load_pending_user_settings(const db::PellumPool& pool) {
  auto conn = TRY(pool.get());
  return db::fetch_all(*conn, st::pending_user_settings(), db::UserSettingRow::decode);
}

Result<void> clear_pushed_settings(const db::PellumPool& pool, const std::vector<db::UserSettingRow>& pushed) {
  for (const auto& row : pushed) {
    auto conn = TRY(pool.get());
    // Matches on the time as well as the kind, so a row changed while the request was running has
    // a different updated_at and stays pending.
    TRY(db::sql::execute(*conn, st::clear_user_setting_pending(row.kind, row.updated_at)));
  }
  return {};
}

Result<rec::UserSetting> user_setting_to_wire(const db::UserSettingRow& row) {
  auto stored = TRY(models::parse_user_setting(row));
  return rec::UserSetting{.kind = stored.kind, .updated_at = row.updated_at, .value = stored.value.to_json_value()};
}

Result<void> pull_user_settings(const db::PellumPool& pool, const rec::UserSettings& settings, bool adopt) {
  auto conn = TRY(pool.get());
  for (const auto& s : settings.settings) {
    const std::string kind(kind_name(s.kind));
    auto value = SettingValue::from_json_value(s.value);
    if (!value || !setting_fits_kind(s.kind, *value)) {
      base::log::warn(kLogTarget, "settings pull: {} has {} — skipped", kind, base::json::to_json(s.value));
      continue;
    }
    auto local = TRY(db::fetch_optional(*conn, st::user_setting_by_kind(kind), db::UserSettingRow::decode));
    // A tie keeps the local row and its pending flag; adopt skips the comparison, so even an older
    // server value replaces a newer local one.
    if (!adopt && local && !(s.updated_at > local->updated_at)) continue;
    db::UserSettingRow row{.kind = kind, .value = value->to_json_text(), .updated_at = s.updated_at, .pending = false};
    TRY(db::sql::execute(*conn, st::upsert_user_setting(row)));
  }
  return {};
}

Result<void> push_settings(const db::PellumPool& pool, const std::string& token, bool adopt) {
  if (adopt) {
    auto server = TRY(vantrel::api::fetch_settings(token));
    // Runs before the pending rows are read: adopted kinds lose their pending flag here and so are
    // not sent back.
    TRY(pull_user_settings(pool, server, true));
  }
  auto pending = TRY(load_pending_user_settings(pool));
  if (pending.empty()) {
    auto server = TRY(vantrel::api::fetch_settings(token));
    return pull_user_settings(pool, server, false);
  }
  rec::UserSettings body;
  body.settings.reserve(pending.size());
  // Converts the rows before the request, so one unreadable row fails the exchange with nothing
  // sent.
  for (const auto& row : pending) body.settings.push_back(TRY(user_setting_to_wire(row)));
  auto answer = TRY(vantrel::api::put_settings(token, body));
  // Must come before the merge. If the answer repeats a row with the time that was sent, the merge
  // sees a tie and leaves the row alone, so its flag would stay set.
  TRY(clear_pushed_settings(pool, pending));
  return pull_user_settings(pool, answer, false);
}

Result<void> sync_user_settings(const db::PellumPool& pool) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  return push_settings(pool, account->token, false);
}

void push_settings_task(base::Executor& background, const db::PellumPool& pool, std::string token) {
  // Pool and token are captured by value because the task may run after the caller has returned.
  background.post([pool, token = std::move(token)] {
    if (auto r = push_settings(pool, token, false); !r) {
      base::log::warn(kLogTarget, "settings push: {}", r.error().chain());
    }
  });
}

}  // namespace pellum::user_settings
