/*
 * Turns a stored setting row into a typed setting; an unknown kind gives a Parse error, and an
 * error from reading the value is passed on.
 */
#include "pellum/models/user_setting.h"

#include <algorithm>
#include <iterator>

namespace pellum::models {

base::Error unknown_setting_kind_error(std::string_view kind) {
  return base::Error::make(base::ErrorKind::Parse, "unknown setting kind {}", kind);
}

base::Result<StoredSetting> parse_user_setting(const db::UserSettingRow& row) {
  using vantrel::records::kUserSettingKindNames;
  using vantrel::records::UserSettingKind;
  const auto* found = std::find(std::begin(kUserSettingKindNames), std::end(kUserSettingKindNames), row.kind);
  if (found == std::end(kUserSettingKindNames)) return std::unexpected(unknown_setting_kind_error(row.kind));
  // The position in the name table becomes the enum value, so both must keep the same order.
  auto kind = static_cast<UserSettingKind>(found - std::begin(kUserSettingKindNames));
  return StoredSetting{
      .kind = kind, .value = TRY(base::SettingValue::from_json_text(row.value)), .updated_at = row.updated_at};
}

}  // namespace pellum::models
