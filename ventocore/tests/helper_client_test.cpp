#include "sandbox/fake_helper.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/socket.hpp"
#include "ventocore/helper_client.hpp"
#include "ventocore/log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ventocore::IoError;
using ventocore::VentocoreError;
using ventocore::helper_cmd::Command;
using ventocore::helper_cmd::GuiHelperError;
using ventocore::helper_cmd::Pid;
using ventocore::helper_cmd::Response;
using ventocore::helper_cmd::send_helper_command;
using ventocore::notation::ErrorCode;
using ventocore::notation::Position;

const std::string SOCK = ventocore::helper_cmd::sock_file().string();

using sandbox::FakeHelper;
using sandbox::read_line;
using sandbox::send_all;

// The socket is bound but not listening; callers that want connections call listen themselves. A
// failure is recorded without ending the test, and the negative descriptor is still returned.
int bound_socket() {
    const int fd = sandbox::bind_unix(SOCK);
    if (fd < 0) {
        ADD_FAILURE() << "bind: " << std::strerror(errno);
    }
    return fd;
}

// Waits until the client closes its end.
void drain(int fd) {
    char buffer[4096];
    pollfd entry{fd, POLLIN, 0};
    // Each wait may last ten seconds, twice the client's limit, so normally the client's close
    // ends the loop (read gives 0). The bound still lets the helper finish if the client never
    // closes.
    while (::poll(&entry, 1, 10000) > 0 && ::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// What one call gave and what it logged.
struct Call {
    std::expected<Response, VentocoreError> result;
    std::string log;
};

// Logging is set up at info level so that the "Command send" line can appear. The capture spans
// just the one exchange, which makes an exact comparison of the log possible.
Call call(Command command) {
    ventocore::log::init("info");
    sandbox::StderrCapture capture;
    auto result = send_helper_command(std::move(command));
    // Braced initialisers run left to right, and finish() runs after the command has returned.
    return {std::move(result), capture.finish()};
}

// Builds the expected error for a reply that could not be decoded, with the position counted as
// line and column.
VentocoreError serialize(ErrorCode code, Position position) {
    return VentocoreError::GuiHelper{GuiHelperError::Serialize{{std::move(code), position}}};
}

TEST(HelperClient, NoSocketFile) {
    REQUIRE_SANDBOX();
    const auto c = call(Command::FanServices{});
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(debug(c.result.error()), "GuiHelper(NoSockFile)");
    // The command never went out, so the "Command send" line must be missing.
    EXPECT_EQ(c.log, "");
}

TEST(HelperClient, StaleSocketIsRefused) {
    REQUIRE_SANDBOX();
    ::close(bound_socket()); // the file stays, nobody listens
    const auto c = call(Command::FanServices{});
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error(), VentocoreError(VentocoreError::GuiHelper{
                                    GuiHelperError::UnableToConnect{IoError::from_errno(ECONNREFUSED)}}));
    // Compared as text too, because the wording is part of what is checked; 111 is ECONNREFUSED on
    // Linux.
    EXPECT_EQ(
        debug(c.result.error()),
        R"(GuiHelper(UnableToConnect(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })))");
    EXPECT_EQ(c.log, "");
}

TEST(HelperClient, DecodesWhateverTheHelperWrites) {
    REQUIRE_SANDBOX();
    struct Case {
        std::string reply;
        std::expected<Response, VentocoreError> expected;
    };
    // White space after a value is accepted, but other text is not: in "NoOp x" the x is the sixth
    // character, hence column 6. A reply that is not valid UTF-8 gives the same error as an empty
    // one, even though it starts with a good value.
    const std::vector<Case> cases = {
        {"Services([1234])", Response(Response::Services{{Pid{1234}}})},
        {"NoOp", Response(Response::NoOp{})},
        {"ConfigFileSaved \n", Response(Response::ConfigFileSaved{})},
        {"ConfigFileSaveFailed(\"disk full\")\n\n", Response(Response::ConfigFileSaveFailed{"disk full"})},
        {"", std::unexpected(serialize(ErrorCode::Eof{}, {1, 1}))},
        {"NoOp x", std::unexpected(serialize(ErrorCode::TrailingCharacters{}, {1, 6}))},
        {"NoOp\xff", std::unexpected(serialize(ErrorCode::Eof{}, {1, 1}))},
    };
    for (const auto& c : cases) {
        // Declared before the helper, whose callback writes to it by reference, so it outlives the
        // helper.
        std::string request;
        FakeHelper helper([&](int fd) {
            request = read_line(fd);
            (void)::write(fd, c.reply.data(), c.reply.size());
        });
        const auto result = call(Command::FanServices{});
        EXPECT_EQ(request, "FanServices\n");
        EXPECT_EQ(result.result, c.expected) << c.reply;
        // The line is logged once the request is sent, so it appears even when the reply turns out
        // to be unreadable.
        EXPECT_EQ(result.log, " INFO  ventocore::helper_cmd > Command send\n");
    }
    EXPECT_EQ(debug(serialize(ErrorCode::Eof{}, {1, 1})),
              "GuiHelper(Serialize(Error { code: Eof, position: Position { line: 1, col: 1 } }))");
}

TEST(HelperClient, SendsOneLine) {
    REQUIRE_SANDBOX();
    // Lives outside the inner block so that the helper is destroyed before the request is
    // examined.
    std::string request;
    {
        FakeHelper helper([&](int fd) {
            request = read_line(fd);
            (void)::write(fd, "NoOp", 4);
        });
        (void)call(
            Command::SaveFanConfig{"/etc/ventord/config.toml", "log_level = \"Info\"\nspeed_matrix = []\n"});
    }
    // The newlines inside the content must travel as the two characters \n, since a real one would
    // end the request early for a peer that reads a line. The real newline at the end is the
    // separate literal.
    EXPECT_EQ(
        request,
        R"(SaveFanConfig(path:"/etc/ventord/config.toml",content:"log_level = \"Info\"\nspeed_matrix = []\n"))"
        "\n");
}

