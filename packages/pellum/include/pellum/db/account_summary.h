// The account record the UI shows: the e-mail and user name of the stored account.
#pragma once

#include "pellum/db/rows.h"
#include "pellum/models/ui_results.h"

namespace pellum::db {

models::AccountSummary account_summary(AccountRow row);

}  // namespace pellum::db
