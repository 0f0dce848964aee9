// A stored user setting read back into its typed form.
#pragma once

#include <string_view>

#include "base/error.h"
#include "pellum/db/rows.h"
#include "pellum/models/ui_results.h"

namespace pellum::models {

// "unknown setting kind {}" with the kind as it is stored.
base::Error unknown_setting_kind_error(std::string_view kind);

// The kind (matched exactly: "answer_mode", "session_budget", "voices",
// "review_reminder"), the value read as setting-value JSON text, and updated_at;
// `pending` is dropped. Fails with unknown_setting_kind_error or the value's reading
// error.
base::Result<StoredSetting> parse_user_setting(const db::UserSettingRow& row);

}  // namespace pellum::models
