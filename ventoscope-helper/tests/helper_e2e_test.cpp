// The built helper, run in the sandbox and spoken to over its real socket: start, listing, reload
// and requests that do not decode.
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

TEST_F(Helper, StartsWithSocketModeAndRefusesASecondHelper) {
    struct stat before {};
    ASSERT_EQ(::stat(helper_test::SOCK.c_str(), &before), 0);
    // The mask keeps the set-id and sticky bits in the comparison beside the permission bits and
    // drops only the file type. main sets this mode with a chmod after binding.
    EXPECT_EQ(before.st_mode & 07777, 03567u);
    const std::string pid_file = "/var/lib/ventoscope/helper.pid";
    EXPECT_EQ(sandbox::read_or_empty(pid_file), std::to_string(helper_->pid()));

    // main takes the pid lock before it unlinks the socket path, so this one must end at the lock.
    // In the other order it would first remove the running helper's socket, which the inode
    // comparison below would show.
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
    // main ignores the result of its unlink, so the occupied path first shows as a bind failure,
    // reported together with the socket path.
    EXPECT_EQ(helper.log(), R"(Error: Io(File system error for "/run/ventoscope-helper.sock". )"
                            R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" }))"
                            "\n");
    // The lock is taken before the socket is bound, and the bind failure returns from main without
    // calling release().
    EXPECT_TRUE(fs::exists("/var/lib/ventoscope/helper.pid"));

    if (sandbox::real_root()) {
        // With the lock's directory gone and /var/lib closed to writes by others, an unprivileged
        // helper fails at the lock, before it touches the socket path.
        fs::remove_all("/var/lib/ventoscope");
        ::chmod("/var/lib", 0755);
        Program nobody({HELPER}, "/tmp/nobody.stderr", [] {
            // A status other than the expected 1, so that a failed change of user cannot pass for
            // the helper's own failure.
            if (!sandbox::drop_to_nobody()) {
                ::_exit(125);
            }
        });
        EXPECT_EQ(nobody.wait(), 1);
        EXPECT_TRUE(nobody.log().starts_with("Error: Lock(")) << nobody.log();
    }
    // A helper's own unlink cannot remove a directory, so leaving it here would make later starts
    // fail as well.
    fs::remove_all(helper_test::SOCK);
}

// A socket file left at the path, as a killed helper leaves it.
void leave_stale_socket() {
    // Closing a bound Unix socket does not remove its file, so the name stays behind and a plain
    // bind to it would fail.
    const int fd = sandbox::bind_unix(helper_test::SOCK);
    // A fatal assertion leaves only this function and the caller goes on; the caller's stat
    // catches a missing socket.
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

    // The first round replaces the socket made above, the second the one that the killed helper of
    // the first round left.
    for (int start = 0; start < 2; ++start) {
        Program helper({HELPER}, "/var/lib/helper.stderr");
        // A socket is at the path before the helper starts, so finding one proves nothing. Its
        // inode tells old from new, and the mode matters because the new socket exists for a
        // moment before its chmod.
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
        // The next round must see this socket replaced in turn, not the one from before the loop.
        stale = st;
    }
    EXPECT_TRUE(fs::is_directory("/tmp/ventoscope-helper.sock/occupied"));
    fs::remove_all("/tmp/ventoscope-helper.sock");
}

TEST_F(Helper, FanServicesListsLiveDaemonsOnly) {
    Daemon daemon;
    // This test process runs, but holds no pid file: its pid names no daemon.
    const std::string live = std::to_string(::getpid());
    // No process holds a lock on the files written here, so listed_pid refuses each .pid file
    // whatever it contains; only the daemon's own file counts.
    sandbox::write_file(DAEMON_DIR / "a.pid", std::to_string(ended_pid()));
    sandbox::write_file(DAEMON_DIR / "w.pid", live);
    sandbox::write_file(DAEMON_DIR / "b.txt", live);
    sandbox::write_file(DAEMON_DIR / "x.pid", live + "\n");
    sandbox::write_file(DAEMON_DIR / "y.pid", "twelve");
    // The extension is compared exactly, so PID is not pid. In ".pid" below, the only dot leads,
    // so that name has no extension at all.
    sandbox::write_file(DAEMON_DIR / "z.PID", live);
    sandbox::write_file(DAEMON_DIR / ".pid", live);

    std::optional<std::string> reply;
    const std::string log = log_of([&] { reply = round_trip(request(Command::FanServices{})); });
    EXPECT_EQ(reply, "Services([" + std::to_string(daemon.pid()) + "])");

    EXPECT_EQ(count(log, "Reading stream..."), 1u);
    EXPECT_EQ(count(log, R"(Incoming "FanServices")"), 1u);
    EXPECT_EQ(count(log, "Loading fan services"), 1u);
    // Five: a, w, x and y, plus the daemon's own file. The extension is logged for each name
    // before it is filtered.
    EXPECT_EQ(count(log, R"(Extension is Some("pid"))"), 5u);
    EXPECT_EQ(count(log, R"(Extension is Some("txt"))"), 1u);
    EXPECT_EQ(count(log, R"(Extension is Some("PID"))"), 1u);
    EXPECT_EQ(count(log, "Extension is None"), 1u);
    EXPECT_EQ(count(log, R"(Found entry Ok(DirEntry("/var/lib/ventord/x.pid")))"), 1u);
    // Logged before the lock and the content are looked at, so the four refused .pid files count
    // too.
    EXPECT_EQ(count(log, "Found entry"), 5u);
    EXPECT_EQ(count(log, "Loaded fan services pid [Pid(" + std::to_string(daemon.pid()) + ")]"), 1u);
    EXPECT_EQ(count(log, " INFO  ventoscope_helper > Response successfully written"), 1u);
}

