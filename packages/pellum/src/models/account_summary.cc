/*
 * Moves the email and username out of a by-value account row into a summary.
 */
#include "pellum/models/account_summary.h"

#include <utility>

namespace pellum::models {

AccountSummary account_summary(db::AccountRow row) {
  return AccountSummary{std::move(row.email), std::move(row.username)};
}

}  // namespace pellum::models
