/*
 * Hands control to ventoscoped::main and returns its exit code.
 */
#include "ventoscoped/main_app.hpp"

int main() {
    return ventoscoped::main();
}
