// FanServices round trips, and round trips of a 1 MiB request that does not decode, against the helper
// and next to a bare server that only accepts, reads a line, replies and closes: the ratio shows what
// the helper's own work costs per request. The helper logs at its default level, to /dev/null.
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/socket.hpp"
#include "ventocore/helper_cmd.hpp"
#include "ventocore/lock_file.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string HELPER_SOCK = ventocore::helper_cmd::sock_file().string();
const std::string BARE_SOCK = "/tmp/bare-server.sock";
const std::string REPLY = "Services([1,2,3,4])";
const std::string FAN_SERVICES = "FanServices\n";
const std::string GARBAGE = std::string(1024 * 1024, '\x01') + "\n";

struct Rate {
    double per_second = 0;
};
Rate g_helper;
Rate g_bare;
Rate g_helper_garbage;
Rate g_bare_garbage;

void round_trips(benchmark::State& state, const std::string& path, const std::string& request, Rate& rate) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = sandbox::round_trip(path, request);
        if (!reply || reply->empty()) {
            state.SkipWithError("no reply");
            return;
        }
        benchmark::DoNotOptimize(reply);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The last run is the measured one; earlier runs only size it.
    rate.per_second = static_cast<double>(state.iterations()) / elapsed.count();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HelperFanServices(benchmark::State& state) {
    round_trips(state, HELPER_SOCK, FAN_SERVICES, g_helper);
}
void BM_BareServer(benchmark::State& state) {
    round_trips(state, BARE_SOCK, FAN_SERVICES, g_bare);
}
void BM_HelperMebibyteGarbage(benchmark::State& state) {
    round_trips(state, HELPER_SOCK, GARBAGE, g_helper_garbage);
}
void BM_BareServerMebibyteGarbage(benchmark::State& state) {
    round_trips(state, BARE_SOCK, GARBAGE, g_bare_garbage);
}

BENCHMARK(BM_HelperFanServices)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareServer)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HelperMebibyteGarbage)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareServerMebibyteGarbage)->UseRealTime()->MinTime(2.0);

// Accepts, reads up to the line feed, writes the reply and closes, forever.
[[noreturn]] void bare_server(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = 0;
        bool line = false;
        while (!line && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            line = std::string_view(buffer, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos;
        }
        (void)sandbox::send_all(fd, REPLY);
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string reason;
    if (!sandbox::enter(reason)) {
        std::fprintf(stderr, "test sandbox unavailable: %s\n", reason.c_str());
        return 1;
    }
    // Four pid files held as four running daemons hold theirs.
    std::vector<ventocore::PidLock> locks;
    for (const char* name : {"ventord", "card1", "card2", "card3"}) {
        auto lock = ventocore::PidLock::create("ventord", name);
        if (!lock || !lock->acquire()) {
            std::fprintf(stderr, "cannot hold the pid file %s\n", name);
            return 1;
        }
        locks.push_back(std::move(*lock));
    }

    ::unlink(HELPER_SOCK.c_str());
    const sandbox::Process helper({VENTOSCOPE_HELPER_PATH}, {.env = {"VENTORIA_LOG"}});
    // The helper gives its socket this mode once it listens.
    if (!sandbox::wait_for_socket(HELPER_SOCK, 03567, std::chrono::seconds(5))) {
        std::fprintf(stderr, "the helper did not start\n");
        return 1;
    }

    const int listener = sandbox::listen_unix(BARE_SOCK, 128);
    if (listener < 0) {
        std::perror("bare server");
        return 1;
    }
    const pid_t bare = ::fork();
    if (bare == 0) {
        bare_server(listener);
    }
    ::close(listener);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    ::kill(bare, SIGKILL);
    ::waitpid(bare, nullptr, 0);
    if (g_bare.per_second > 0) {
        std::printf("FanServices round trips per second: helper %.0f, bare server %.0f, ratio %.2f (goal: at "
                    "least 0.5)\n",
                    g_helper.per_second, g_bare.per_second, g_helper.per_second / g_bare.per_second);
    }
    if (g_helper_garbage.per_second > 0 && g_bare_garbage.per_second > 0) {
        const double helper_ms = 1000.0 / g_helper_garbage.per_second;
        const double bare_ms = 1000.0 / g_bare_garbage.per_second;
        std::printf(
            "1 MiB invalid request, round trip: helper %.1f ms, bare server %.1f ms, ratio %.2f (goal: "
            "helper at most 25 ms)\n",
            helper_ms, bare_ms, helper_ms / bare_ms);
    }
    return 0;
}
