/*
 * Hands the command line to run_main and returns its result.
 */
#include "entry.h"

int main(int argc, char** argv) { return kelva_lib::run_main(argc, argv); }
