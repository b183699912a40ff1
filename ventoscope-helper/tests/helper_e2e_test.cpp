// The built helper, run in the sandbox and spoken to over its real socket.
#include "helper_process.hpp"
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using helper_test::count;
using helper_test::HangupRecorder;
using helper_test::Program;
using helper_test::round_trip;
using ventocore::helper_cmd::Command;
using ventocore::helper_cmd::Pid;
using ventocore::helper_cmd::Response;

const std::string HELPER = VENTOSCOPE_HELPER_PATH;
const std::string VENTORD = VENTORD_PATH;
const fs::path DAEMON_DIR = "/var/lib/ventord";
const fs::path CONFIG = "/etc/ventord/config.toml";
const std::string REFUSED = R"(ConfigFileSaveFailed("Refusing to write outside /etc/ventord"))";

std::string request(const Command& command) {
    return ventocore::helper_cmd::encode(command) + "\n";
}

std::string save_request(std::string path, std::string content) {
    return request(Command::SaveFanConfig{std::move(path), std::move(content)});
}

std::vector<std::string> names_in(const fs::path& dir) {
    auto names = sandbox::list_dir(dir);
    std::ranges::sort(names);
    return names;
}

void clear_state() {
    ::unlink(helper_test::SOCK.c_str());
    (void)::umount2("/etc/ventord", MNT_DETACH);
    // The pid file too: its stale warning would widen the log's target column.
    for (const char* dir : {"/etc/ventord", "/etc/victim", "/var/lib/ventord", "/var/lib/ventoscope"}) {
        fs::remove_all(dir);
    }
}

class Helper : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        // One sandbox serves every test of this binary: what an earlier test left must not count. Its
        // helper was killed and left its socket file behind.
        clear_state();
        helper_ = std::make_unique<Program>(std::vector<std::string>{HELPER}, "/var/lib/helper.stderr");
        ASSERT_TRUE(helper_test::wait_for_socket(5s)) << helper_->log();
    }

    // The log lines written while `body` ran.
    template <class F> std::string log_of(F&& body) {
        const auto before = helper_->log().size();
        body();
        return helper_->log().substr(before);
    }

    std::unique_ptr<Program> helper_;
};

