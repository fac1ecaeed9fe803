/*
 * Passes the command line to pw::run; returning from it exits with status 0.
 */
#include "startup.hpp"

int main(int argc, char** argv) { pw::run(argc, argv); }
