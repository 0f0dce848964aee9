#include "pellum/flash/push_worker.h"

#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "sqlite/connection.h"

namespace pellum::flash::push_worker {

base::Result<void> hard_delete_card(const db::PellumPool& pool, const std::string& id) {
  auto conn = TRY(pool.get());
  TRY(db::sql::execute(*conn, db::statements::delete_card(id)));
  return {};
}

}  // namespace pellum::flash::push_worker