TEST(HelperClient, HelperGoneBeforeTheRequest) {
    REQUIRE_SANDBOX();
    // The request is far larger than the socket buffer, so writing it meets the closed end: that costs
    // the "Command send" line, not the process.
    FakeHelper helper([](int) {});
    const auto c =
        call(Command::SaveFanConfig{"/etc/ventord/config.toml", std::string(8 * 1024 * 1024, 'x')});
    // A failed write is not reported as an error of its own: the outcome equals that of an empty
    // reply.
    EXPECT_EQ(c.result, std::unexpected(serialize(ErrorCode::Eof{}, {1, 1})));
    EXPECT_EQ(c.log, "");
}

TEST(HelperClient, StalledHelperCostsAtMostFiveSeconds) {
    REQUIRE_SANDBOX();
    // A helper that never answers.
    auto silent = [] { return std::make_unique<FakeHelper>([](int fd) { drain(fd); }); };
    const auto start = std::chrono::steady_clock::now();
    {
        auto helper = silent();
        const auto c = call(Command::FanServices{});
        EXPECT_EQ(c.result, std::unexpected(serialize(ErrorCode::Eof{}, {1, 1})));
        EXPECT_EQ(c.log, " INFO  ventocore::helper_cmd > Command send\n");
    }
    // Measured after the helper is gone; its drain loop ends as soon as the client closes, so this
    // adds little.
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the time-out ended the call and not an earlier failure; the upper
    // one leaves room for a slow machine.
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 6500ms);
}

TEST(HelperClient, FullListenQueueCostsAtMostFiveSeconds) {
    REQUIRE_SANDBOX();
    // Nothing is accepted and the queue holds one connection, which another client takes.
    const int listener = bound_socket();
    // On Linux a backlog of 0 still lets one connection wait, so the next client finds the queue
    // full.
    ASSERT_EQ(::listen(listener, 0), 0);
    const int queued = sandbox::connect_unix(SOCK);
    ASSERT_GE(queued, 0);

    const auto start = std::chrono::steady_clock::now();
    const auto c = call(Command::FanServices{});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(c.result.has_value());
    // The time ran out while connecting, so this is UnableToConnect and not the decoding error a
    // silent peer causes. 110 is ETIMEDOUT on Linux.
    EXPECT_EQ(
        debug(c.result.error()),
        R"(GuiHelper(UnableToConnect(Os { code: 110, kind: TimedOut, message: "Connection timed out" })))");
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 6500ms);
    ::close(queued);
    ::close(listener);
}

