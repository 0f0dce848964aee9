// The account record the UI shows: the e-mail and user name of the stored account.
#pragma once

#include "pellum/db/rows.h"
#include "pellum/models/ui_results.h"

namespace pellum::models {

AccountSummary account_summary(db::AccountRow row);

}  // namespace pellum::models
