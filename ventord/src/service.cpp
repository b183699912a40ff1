#include "ventord/service.hpp"

#include "ventocore/log.hpp"
#include "ventocore/sighup.hpp"
#include "ventocore/utils.hpp"
#include "ventord/panic_handler.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace ventord::service {

using ventocore_config::Config;

namespace {

constexpr std::string_view TARGET = "ventord::service";
constexpr std::time_t CYCLE_SECONDS = 4;

using ventocore::log::Level;

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// What is left from now until the deadline; zero once it has passed.
timespec remaining(const timespec& deadline) {
    const timespec t = now();
    timespec left{deadline.tv_sec - t.tv_sec, deadline.tv_nsec - t.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1'000'000'000;
        left.tv_sec -= 1;
    }
    if (left.tv_sec < 0) {
        return {0, 0};
    }
    return left;
}

// Sleeps one cycle. A hangup does not shorten it; a stop signal ends it at once and is returned.
// The stop signals are blocked, so one that came during the cycle is still pending and ends the wait
// here without a race.
int sleep_cycle(const sigset_t& stops) {
    timespec deadline = now();
    deadline.tv_sec += CYCLE_SECONDS;
    for (;;) {
        const timespec left = remaining(deadline);
        const int signal = sigtimedwait(&stops, nullptr, &left);
        if (signal > 0) {
            return signal;
        }
        if (errno == EAGAIN) {
            return 0;
        }
        // EINTR: the hangup handler ran; sleep on for what is left.
    }
}

std::optional<double> card_temp(const FanHwMon& fan, const Config& config) {
    if (const auto input = config.temp_input()) {
        if (auto value = gpu_temp_of(fan, input->as_string())) {
            return static_cast<double>(*value) / 1000.0;
        }
    }
    return readable_gpu_temp(fan);
}

// Hands the card's fan back to the driver. A failure is tried again in the next cycle and logged
// only the first time in a row.
bool hand_back(const FanHwMon& fan, CardMemory& memory) {
    const std::uint32_t card = *fan.hw_mon.card;
    if (auto handed = panic_handler::hand_back(fan.hw_mon); !handed) {
        if (memory.hand_back_failure_logged.insert(card).second) {
            ventocore::log::error(TARGET, "{}", display(handed.error()));
        }
        return false;
    }
    memory.hand_back_failure_logged.erase(card);
    return true;
}

// A fan driven without a temperature would sit at the curve's lowest speed however hot the card is;
// the driver's own control keeps it safe instead.
void hand_back_unreadable(const FanHwMon& fan, CardMemory& memory) {
    const std::uint32_t card = *fan.hw_mon.card;
    // The first temperature read again is acted on at once, as in a first cycle.
    memory.last_temps.erase(card);
    auto [handed_back, entered] = memory.unreadable.try_emplace(card, false);
    if (entered) {
        ventocore::log::warn(TARGET,
                             "No temperature can be read from {}, handing its fan back to automatic control",
                             ventocore::display(fan.hw_mon.card));
    }
    if (!handed_back->second) {
        handed_back->second = hand_back(fan, memory);
    }
}

} // namespace

void card_step(FanHwMon& fan, const Config& config, CardMemory& memory) {
    const std::optional<double> read = card_temp(fan, config);
    if (!read) {
        hand_back_unreadable(fan, memory);
        return;
    }
    const std::uint32_t card = *fan.hw_mon.card;
    memory.unreadable.erase(card);
    const double temp = *read;
    if (ventocore::log::enabled(Level::Debug, TARGET)) {
        ventocore::log::debug(TARGET, "Current {} temperature: {}", ventocore::display(fan.hw_mon.card),
                              ventocore::display_f64(temp));
    }
    auto [entry, _] = memory.last_temps.try_emplace(card, 1000.0);
    if (std::fabs(entry->second - temp) < 0.001) {
        ventocore::log::debug(TARGET, "Temperature didn't change");
        return;
    }
    const double speed = config.speed_for_temp(temp);
    if (ventocore::log::enabled(Level::Debug, TARGET)) {
        ventocore::log::debug(TARGET, "Resolved speed {:.2f}", speed);
    }
    if (auto set = set_speed(fan, speed); !set) {
        if (memory.speed_failure_logged.insert(card).second) {
            ventocore::log::error(TARGET, "Failed to change speed to {}. {}", ventocore::display_f64(speed),
                                  debug(set.error()));
        }
        // The card may be left in manual mode at a duty off the curve, so the driver takes it over.
        // Not stored: the next cycle tries again whatever the temperature.
        memory.last_temps.erase(entry);
        (void)hand_back(fan, memory);
        return;
    }
    memory.speed_failure_logged.erase(card);
    memory.hand_back_failure_logged.erase(card);
    entry->second = temp;
}

std::expected<void, Error> reload_if_asked(Config& config, CardMemory& memory) {
    // Taken before the file is read, so that a hangup during the read is not lost.
    if (!ventocore::RELOAD_CONFIG.exchange(false)) {
        return {};
    }
    ventocore::log::info(TARGET, "Reloading config...");
    auto reloaded = std::move(config).reload();
    if (!reloaded) {
        return std::unexpected(Error::Config{std::move(reloaded.error())});
    }
    config = std::move(*reloaded);
    // A card whose temperature holds would otherwise keep the old curve's duty.
    memory.last_temps.clear();
    ventocore::log::info(TARGET, "  config reloaded");
    return {};
}

std::expected<Stopped, Error> run(Config config) {
    ventocore::listen_sighup();
    const sigset_t stops = stop_signals();
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    auto hw_mons = ventocore::hw_mons(true);
    if (!hw_mons) {
        return std::unexpected(Error::Io{std::move(hw_mons.error())});
    }
    std::vector<FanHwMon> fans = fan_hw_mons(std::move(*hw_mons), config);
    if (fans.empty()) {
        return std::unexpected(Error::NoHwMonFound{});
    }

    CardMemory memory;
    for (;;) {
        if (auto reloaded = reload_if_asked(config, memory); !reloaded) {
            return std::unexpected(std::move(reloaded.error()));
        }
        for (auto& fan : fans) {
            card_step(fan, config, memory);
        }
        if (const int signal = sleep_cycle(stops); signal != 0) {
            return Stopped{signal};
        }
    }
}

} // namespace ventord::service
