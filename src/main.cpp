/*
 * Hands the process arguments to `lib::run` and exits with its result.
 */
#include "src/shell/run.hpp"

int main(int argc, char** argv) { return lib::run(argc, argv); }
