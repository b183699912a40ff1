// The loop's reload request: taken before the file is read, so that a hangup during the read counts.
#include "sandbox/sandbox.hpp"
#include "ventocore/sighup.hpp"
#include "ventord/service.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ventocore_config::Config;
using ventocore_config::MatrixPoint;

const fs::path FIFO = "/tmp/ventord-reload.toml";

std::string curve_text(double speed) {
    return "log_level = \"Error\"\nspeed_matrix = [[0.0, " + std::to_string(speed) + "]]\n";
}

// Feeds one file through the pipe once the reader has opened it, sending a hangup first when asked.
std::thread feed(std::string text, bool hangup) {
    return std::thread([text = std::move(text), hangup] {
        // Opening the write end waits for the reload to open the read end.
        const int fd = ::open(FIFO.c_str(), O_WRONLY | O_CLOEXEC);
        if (hangup) {
            // To this thread, so the reader's read is not interrupted.
            std::raise(SIGHUP);
        }
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    });
}

TEST(Reload, HangupDuringTheReadCausesOneMoreReload) {
    REQUIRE_SANDBOX();
    ventocore::listen_sighup();
    fs::remove(FIFO);
    ASSERT_EQ(::mkfifo(FIFO.c_str(), 0600), 0);
    Config config(FIFO.string(), std::nullopt, ventocore::LogLevel::Error, std::nullopt, {{0.0, 10.0}});
    ventord::service::CardMemory memory;

    // Nothing asked: nothing read, nothing forgotten.
    ventocore::RELOAD_CONFIG.store(false);
    memory.last_temps[0] = 45.0;
    ASSERT_TRUE(ventord::service::reload_if_asked(config, memory).has_value());
    EXPECT_EQ(memory.last_temps.size(), 1u);

    ventocore::RELOAD_CONFIG.store(true);
    std::thread first = feed(curve_text(20.0), true);
    ASSERT_TRUE(ventord::service::reload_if_asked(config, memory).has_value());
    first.join();
    EXPECT_EQ(config.speed_matrix()[0], (MatrixPoint{0.0, 20.0}));
    // Every card is driven with the new curve in this cycle.
    EXPECT_TRUE(memory.last_temps.empty());
    ASSERT_TRUE(ventocore::RELOAD_CONFIG.load());

    // The newer file is applied by the next cycle's reload, and that one asks for no further one.
    std::thread second = feed(curve_text(30.0), false);
    ASSERT_TRUE(ventord::service::reload_if_asked(config, memory).has_value());
    second.join();
    EXPECT_EQ(config.speed_matrix()[0], (MatrixPoint{0.0, 30.0}));
    EXPECT_FALSE(ventocore::RELOAD_CONFIG.load());
    fs::remove(FIFO);
}

} // namespace