TEST_F(Helper, FanServicesWithoutDaemonDirectory) {
    std::optional<std::string> reply;
    const std::string log = log_of([&] { reply = round_trip(request(Command::FanServices{})); });
    // A missing directory is an ordinary empty listing for the client; only the log tells the
    // difference.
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
        // 0 and the negative pid stop at the check for a positive value; the stranger and the
        // unlisted process pass it but are not in the listing. The reply is NoOp in all five
        // cases, so only the log and the recorders show who was signalled.
        for (const pid_t pid : {stranger.pid(), unlisted.pid(), 0, -group.pid(), daemon.pid()}) {
            EXPECT_EQ(round_trip(request(Command::ReloadConfig{Pid{pid}})), "NoOp") << pid;
        }
    });
    EXPECT_EQ(daemon.reloads(5s), 1u) << daemon.log();
    // The wait gives a stray signal time to arrive. It is spent once, here, so the later checks
    // need none of their own.
    EXPECT_EQ(stranger.hangups(200ms), 0u);
    // Signal 0 delivers nothing and only asks whether the process still exists.
    EXPECT_EQ(::kill(stranger.pid(), 0), 0);
    EXPECT_EQ(unlisted.hangups(0ms), 0u);
    EXPECT_EQ(group.hangups(0ms), 0u);
    EXPECT_EQ(count(log, "Reloading config file for pid"), 1u);
    EXPECT_EQ(count(log, "Reloading config file for pid Pid(" + std::to_string(daemon.pid()) + ")"), 1u);
    EXPECT_TRUE(helper_->running());
}

TEST_F(Helper, EmptyBlankAndUnterminatedRequests) {
    // With close_sending the end of the stream completes the request in place of a line feed. An
    // empty line is answered before the log call, so it expects no "Incoming".
    struct Case {
        std::string bytes;
        bool close_sending;
        std::string reply;
        std::vector<std::string> logged;
        bool incoming;
    };
    // The log quotes the line as received, while decoding sees it trimmed: the blank line is
    // logged with its spaces but decodes as empty input. In the last case the line feed decides,
    // so "\r" stays in the logged line and "ignored" is dropped.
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
    // The cases sit at or near the edges of the range 0xC2 to 0xF4, whose bytes start a longer
    // character: 0xC3 and 0xF4 lie inside and give None, while 0x80, 0xC1 and 0xFF lie outside and
    // give Some(1). The offset stays 0 although the byte comes late in the line, because it is
    // judged alone.
    const std::vector<Case> cases = {
        {'\xC3', "Utf8Error { valid_up_to: 0, error_len: None }"},
        {'\xF4', "Utf8Error { valid_up_to: 0, error_len: None }"},
        {'\x80', "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
        {'\xC1', "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
        {'\xFF', "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
    };
    for (const auto& c : cases) {
        // The high byte comes before the line feed, so it decides the request and the rest of the
        // command is never decoded.
        const std::string bytes =
            R"(SaveFanConfig(path:"/etc/ventord/config.toml",content:"a)" + std::string(1, c.byte) + "\")\n";
        std::optional<std::string> reply;
        const std::string log = log_of([&] { reply = round_trip(bytes); });
        // Empty, not NoOp: serve shuts the connection down without writing a response.
        EXPECT_EQ(reply, "") << c.error;
        EXPECT_EQ(count(log, "ERROR ventoscope_helper > Failed to read from client. " + c.error + "\n"), 1u)
            << log;
        EXPECT_EQ(count(log, "Incoming"), 0u);
        EXPECT_FALSE(fs::exists(CONFIG));
    }
}

TEST_F(Helper, MalformedRequestsNeverStopTheHelper) {
    sandbox::mkdirs("/etc/ventord");
    // A save that is complete except for an extra field, whose value the cases below nest very
    // deeply. A decoder that recursed once per bracket could exhaust its stack there.
    const std::string save_head = R"(SaveFanConfig(path:"/etc/ventord/config.toml",content:"x",extra:)";
    std::string binary;
    for (int c = 0; c < 0x80; ++c) {
        // A line feed would end the request early, and a byte from 0x80 up would be refused before
        // decoding. The remaining 127 values all reach the decoder in one line.
        if (c != '\n') {
            binary.push_back(static_cast<char>(c));
        }
    }
    // Each request stays below the 1 MiB limit, the longest being a little over 200000 bytes. A
    // longer one would be dropped without a reply instead of failing to decode.
    const std::vector<std::string> requests = {
        binary,
        "SaveFanConfig(path:\"/etc/ventord/config.toml\",content:\"x\"",
        save_head + std::string(200000, '[') + ")",
        save_head + std::string(200000, '(') + ")",
        save_head + "{\"a\":[Some((1,r##\"x\"##,'c',-inf,NaN,0x_1))" + ")",
        "FanServices " +
            [] {
                // 50000 comment openings and no end, so the command in front of them must not be
                // carried out on its own.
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
    // A process that still runs could have stopped serving, so a valid request has to get its
    // answer too.
    EXPECT_EQ(round_trip(request(Command::FanServices{})), "Services([])");
}

} // namespace
