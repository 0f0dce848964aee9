// The dictionary storage's step of the pool open: bring the attached dictionary file
// into the installed or the grace state.
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"

namespace pellum::db {

Result<void> attach_dictionary_hook(const PellumPool& pool) { return dict::attach_dictionary(pool); }

}  // namespace pellum::db
