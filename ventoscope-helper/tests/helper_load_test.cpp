// The helper under load: idle, slow and flooding clients, and a full descriptor table.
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
    // The closed connections hold their slots until the helper has taken their end, one a round, so a
    // client that comes at once may still find all 256 taken; within a second it is answered.
    EXPECT_TRUE(sandbox::eventually(
        [] { return round_trip(request(Command::FanServices{}), false, 1s) == "Services([])"; }, 1s));
}

} // namespace
