/*
 * Hands the arguments to run and returns its result as exit code.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return parvello::run(argc, argv); }
