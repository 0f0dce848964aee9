// The card push's write of the server's view: removing a card for good once the server
// has accepted its deletion. Log target: pellum::flash::push_worker.
#pragma once

#include <string>

#include "base/error.h"
#include "pellum/db/pool.h"

namespace pellum::flash::push_worker {

// DELETE of the card row by id on a pooled connection; success also when no row had it.
base::Result<void> hard_delete_card(const db::PellumPool& pool, const std::string& id);

}  // namespace pellum::flash::push_worker
