#include "entry.h"

#include "base/log.h"

namespace kelva_lib {

int run_main(int, char**) { return 1; }

}  // namespace kelva_lib
