/*
 * Writes usage events to the local spool, gathers the fields that describe this install, and signs
 * the user out locally. Each function takes its own connection from the pool, and only the
 * sign-out hands errors back to its caller.
 */
#include "neighbours.h"

#include "base/build_settings.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/runtime.h"
#include "pellum/db/operations.h"
#include "pellum/db/statements.h"
#include "vantrel/api/endpoints.h"

namespace pellum::sync::neighbours {

void track(const db::PellumPool& pool, std::string_view name, const base::json::Value::Object& props) {
  // TRY returns from the enclosing function, so the steps sit in a lambda that can return a Result
  // while track returns void.
  auto run = [&]() -> base::Result<void> {
    std::string text;
    base::json::Writer(text).value(base::json::Value(props));
    auto conn = TRY(pool.get());
    TRY(db::sql::execute(*conn, db::statements::insert_spooled_event(std::string(name), base::Timestamp::now_system(),
                                                                     text)));
    return {};
  };
  if (auto r = run(); !r) base::log::warn("pellum::track", "track {}: {}", name, r.error());
}

base::json::Value::Object event_context(const db::PellumPool& pool) {
  base::json::Value::Object ctx;
  auto id = db::get_or_create_install_id(pool);
  ctx["install_id"] = id ? *id : std::string();
  ctx["os"] = base::build::kOsName;
  ctx["schema_version"] = 6;
  // The first test covers a failed read, the second a setting that is not stored; either way the
  // key is left out.
  if (auto v = db::get_setting(pool, "client_version"); v && *v) ctx["version"] = **v;
  return ctx;
}

base::Result<void> clear_local_session(const db::PellumPool& pool, base::Executor& executor) {
  auto account = TRY(db::load_account(pool));
  if (!account) return {};
  // The task owns a copy of the token, since it may run after `account` is gone.
  executor.post([token = account->token] { (void)vantrel::api::delete_session(token); });
  auto conn = TRY(pool.get());
  TRY(db::sql::execute(*conn, db::statements::delete_account(account->user_id)));
  return {};
}

}  // namespace pellum::sync::neighbours
