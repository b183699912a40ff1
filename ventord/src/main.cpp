/*
 * Passes the process arguments to ventord::main and returns its exit status.
 */
#include "ventord/cli.hpp"

int main(int argc, char** argv) {
    return ventord::main(argc, argv);
}
