// The account's personal state as the UI sees it: the four synchronised user settings
// and the getting-started checklist. Thin bodies over pellum's user-settings and
// onboarding operations; "now" is the runtime's clock.
#include "base/time_parse.h"
#include "modes/gui/commands.h"
#include "pellum/db/operations.h"
#include "pellum/models/user_setting.h"
#include "pellum/onboarding/onboarding.h"
#include "pellum/user_settings/user_settings.h"

namespace kelva_lib::modes::gui {
namespace {

namespace us = pellum::user_settings;
namespace ob = pellum::onboarding;
using pellum::models::OnboardingDismissal;
using vantrel::records::debug_name;

base::Timestamp now(const Invocation& inv) { return inv.app().runtime().clock().wall_now(); }

// The reader's calendar date; a text that is no date fails with "reader_local_date: {}".
base::Result<base::Date> reader_date(std::string_view text) {
  auto d = base::parse_date(text);
  if (!d) return base::fail(base::ErrorKind::InvalidArgument, "reader_local_date: {}", d.error());
  return *d;
}

base::Result<Answer> get_settings(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  auto settings = TRY(us::load_user_settings(pool));
  inv.response("{}", settings.size());
  return answer(settings);
}

base::Result<Answer> set_setting(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  const auto kind = TRY(inv.arg<us::UserSettingKind>("kind"));
  auto value = TRY(inv.arg<base::SettingValue>("value"));
  inv.request("{}", debug_name(kind));
  if (!us::setting_fits_kind(kind, value)) {
    return base::fail(base::ErrorKind::InvalidArgument, "{} does not take {}", us::kind_name(kind),
                      pellum::models::debug(value));
  }
  const pellum::db::UserSettingRow row{
      .kind = std::string(us::kind_name(kind)),
      .value = pellum::models::answer_json(value),
      .updated_at = us::now_micros(inv.app().runtime().clock()),
      .pending = true,
  };
  TRY(us::store_user_setting(pool, row));
  auto stored = TRY(pellum::models::parse_user_setting(row));
  // The row is stored (and pending) before the account is read: a failure here still
  // leaves it for the next push or sync pass.
  auto account = TRY(pellum::db::load_account(pool));
  if (account) us::push_settings_task(inv.app().runtime(), pool, std::move(account->token));
  inv.response("{}", base::format_api_timestamp(stored.updated_at));
  return answer(stored);
}

base::Result<Answer> get_onboarding(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  const auto date_text = TRY(inv.arg<std::string>("readerLocalDate"));
  inv.request("{}", date_text);
  const auto date = TRY(reader_date(date_text));
  auto view = TRY(ob::load_onboarding_view(pool, now(inv), date));
  inv.response("{}", pellum::models::debug(view.view));
  return answer(view);
}

base::Result<Answer> dismiss_onboarding(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  const auto dismissal = TRY(inv.arg<OnboardingDismissal>("dismissal"));
  const auto date_text = TRY(inv.arg<std::string>("readerLocalDate"));
  inv.request("{}", debug_name(dismissal));
  const auto date = TRY(reader_date(date_text));
  TRY(ob::store_onboarding_dismissal(pool, dismissal, now(inv), date));
  inv.response();
  return answer_null();
}

base::Result<Answer> acknowledge_onboarding_complete(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  TRY(ob::mark_onboarding_complete_seen(pool, now(inv)));
  inv.response();
  return answer_null();
}

}  // namespace

void register_settings_commands(CommandTable& t) {
  t.bind("get_settings", get_settings);
  t.bind("set_setting", set_setting);
  t.bind("get_onboarding", get_onboarding);
  t.bind("dismiss_onboarding", dismiss_onboarding);
  t.bind("acknowledge_onboarding_complete", acknowledge_onboarding_complete);
}

}  // namespace kelva_lib::modes::gui
