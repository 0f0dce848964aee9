// The pull of the user's trained FSRS parameters: the server's current set mirrored
// into the setting "fsrs_parameters:{user id}", replaced whole on every run. Logs
// nothing; the replicator reports its success.
#pragma once

#include "base/error.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"

namespace pellum::flash::fsrs_parameters {

// One GET with the account's token. Parameters present: stored as TrainedParameters
// JSON text (weights as 32-bit floats, a non-finite one as null; a negative count as
// 0). Absent or null: the setting is deleted. Any failure leaves the setting as it was.
base::Result<void> sync_fsrs_parameters(const db::PellumPool& pool, const db::AccountRow& account);

}  // namespace pellum::flash::fsrs_parameters
