#include "sandbox/process.hpp"
#include "ventocore/sighup.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ventocore;
using namespace std::chrono_literals;

TEST(Sighup, SetsTheFlagOnceForManySignals) {
    ventocore::listen_sighup();
    RELOAD_CONFIG.store(false);
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    EXPECT_TRUE(RELOAD_CONFIG.load());

    RELOAD_CONFIG.store(false);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    }
    EXPECT_TRUE(RELOAD_CONFIG.load());
    // One clearing is enough: nothing is counted or left pending.
    RELOAD_CONFIG.store(false);
    EXPECT_FALSE(RELOAD_CONFIG.load());
}

TEST(Sighup, InterruptsABlockingRead) {
    int ready[2];
    int input[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(input), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RELOAD_CONFIG.store(false);
        listen_sighup();
        ::close(ready[1]);
        char byte = 0;
        const ssize_t n = ::read(input[0], &byte, 1);
        // A restarted read would only end on the byte the parent writes when it gives up.
        ::_exit(n == -1 && errno == EINTR && RELOAD_CONFIG.load() ? 0 : 1);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 0); // the child has installed the handler

    // Signal until the child ends: one that lands before the read only sets the flag, a later one
    // interrupts it.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ::kill(child, SIGHUP);
        std::this_thread::sleep_for(10ms);
        ended = ::waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
        ASSERT_EQ(::write(input[1], "x", 1), 1);
        ::waitpid(child, &status, 0);
    }
    ::close(ready[0]);
    ::close(input[0]);
    ::close(input[1]);
    EXPECT_EQ(ended, child) << "the read was not interrupted";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Sighup, EndsTheProcessBeforeTheHandlerIsInstalled) {
    const auto hang_up = [](bool listen) {
        return sandbox::run_in_child([listen] {
            ::signal(SIGHUP, SIG_DFL);
            if (listen) {
                listen_sighup();
            }
            ::kill(::getpid(), SIGHUP);
            return RELOAD_CONFIG.load() ? 0 : 1;
        });
    };
    EXPECT_EQ(hang_up(false), 128 + SIGHUP);
    RELOAD_CONFIG.store(false);
    EXPECT_EQ(hang_up(true), 0);
}

} // namespace
