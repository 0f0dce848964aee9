// The signed-in account as the UI sees it: read it, sign out, refresh it from the API,
// and send the interface language and time zone. Every answer is an AccountSummary
// (email and username): the token never leaves the native side, and no log line
// carries it, the address or the arguments.
#include "modes/gui/commands.h"
#include "pellum/account/account.h"
#include "pellum/db/operations.h"
#include "pellum/models/account_summary.h"
#include "vantrel/records/account.h"

namespace kelva_lib::modes::gui {
namespace {

namespace acc = pellum::account;
namespace rec = vantrel::records;

Answer summary_or_null(std::optional<pellum::db::AccountRow> row) {
  if (!row) return answer_null();
  return answer(pellum::models::account_summary(std::move(*row)));
}

base::Result<Answer> get_account(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  auto row = TRY(pellum::db::load_account(pool));
  inv.response("{}", row ? "some" : "none");
  return summary_or_null(std::move(row));
}

base::Result<Answer> logout(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  TRY(acc::clear_local_session(pool, inv.app().runtime()));
  inv.response("ok");
  return answer_null();
}

base::Result<Answer> fetch_and_update_account(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  auto row = TRY(acc::refresh_account(pool));
  inv.response("{}", row ? "some" : "none");
  return summary_or_null(std::move(row));
}

base::Result<Answer> update_account(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto locale = TRY(inv.optional_arg<std::string>("locale"));
  auto time_zone = TRY(inv.optional_arg<std::string>("timeZone"));
  inv.request();
  rec::AccountParams params;
  if (locale) params.locale = TRY(rec::user_profile_locale_from_str(*locale));
  params.time_zone = std::move(time_zone);
  auto row = TRY(acc::save_account_params(pool, params));
  inv.response("{}", row.has_value());
  return summary_or_null(std::move(row));
}

}  // namespace

void register_account_commands(CommandTable& t) {
  t.bind("get_account", get_account);
  t.bind("logout", logout);
  t.bind("fetch_and_update_account", fetch_and_update_account);
  t.bind("update_account", update_account);
}

}  // namespace kelva_lib::modes::gui
