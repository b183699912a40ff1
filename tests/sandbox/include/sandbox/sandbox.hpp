// The test sandbox. A test binary enters it in main(), before any thread starts; programs started by
// the tests inherit it.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace sandbox {

// Enters the private mount namespace. Returns false, with the reason, when it cannot.
bool enter(std::string& reason);

// Whether this process runs inside the sandbox, and why not when it does not.
bool active();
const std::string& unavailable_reason();

// Whether the sandbox runs as the real root (not through a user namespace); some cases need it,
// such as dropping to another user to be refused a read.
bool real_root();

} // namespace sandbox

// Skips the current test when the sandbox could not be entered.
#define REQUIRE_SANDBOX()                                                                                    \
    do {                                                                                                     \
        if (!::sandbox::active()) {                                                                          \
            GTEST_SKIP() << "test sandbox unavailable: " << ::sandbox::unavailable_reason();                 \
        }                                                                                                    \
    } while (false)
