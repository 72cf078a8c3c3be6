/*
 * Passes the command line to run and returns its result.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) {
    return ruvo::lib::run(argc, argv);
}
