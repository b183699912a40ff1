/*
 * Runs the helper service and turns a returned error into a message on stderr and exit status 1.
 */
#include "ventoscope_helper/service.hpp"

#include <cstdio>

int main() {
    auto result = ventoscope_helper::main();
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", ventoscope_helper::debug(result.error()).c_str());
        return 1;
    }
    return 0;
}