TEST(HelperClient, RepliesAreBoundedToOneMebibyte) {
    REQUIRE_SANDBOX();
    using ventocore::helper_cmd::MAX_REPLY_BYTES;
    const std::string head = "ConfigFileSaveFailed(\"";
    const std::string tail = "\")";
    // Exactly at the limit: 22 bytes of head and 2 of tail leave 1048552 for the filler.
    const std::string fits = head + std::string(MAX_REPLY_BYTES - head.size() - tail.size(), 'f') + tail;
    // Position 0, 0 lies outside the usual count from 1, as the error concerns the size and not a
    // place in the text.
    const auto too_long = std::unexpected(VentocoreError::GuiHelper{
        GuiHelperError::Serialize{{ErrorCode::Message{"reply longer than 1048576 bytes"}, Position{0, 0}}}});
    struct Case {
        std::string reply;
        std::expected<Response, VentocoreError> expected;
    };
    // The extra byte is a space, which the decoder would accept after a value, so the size alone
    // can cause the refusal.
    const std::vector<Case> cases = {
        {fits, Response(Response::ConfigFileSaveFailed{
                   fits.substr(head.size(), fits.size() - head.size() - tail.size())})},
        {fits + " ", too_long},
    };
    for (const auto& c : cases) {
        FakeHelper helper([&](int fd) {
            (void)read_line(fd);
            (void)send_all(fd, c.reply);
        });
        // Prints the size on failure, since the reply itself would flood the output with a
        // mebibyte of text.
        EXPECT_EQ(call(Command::FanServices{}).result, c.expected) << c.reply.size();
    }
    EXPECT_EQ(debug(too_long.error()),
              "GuiHelper(Serialize(Error { code: Message(\"reply longer than 1048576 "
              "bytes\"), position: Position { line: 0, col: 0 } }))");
}

