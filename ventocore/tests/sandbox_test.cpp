/*
 * Checks that the sandbox offers the fixed system paths: a drm directory, an empty /var/lib, and
 * an /etc that takes a new file.
 */
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/sandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>

TEST(Sandbox, GivesPrivateFixedPaths) {
    REQUIRE_SANDBOX();
    EXPECT_TRUE(std::filesystem::is_directory("/sys/class/drm"));
    EXPECT_TRUE(sandbox::list_dir("/var/lib").empty());
    EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
    sandbox::write_file("/etc/ventoria-sandbox-probe", "x");
    EXPECT_EQ(sandbox::read_file("/etc/ventoria-sandbox-probe"), "x");
}
