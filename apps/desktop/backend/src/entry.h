#pragma once

namespace kelva_lib {

// The process entry: selects the mode from the arguments and runs it; returns the
// process exit code.
int run_main(int argc, char** argv);

}  // namespace kelva_lib
