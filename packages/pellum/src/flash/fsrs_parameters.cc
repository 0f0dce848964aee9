/*
 * Mirrors the account's trained parameters from the API into that user's settings row. An answer
 * without parameters deletes the row, while a failed fetch returns before any database call and
 * leaves it as it was.
 */
#include "pellum/flash/fsrs_parameters.h"

#include <string>

#include "pellum/db/operations.h"
#include "vantrel/api/endpoints.h"
#include "vantrel/records/fsrs.h"

namespace pellum::flash::fsrs_parameters {

base::Result<void> sync_fsrs_parameters(const db::PellumPool& pool, const db::AccountRow& account) {
  const auto answer = TRY(vantrel::api::fetch_fsrs_parameters(account.token));
  const std::string key = db::fsrs_parameters_key(account.user_id);
  if (!answer.parameters) return db::delete_setting(pool, key);
  std::string text;
  vantrel::records::write_trained_parameters(text, vantrel::records::trained_parameters_from(*answer.parameters));
  return db::put_setting(pool, key, text);
}

}  // namespace pellum::flash::fsrs_parameters
