// Stand-in for the dictionary storage's attach step; the dictionary storage replaces
// this file with its definition of attach_dictionary_hook.
#include "pellum/db/pool.h"

namespace pellum::db {

Result<void> attach_dictionary_hook(const PellumPool&) { return {}; }

}  // namespace pellum::db