// The real fan daemon, running `ventord service` on a fake card with its pid file in /var/lib/ventord.
class Daemon {
  public:
    Daemon() {
        sandbox::add_card(0);
        sandbox::add_hwmon(0);
        // Info level, so that the reload line is logged.
        sandbox::mkdirs("/etc/ventord");
        sandbox::write_file(CONFIG, "log_level = \"Info\"\nspeed_matrix = [[4.0, 4.0], [90.0, 100.0]]\n");
        ventord_ = std::make_unique<Program>(std::vector<std::string>{VENTORD, "service"},
                                             "/var/lib/ventord.stderr");
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (sandbox::read_or_empty(pid_file()) != std::to_string(ventord_->pid()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }

    [[nodiscard]] pid_t pid() const { return ventord_->pid(); }
    static std::string pid_file() { return (DAEMON_DIR / "ventord.pid").string(); }

    // Reloads seen, waiting up to `timeout` for the first one.
    std::size_t reloads(std::chrono::milliseconds timeout) {
        (void)ventord_->wait_for_log("Reloading config...", timeout);
        return count(ventord_->log(), "Reloading config...");
    }

    [[nodiscard]] std::string log() const { return ventord_->log(); }

  private:
    std::unique_ptr<Program> ventord_;
};

pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(Helper, StartsWithSocketModeAndRefusesASecondHelper) {
    struct stat before {};
    ASSERT_EQ(::stat(helper_test::SOCK.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 07777, 03567u);
    const std::string pid_file = "/var/lib/ventoscope/helper.pid";
    EXPECT_EQ(sandbox::read_or_empty(pid_file), std::to_string(helper_->pid()));

    Program second({HELPER}, "/var/lib/second.stderr");
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.log(), "Error: Lock(PidFile(LockExists))\n");

    struct stat after {};
    ASSERT_EQ(::stat(helper_test::SOCK.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(sandbox::read_or_empty(pid_file), std::to_string(helper_->pid()));
    EXPECT_EQ(round_trip(request(Command::FanServices{})), "Services([])");
}

TEST(HelperStart, FailuresEndWithStatusOne) {
    REQUIRE_SANDBOX();
    clear_state();
    // A directory that is not empty cannot be removed, so binding the socket path fails.
    sandbox::mkdirs(helper_test::SOCK + "/occupied");
    Program helper({HELPER}, "/var/lib/helper.stderr");
    EXPECT_EQ(helper.wait(), 1);
    EXPECT_EQ(helper.log(), R"(Error: Io(File system error for "/run/ventoscope-helper.sock". )"
                            R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" }))"
                            "\n");
    EXPECT_TRUE(fs::exists("/var/lib/ventoscope/helper.pid"));

    if (sandbox::real_root()) {
        fs::remove_all("/var/lib/ventoscope");
        ::chmod("/var/lib", 0755);
        Program nobody({HELPER}, "/tmp/nobody.stderr", [] {
            if (!sandbox::drop_to_nobody()) {
                ::_exit(125);
            }
        });
        EXPECT_EQ(nobody.wait(), 1);
        EXPECT_TRUE(nobody.log().starts_with("Error: Lock(")) << nobody.log();
    }
    fs::remove_all(helper_test::SOCK);
}

// A socket file left at the path, as a killed helper leaves it.
void leave_stale_socket() {
    const int fd = sandbox::bind_unix(helper_test::SOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
}

TEST(HelperStart, NamesInTmpCannotKeepItFromStartingOrRestarting) {
    REQUIRE_SANDBOX();
    // What any user could make at the socket's old place, and a socket of an earlier helper at its own.
    sandbox::mkdirs("/tmp/ventoscope-helper.sock/occupied");
    ::unlink(helper_test::SOCK.c_str());
    leave_stale_socket();
    struct stat stale {};
    ASSERT_EQ(::stat(helper_test::SOCK.c_str(), &stale), 0);

    for (int start = 0; start < 2; ++start) {
        Program helper({HELPER}, "/var/lib/helper.stderr");
        ASSERT_TRUE(helper_test::wait_for_socket(5s, helper_test::SOCK, 03567, stale.st_ino))
            << start << helper.log();
        struct stat st {};
        ASSERT_EQ(::stat(helper_test::SOCK.c_str(), &st), 0);
        EXPECT_NE(st.st_ino, stale.st_ino) << start;
        EXPECT_EQ(st.st_mode & 07777, 03567u) << start;
        EXPECT_EQ(round_trip(request(Command::FanServices{})), "Services([])") << start;
        // Killed: its socket and its pid file stay behind for the next start.
        helper.stop();
        EXPECT_EQ(helper.wait(), 128 + SIGKILL);
        stale = st;
    }
    EXPECT_TRUE(fs::is_directory("/tmp/ventoscope-helper.sock/occupied"));
    fs::remove_all("/tmp/ventoscope-helper.sock");
}

TEST_F(Helper, FanServicesListsLiveDaemonsOnly) {
    Daemon daemon;
    // This test process runs, but holds no pid file: its pid names no daemon.
    const std::string live = std::to_string(::getpid());
    sandbox::write_file(DAEMON_DIR / "a.pid", std::to_string(ended_pid()));
    sandbox::write_file(DAEMON_DIR / "w.pid", live);
    sandbox::write_file(DAEMON_DIR / "b.txt", live);
    sandbox::write_file(DAEMON_DIR / "x.pid", live + "\n");
    sandbox::write_file(DAEMON_DIR / "y.pid", "twelve");
    sandbox::write_file(DAEMON_DIR / "z.PID", live);
    sandbox::write_file(DAEMON_DIR / ".pid", live);

    std::optional<std::string> reply;
    const std::string log = log_of([&] { reply = round_trip(request(Command::FanServices{})); });
    EXPECT_EQ(reply, "Services([" + std::to_string(daemon.pid()) + "])");

    EXPECT_EQ(count(log, "Reading stream..."), 1u);
    EXPECT_EQ(count(log, R"(Incoming "FanServices")"), 1u);
    EXPECT_EQ(count(log, "Loading fan services"), 1u);
    EXPECT_EQ(count(log, R"(Extension is Some("pid"))"), 5u);
    EXPECT_EQ(count(log, R"(Extension is Some("txt"))"), 1u);
    EXPECT_EQ(count(log, R"(Extension is Some("PID"))"), 1u);
    EXPECT_EQ(count(log, "Extension is None"), 1u);
    EXPECT_EQ(count(log, R"(Found entry Ok(DirEntry("/var/lib/ventord/x.pid")))"), 1u);
    EXPECT_EQ(count(log, "Found entry"), 5u);
    EXPECT_EQ(count(log, "Loaded fan services pid [Pid(" + std::to_string(daemon.pid()) + ")]"), 1u);
    EXPECT_EQ(count(log, " INFO  ventoscope_helper > Response successfully written"), 1u);
}

TEST_F(Helper, FanServicesWithoutDaemonDirectory) {
    std::optional<std::string> reply;
    const std::string log = log_of([&] { reply = round_trip(request(Command::FanServices{})); });
    EXPECT_EQ(reply, "Services([])");
    EXPECT_EQ(count(log, " WARN  ventoscope_helper > Directory /var/lib/ventord not found"), 1u);
    EXPECT_EQ(count(log, "Loaded fan services pid []"), 1u);
}

TEST_F(Helper, ReloadConfigSignalsOnlyListedDaemons) {
    Daemon daemon;
    // A pid file left behind whose pid another program got since, and files naming process groups:
    // no running daemon holds them.
    HangupRecorder stranger;
    HangupRecorder group(true);
    HangupRecorder unlisted;
    sandbox::write_file(DAEMON_DIR / "stale.pid", std::to_string(stranger.pid()));
    sandbox::write_file(DAEMON_DIR / "zero.pid", "0");
    sandbox::write_file(DAEMON_DIR / "group.pid", std::to_string(-group.pid()));

    EXPECT_EQ(round_trip(request(Command::FanServices{})),
              "Services([" + std::to_string(daemon.pid()) + "])");

    // A hangup to pid 0 would reach the helper's own process group and end it.
    const std::string log = log_of([&] {
        for (const pid_t pid : {stranger.pid(), unlisted.pid(), 0, -group.pid(), daemon.pid()}) {
            EXPECT_EQ(round_trip(request(Command::ReloadConfig{Pid{pid}})), "NoOp") << pid;
        }
    });
    EXPECT_EQ(daemon.reloads(5s), 1u) << daemon.log();
    EXPECT_EQ(stranger.hangups(200ms), 0u);
    EXPECT_EQ(::kill(stranger.pid(), 0), 0);
    EXPECT_EQ(unlisted.hangups(0ms), 0u);
    EXPECT_EQ(group.hangups(0ms), 0u);
    EXPECT_EQ(count(log, "Reloading config file for pid"), 1u);
    EXPECT_EQ(count(log, "Reloading config file for pid Pid(" + std::to_string(daemon.pid()) + ")"), 1u);
    EXPECT_TRUE(helper_->running());
}

TEST_F(Helper, EmptyBlankAndUnterminatedRequests) {
    struct Case {
        std::string bytes;
        bool close_sending;
        std::string reply;
        std::vector<std::string> logged;
        bool incoming;
    };
    const std::vector<Case> cases = {
        {"\n", false, "NoOp", {}, false},
        {"", true, "NoOp", {}, false},
        {"  \t \n",
         false,
         "NoOp",
         {R"( WARN  ventoscope_helper > Invalid message "  \t ". Error { code: Eof, position: Position { line: 1, col: 1 } })"},
         true},
        {"FanServices", true, "Services([])", {"Loading fan services"}, true},
        {" FanServices \r\nignored", false, "Services([])", {R"(Incoming " FanServices \r")"}, true},
    };
    for (const auto& c : cases) {
        std::optional<std::string> reply;
        const std::string log = log_of([&] { reply = round_trip(c.bytes, c.close_sending); });
        EXPECT_EQ(reply, c.reply) << c.bytes;
        EXPECT_EQ(count(log, "Incoming"), c.incoming ? 1u : 0u) << c.bytes;
        for (const auto& line : c.logged) {
            EXPECT_EQ(count(log, line), 1u) << c.bytes << "\n" << log;
        }
    }
}

TEST_F(Helper, NonAsciiByteEndsTheExchangeWithoutReplyOrWrite) {
    sandbox::mkdirs("/etc/ventord");
    struct Case {
        char byte;
        std::string error;
    };
    const std::vector<Case> cases = {
        {'\xC3', "Utf8Error { valid_up_to: 0, error_len: None }"},
        {'\xF4', "Utf8Error { valid_up_to: 0, error_len: None }"},
        {'\x80', "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
        {'\xC1', "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
        {'\xFF', "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
    };
    for (const auto& c : cases) {
        const std::string bytes =
            R"(SaveFanConfig(path:"/etc/ventord/config.toml",content:"a)" + std::string(1, c.byte) + "\")\n";
        std::optional<std::string> reply;
        const std::string log = log_of([&] { reply = round_trip(bytes); });
        EXPECT_EQ(reply, "") << c.error;
        EXPECT_EQ(count(log, "ERROR ventoscope_helper > Failed to read from client. " + c.error + "\n"), 1u)
            << log;
        EXPECT_EQ(count(log, "Incoming"), 0u);
        EXPECT_FALSE(fs::exists(CONFIG));
    }
}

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

TEST_F(Helper, MalformedRequestsNeverStopTheHelper) {
    sandbox::mkdirs("/etc/ventord");
    const std::string save_head = R"(SaveFanConfig(path:"/etc/ventord/config.toml",content:"x",extra:)";
    std::string binary;
    for (int c = 0; c < 0x80; ++c) {
        if (c != '\n') {
            binary.push_back(static_cast<char>(c));
        }
    }
    const std::vector<std::string> requests = {
        binary,
        "SaveFanConfig(path:\"/etc/ventord/config.toml\",content:\"x\"",
        save_head + std::string(200000, '[') + ")",
        save_head + std::string(200000, '(') + ")",
        save_head + "{\"a\":[Some((1,r##\"x\"##,'c',-inf,NaN,0x_1))" + ")",
        "FanServices " +
            [] {
                std::string open;
                for (int i = 0; i < 50000; ++i) {
                    open += "/*";
                }
                return open;
            }(),
        "/*" + std::string(100000, '*'),
        "ReloadConfig(pid:" + std::string(100000, '9') + ")",
        "ReloadConfig(pid:1)FanServices",
        "ReloadConfig(pid:1,pid:2)",
        "\\u{d800}\"\"'\"",
    };
    for (const auto& r : requests) {
        EXPECT_EQ(round_trip(r + "\n"), "NoOp") << r.substr(0, 80);
    }
    EXPECT_FALSE(fs::exists(CONFIG));
    EXPECT_TRUE(helper_->running());
    EXPECT_EQ(round_trip(request(Command::FanServices{})), "Services([])");
}

// Open connections that send no line feed, closed when dropped.
class IdleClients {
  public:
    IdleClients(std::size_t n, std::string_view partial) {
        for (std::size_t i = 0; i < n; ++i) {
            const int fd = helper_test::connect_to();
            EXPECT_GE(fd, 0);
            EXPECT_TRUE(helper_test::send_all(fd, partial.substr(0, i % (partial.size() + 1))));
            fds_.push_back(fd);
        }
    }
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;
    ~IdleClients() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    [[nodiscard]] const std::vector<int>& fds() const { return fds_; }

  private:
    std::vector<int> fds_;
};

TEST_F(Helper, IdleClientsHoldUpNoOneAndAreDroppedAfterFiveSeconds) {
    const auto start = std::chrono::steady_clock::now();
    IdleClients idle(8, "FanServices");

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(round_trip(request(Command::FanServices{}), false, 1s), "Services([])");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

    // Each idle client gets the end of the stream and no reply, 5 s after its own accept.
    for (const int fd : idle.fds()) {
        EXPECT_EQ(helper_test::receive_all(fd, 10s), "");
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, 7s);
    const std::string log = helper_->log();
    EXPECT_EQ(count(log, " WARN  ventoscope_helper > Dropping client: no line feed within 5 seconds"), 8u);
    EXPECT_EQ(count(log, "Reading stream..."), 9u);
    EXPECT_EQ(count(log, "Incoming"), 1u);
}

TEST_F(Helper, OneUserHoldsAtMostSixteenConnections) {
    IdleClients idle(16, "SaveFanConfig(");
    ASSERT_TRUE(helper_->wait_for_log("Reading stream...", 5s, 16));
    const std::string uid = std::to_string(::geteuid());

    // The 17th is closed at once, unanswered.
    std::optional<std::string> reply;
    const std::string log = log_of([&] { reply = round_trip(request(Command::FanServices{}), false, 1s); });
    EXPECT_EQ(reply, "");
    EXPECT_EQ(count(log, " WARN  ventoscope_helper > Dropping client: uid " + uid +
                             " already holds 16 connections\n"),
              1u)
        << log;
    EXPECT_EQ(count(log, "Reading stream..."), 0u);

    if (sandbox::real_root()) {
        // Another user is not held up by them.
        const int status = sandbox::run_in_child([] {
            if (!sandbox::drop_to_nobody()) {
                return 125;
            }
            const auto asked = std::chrono::steady_clock::now();
            const auto services = round_trip(request(Command::FanServices{}), false, 1s);
            return services == "Services([])" && std::chrono::steady_clock::now() - asked < 1s ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
    }

    // A finished connection frees its slot: this one's request is empty.
    ::shutdown(idle.fds().front(), SHUT_WR);
    EXPECT_EQ(helper_test::receive_all(idle.fds().front(), 1s), "NoOp");
    EXPECT_EQ(round_trip(request(Command::FanServices{}), false, 1s), "Services([])");
}

TEST_F(Helper, RequestsAreBoundedToOneMebibyte) {
    sandbox::mkdirs("/etc/ventord");
    constexpr std::size_t limit = 1024 * 1024;
    const std::string head = R"(SaveFanConfig(path:"/etc/ventord/config.toml",content:")";
    const std::string tail = "\")";
    const std::string content(limit - head.size() - tail.size(), 'c');
    sandbox::write_file(CONFIG, "old");

    EXPECT_EQ(round_trip(head + content + tail + "\n"), "ConfigFileSaved");
    EXPECT_EQ(fs::file_size(CONFIG), content.size());

    std::optional<std::string> reply;
    const std::string log = log_of([&] { reply = round_trip(head + content + "c" + tail + "\n"); });
    EXPECT_EQ(reply, "");
    EXPECT_EQ(count(log, " WARN  ventoscope_helper > Dropping client: request longer than 1048576 bytes"),
              1u);
    EXPECT_EQ(count(log, "Incoming"), 0u);
    EXPECT_EQ(fs::file_size(CONFIG), content.size());
    EXPECT_EQ(round_trip(request(Command::FanServices{})), "Services([])");
}

// `n` processes of one user that send 1 MiB of 0x01 and a line feed over and over, each on one
// connection at a time, until dropped; each reply is counted.
class Flood {
  public:
    explicit Flood(std::size_t n) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        for (std::size_t i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const std::string garbage = std::string(1024 * 1024, '\x01') + "\n";
                for (;;) {
                    if (round_trip(garbage, false, 10s) == "NoOp") {
                        (void)::write(fds[1], "r", 1);
                    }
                }
            }
            pids_.push_back(pid);
        }
        ::close(fds[1]);
        replies_ = fds[0];
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    ~Flood() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(replies_);
    }

    // The replies so far.
    std::size_t replies() {
        pollfd entry{replies_, POLLIN, 0};
        char buffer[256];
        while (::poll(&entry, 1, 0) > 0) {
            const ssize_t n = ::read(replies_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            seen_ += static_cast<std::size_t>(n);
        }
        return seen_;
    }

  private:
    std::vector<pid_t> pids_;
    int replies_ = -1;
    std::size_t seen_ = 0;
};

TEST(HelperLoad, OneUserFloodingMebibyteRequestsHoldsUpNoOtherUser) {
    REQUIRE_SANDBOX();
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root to ask as another user";
    }
    clear_state();
    // The log of a million quoted bytes per line would fill the sandbox's memory.
    Program helper({HELPER}, "/dev/null");
    ASSERT_TRUE(helper_test::wait_for_socket(5s));
    Flood flood(16);
    const auto flood_start = std::chrono::steady_clock::now();
    while (flood.replies() < 16 && std::chrono::steady_clock::now() - flood_start < 10s) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(flood.replies(), 16u);
    const std::size_t before = flood.replies();

    // Another user asks ten times, each answered within a second.
    const int status = sandbox::run_in_child([] {
        if (!sandbox::drop_to_nobody()) {
            return 125;
        }
        for (int i = 0; i < 10; ++i) {
            const auto asked = std::chrono::steady_clock::now();
            const auto services = round_trip(request(Command::FanServices{}), false, 1s);
            if (services != "Services([])" || std::chrono::steady_clock::now() - asked >= 1s) {
                return 1;
            }
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_GT(flood.replies(), before) << "the flood stopped";
    EXPECT_TRUE(helper.running());
}

// The CPU time a process used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::istringstream stat(sandbox::read_or_empty("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += ventocore::parse_int<long>(field).value_or(0);
        }
    }
    return ticks;
}

TEST(HelperLoad, AFullDescriptorTableIsAPause) {
    REQUIRE_SANDBOX();
    clear_state();
    // This process holds a daemon's pid file, as a running daemon does.
    auto daemon_lock = ventocore::PidLock::create("ventord", "ventord");
    ASSERT_TRUE(daemon_lock && daemon_lock->acquire());
    sandbox::mkdirs("/etc/ventord");
    sandbox::write_file(CONFIG, "old");
    // Room for a handful of connections besides what the helper holds itself.
    Program helper({HELPER}, "/var/lib/helper.stderr", [] {
        const rlimit limit{20, 20};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            ::_exit(125);
        }
    });
    ASSERT_TRUE(helper_test::wait_for_socket(5s)) << helper.log();

    const std::string refused = " WARN  ventoscope_helper > Failed to accept a connection. Os { code: 24, ";
    {
        IdleClients idle(16, "");
        ASSERT_TRUE(helper.wait_for_log(refused, 5s)) << helper.log();
        // It waits for a descriptor to come free, without spinning meanwhile.
        const long before = cpu_ticks(helper.pid());
        std::this_thread::sleep_for(1s);
        EXPECT_LT(cpu_ticks(helper.pid()) - before, 30);
        EXPECT_EQ(count(helper.log(), refused), 1u) << helper.log();

        // The connections it holds are served, with descriptors to list and save.
        const std::string pid = std::to_string(::getpid());
        ASSERT_TRUE(helper_test::send_all(idle.fds()[0], request(Command::FanServices{})));
        EXPECT_EQ(helper_test::receive_all(idle.fds()[0], 1s), "Services([" + pid + "])");
        ASSERT_TRUE(helper_test::send_all(idle.fds()[1], save_request(CONFIG, "new")));
        EXPECT_EQ(helper_test::receive_all(idle.fds()[1], 1s), "ConfigFileSaved");
        EXPECT_EQ(sandbox::read_file(CONFIG), "new");
        EXPECT_TRUE(helper.running());
    }
    // Once the connections close, it answers again.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(round_trip(request(Command::FanServices{}), false, 1s),
              "Services([" + std::to_string(::getpid()) + "])");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_TRUE(helper.running());
}

TEST(HelperLoad, AllUsersTogetherHoldAtMost256Connections) {
    REQUIRE_SANDBOX();
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root to connect as many users";
    }
    clear_state();
    Program helper({HELPER}, "/var/lib/helper.stderr");
    ASSERT_TRUE(helper_test::wait_for_socket(5s)) << helper.log();

    // Sixteen users with sixteen connections each, then one more user.
    const int status = sandbox::run_in_child([] {
        std::vector<int> held;
        for (uid_t uid = 60000; uid < 60016; ++uid) {
            if (::seteuid(uid) != 0) {
                return 125;
            }
            for (int i = 0; i < 16; ++i) {
                held.push_back(helper_test::connect_to());
            }
            if (::seteuid(0) != 0) {
                return 125;
            }
        }
        if (std::ranges::count(held, -1) != 0 || ::seteuid(60016) != 0) {
            return 125;
        }
        // Closed at once, unanswered.
        return round_trip(request(Command::FanServices{}), false, 1s) == "" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(helper.wait_for_log("Reading stream...", 1s, 256));
    EXPECT_EQ(
        count(helper.log(), " WARN  ventoscope_helper > Dropping client: 256 connections already open\n"),
        1u);
    EXPECT_EQ(count(helper.log(), "Reading stream..."), 256u);
    EXPECT_EQ(round_trip(request(Command::FanServices{}), false, 1s), "Services([])");
}

} // namespace
