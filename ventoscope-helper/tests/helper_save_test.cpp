// The helper's saves below /etc/ventord, over its real socket.
#include "helper_fixture.hpp"
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/socket.hpp"
#include "ventocore/helper_cmd.hpp"
#include "ventocore/lock_file.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

using namespace helper_test;

std::string save_failed(const std::string& os_error) {
    return ventocore::helper_cmd::encode(Response(Response::ConfigFileSaveFailed{os_error}));
}

const std::string NOT_FOUND =
    save_failed(R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
const std::string LINK_REFUSED =
    save_failed(R"(Os { code: 40, kind: FilesystemLoop, message: "Too many levels of symbolic links" })");

TEST_F(Helper, SaveReplacesOnlyFilesThatExistBelowConfigDirectory) {
    sandbox::mkdirs("/etc/ventord");
    const std::string content = "log_level = \"Info\"\n\"quoted\" 'single' \\ \t\x1b\n";

    // A missing file is not created: no client can fill the disk with new files.
    EXPECT_EQ(round_trip(save_request(CONFIG, content)), NOT_FOUND);
    EXPECT_TRUE(fs::is_empty("/etc/ventord"));

    // An existing file gets the content and keeps its bits.
    sandbox::write_file(CONFIG, "first");
    fs::permissions(CONFIG, fs::perms(0604));
    EXPECT_EQ(round_trip(save_request(CONFIG, content)), "ConfigFileSaved");
    EXPECT_EQ(sandbox::read_file(CONFIG), content);
    EXPECT_EQ(fs::status(CONFIG).permissions(), fs::perms(0604));

    // ".." is resolved before the write, also past a directory that does not exist...
    EXPECT_EQ(round_trip(save_request("/etc/ventord/./missing/../config.toml", "third")), "ConfigFileSaved");
    EXPECT_EQ(sandbox::read_file(CONFIG), "third");
    // ...and so never follows a link below /etc/ventord out of it.
    const std::string passwd = sandbox::read_file("/etc/passwd");
    fs::create_directory_symlink("/etc/ssl", "/etc/ventord/link");
    EXPECT_EQ(round_trip(save_request("/etc/ventord/link/../passwd", "fourth")), NOT_FOUND);
    EXPECT_EQ(sandbox::read_file("/etc/passwd"), passwd);

    // A NUL cannot be part of a file name; cutting the name there would write another file.
    EXPECT_EQ(round_trip(save_request(std::string("/etc/ventord/a\0b", 16), "x")),
              save_failed(R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })"));

    EXPECT_EQ(round_trip(save_request("/etc/ventord/" + std::string(256, 'n'), "x")),
              save_failed(R"(Os { code: 36, kind: FilenameTooLong, message: "File name too long" })"));

    // Only a regular file is replaced; a FIFO would hold the helper if it were opened.
    sandbox::mkdirs("/etc/ventord/dir/inner");
    EXPECT_EQ(round_trip(save_request("/etc/ventord/dir", "x")),
              save_failed(R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"));
    ASSERT_EQ(::mkfifo("/etc/ventord/fifo", 0644), 0);
    EXPECT_EQ(round_trip(save_request("/etc/ventord/fifo", "x"), false, 2s),
              save_failed(R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })"));
    EXPECT_EQ(names_in("/etc/ventord"), (std::vector<std::string>{"config.toml", "dir", "fifo", "link"}));
}

TEST_F(Helper, SaveKeepsOnlyPermissionBitsOfARegularFile) {
    sandbox::mkdirs("/etc/ventord");
    // A set-uid, set-gid, sticky file planted below the directory.
    const fs::path planted = "/etc/ventord/planted";
    sandbox::write_file(planted, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(planted.c_str(), 07755), 0);
    EXPECT_EQ(round_trip(save_request(planted, "user content")), "ConfigFileSaved");
    struct stat saved {};
    ASSERT_EQ(::lstat(planted.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 07777, 0755u);
    EXPECT_EQ(sandbox::read_file(planted), "user content");
}

TEST_F(Helper, SaveKeepsOwnerAndGroup) {
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root: the user namespace maps no other user";
    }
    sandbox::mkdirs("/etc/ventord");
    sandbox::write_file(CONFIG, "old");
    ASSERT_EQ(::chown(CONFIG.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(CONFIG.c_str(), 0664), 0);
    EXPECT_EQ(round_trip(save_request(CONFIG, "new")), "ConfigFileSaved");
    struct stat saved {};
    ASSERT_EQ(::lstat(CONFIG.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_uid, 1234u);
    EXPECT_EQ(saved.st_gid, 5678u);
    EXPECT_EQ(saved.st_mode & 07777, 0664u);
    EXPECT_EQ(sandbox::read_file(CONFIG), "new");
}

TEST_F(Helper, SaveNeverFollowsALink) {
    // A directory elsewhere in /etc that links below /etc/ventord point at.
    const fs::path victim = "/etc/victim";
    sandbox::mkdirs(victim);
    sandbox::write_file(victim / "x", "victim");
    ASSERT_EQ(::chmod((victim / "x").c_str(), 0644), 0);
    sandbox::mkdirs("/etc/ventord/real");
    fs::create_directory_symlink(victim, "/etc/ventord/sub");
    fs::create_directory_symlink(victim, "/etc/ventord/real/inner");
    fs::create_symlink(victim / "x", "/etc/ventord/real/x");
    fs::create_symlink(victim / "x", CONFIG);
    fs::create_directory_symlink("real", "/etc/ventord/relative");
    sandbox::write_file("/etc/ventord/real/y", "y");

    const std::vector<std::string> through_links = {"/etc/ventord/sub/x", "/etc/ventord/real/inner/x",
                                                    "/etc/ventord/real/x", CONFIG.string(),
                                                    "/etc/ventord/relative/y"};
    for (const auto& path : through_links) {
        EXPECT_EQ(round_trip(save_request(path, "through a link")), LINK_REFUSED) << path;
    }
    EXPECT_EQ(sandbox::read_file(victim / "x"), "victim");
    EXPECT_EQ(names_in(victim), (std::vector<std::string>{"x"}));
    EXPECT_EQ(names_in("/etc/ventord/real"), (std::vector<std::string>{"inner", "x", "y"}));
    EXPECT_TRUE(fs::is_symlink(CONFIG));
    EXPECT_EQ(sandbox::read_file("/etc/ventord/real/y"), "y");

    // The same file without a link on the way is saved.
    EXPECT_EQ(round_trip(save_request("/etc/ventord/real/y", "saved")), "ConfigFileSaved");
    EXPECT_EQ(sandbox::read_file("/etc/ventord/real/y"), "saved");
}

TEST_F(Helper, SavesOutsideConfigDirectoryAreRefused) {
    sandbox::mkdirs("/etc/ventord");
    // Compared by its status: without the real root the test may not read it.
    const auto shadow_time = fs::last_write_time("/etc/shadow");
    const auto shadow_size = fs::file_size("/etc/shadow");
    for (const std::string path :
         {"/etc/ventord/../shadow", "/etc/ventordx/a", "etc/ventord/a", "config.toml", "/tmp/x",
          "/etc/ventord", "/etc/ventord/", "/etc/ventord/a/../..", ""}) {
        EXPECT_EQ(round_trip(save_request(path, "root::0:0::/:/bin/sh\n")), REFUSED) << path;
    }
    EXPECT_EQ(fs::last_write_time("/etc/shadow"), shadow_time);
    EXPECT_EQ(fs::file_size("/etc/shadow"), shadow_size);
    EXPECT_FALSE(fs::exists("/etc/ventordx"));
    EXPECT_FALSE(fs::exists("/tmp/x"));
    EXPECT_FALSE(fs::exists("/config.toml"));
    EXPECT_TRUE(fs::is_empty("/etc/ventord"));
}

TEST_F(Helper, SaveIntoMissingDirectory) {
    ASSERT_FALSE(fs::exists("/etc/ventord"));
    const auto reply = round_trip(save_request(CONFIG, "x"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with(R"(ConfigFileSaveFailed("Os { code: 2, kind: NotFound)")) << *reply;
    EXPECT_FALSE(fs::exists("/etc/ventord"));
}

TEST_F(Helper, SaveOntoFullFilesystemKeepsTheOldFile) {
    sandbox::mkdirs("/etc/ventord");
    ASSERT_EQ(::mount("tmpfs", "/etc/ventord", "tmpfs", 0, "size=64k,mode=0755"), 0) << std::strerror(errno);
    const std::string old = "log_level = \"Info\"\nspeed_matrix = [[4.0, 4.0], [90.0, 100.0]]\n";
    sandbox::write_file(CONFIG, old);
    {
        // Fill what is left.
        const int fd = ::open("/etc/ventord/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        (void)::write(fd, block.data(), 1);
        ::close(fd);
    }

    const auto reply = round_trip(save_request(CONFIG, std::string(16 * 1024, 'n')));
    ASSERT_TRUE(reply.has_value());
    const auto response = ventocore::helper_cmd::decode_response(*reply);
    ASSERT_TRUE(response.has_value()) << *reply;
    EXPECT_EQ(*response, Response(Response::ConfigFileSaveFailed{
                             R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })"}));
    EXPECT_EQ(sandbox::read_file(CONFIG), old);
    EXPECT_EQ(names_in("/etc/ventord"), (std::vector<std::string>{"config.toml", "filler"}));
}

} // namespace