TEST(HelperClient, EndlessReplyEndsTheExchange) {
    REQUIRE_SANDBOX();
    // A flood ends at the size bound, long before the time-out; what the peer got rid of shows how
    // much the client took in.
    std::size_t sent = 0;
    auto start = std::chrono::steady_clock::now();
    {
        FakeHelper helper([&](int fd) {
            (void)read_line(fd);
            const std::string block(65536, 'x');
            for (;;) {
                // MSG_NOSIGNAL turns a write to a closed socket into an error return, which ends
                // the loop; otherwise SIGPIPE would kill the test process.
                const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                // A send may take part of a block, so the bytes accepted are counted and not the
                // blocks.
                sent += static_cast<std::size_t>(n);
            }
        });
        const auto c = call(Command::FanServices{});
        ASSERT_FALSE(c.result.has_value());
        EXPECT_TRUE(std::holds_alternative<GuiHelperError::Serialize>(
            std::get<VentocoreError::GuiHelper>(c.result.error().value).error.value));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_GT(sent, ventocore::helper_cmd::MAX_REPLY_BYTES);
    // Bytes still sitting in socket buffers count as sent although the client never read them,
    // hence the slack above the limit.
    EXPECT_LT(sent, 4 * ventocore::helper_cmd::MAX_REPLY_BYTES);

    // A trickle that never ends is cut at the time-out, and what came is decoded.
    start = std::chrono::steady_clock::now();
    {
        FakeHelper helper([](int fd) {
            (void)read_line(fd);
            (void)send_all(fd, "NoOp");
            // Runs until the client closes. One byte every 10 ms makes about 500 in five seconds,
            // far below the size limit, so time must end it. A limit that restarted with each byte
            // would never be reached.
            while (send_all(fd, " ")) {
                std::this_thread::sleep_for(10ms);
            }
        });
        EXPECT_EQ(call(Command::FanServices{}).result, Response(Response::NoOp{}));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 6500ms);
}

// A stand-in helper in a child process, run as root or as nobody, that answers one connection with
// a forged reply. `received()` is what the client sent it.
class ForkedHelper {
  public:
    // Returns once the child is listening, so a client may connect straight away. The ready pipe
    // carries that signal, and the report pipe brings back the request.
    explicit ForkedHelper(bool as_nobody) {
        int ready[2];
        int report[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        // Only root makes names in /run; the peer's credentials are those of whoever listens.
        const int listener = bound_socket();
        ::chmod(SOCK.c_str(), 0777);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Has to happen before listen, which fixes the credentials the client will see.
            if (as_nobody && !sandbox::drop_to_nobody()) {
                ::_exit(125);
            }
            ::listen(listener, 8);
            (void)::write(ready[1], "r", 1);
            const int fd = ::accept(listener, nullptr, nullptr);
            pollfd entry{fd, POLLIN, 0};
            std::string request;
            // A client that refuses the peer closes without writing, which leaves the request
            // empty. The reply is written regardless, to show that it is not believed.
            if (::poll(&entry, 1, 2000) > 0) {
                request = read_line(fd);
            }
            (void)::write(fd, "ConfigFileSaved", 15);
            (void)::write(report[1], request.data(), request.size());
            ::_exit(0);
        }
        ::close(listener);
        ::close(ready[1]);
        ::close(report[1]);
        // Blocks until the child writes its byte. If the child exits early, the pipe closes and
        // the read returns 0 without hanging, because the parent has already closed its own write
        // end.
        char c = 0;
        (void)::read(ready[0], &c, 1);
        ::close(ready[0]);
        report_ = report[0];
    }
    // The object owns a process and a descriptor, and a copy would kill and close them twice.
    ForkedHelper(const ForkedHelper&) = delete;
    ForkedHelper& operator=(const ForkedHelper&) = delete;
    ~ForkedHelper() {
        // The check matters: with pid_ still -1 after a failed pipe or fork, kill would signal
        // every process it is allowed to.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(report_);
    }

    // The parent gave up its write end, so the pipe ends when the child exits. Call it once, after
    // the client is done, since reading empties the pipe.
    std::string received() { return sandbox::read_fd(report_); }

  private:
    pid_t pid_ = -1;
    int report_ = -1;
};

TEST(HelperClient, TrustsOnlyRootOrItsOwnUser) {
    REQUIRE_SANDBOX();
    // Switching to another user needs real root; being root inside a user namespace is not enough.
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root to run a peer as another user";
    }
    const Command save = Command::SaveFanConfig{"/etc/ventord/config.toml", "speed_matrix = []\n"};
    const std::string sent = encode(save) + "\n";

    // Someone else on the socket path: refused before the request is sent, and nothing reads "Saved".
    {
        // The client is root here and the peer is nobody, so the peer is neither root nor the
        // client's own user.
        ForkedHelper forged(true);
        const auto c = call(save);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(
            debug(c.result.error()),
            R"(GuiHelper(UnableToConnect(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })))");
        EXPECT_EQ(c.log, "");
        EXPECT_EQ(forged.received(), "");
    }

    // The root helper answers a user's client, and a helper run as that user too.
    for (const bool helper_as_nobody : {false, true}) {
        ForkedHelper helper(helper_as_nobody);
        // Dropping privileges cannot be undone, so the client does it in a child and the test
        // process stays root for the next round.
        const int status = sandbox::run_in_child([&] {
            if (!sandbox::drop_to_nobody()) {
                // A separate status keeps a failed switch of user apart from a wrong answer, which
                // gives 1.
                return 125;
            }
            return send_helper_command(save) == Response(Response::ConfigFileSaved{}) ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << helper_as_nobody;
        EXPECT_EQ(helper.received(), sent) << helper_as_nobody;
    }
}

} // namespace
