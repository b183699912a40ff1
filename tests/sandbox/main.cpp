#include "sandbox/sandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sandbox::detail {
void enter_at_start();
}

int main(int argc, char** argv) {
    // Before anything starts a thread: a multi-threaded process cannot enter a user namespace.
    sandbox::detail::enter_at_start();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
