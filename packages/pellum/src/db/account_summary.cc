/*
 * Builds the account summary by moving both strings out of the by-value row.
 */
#include "pellum/db/account_summary.h"

#include <utility>

namespace pellum::db {

models::AccountSummary account_summary(AccountRow row) {
  return models::AccountSummary{std::move(row.email), std::move(row.username)};
}

}  // namespace pellum::db
