// The control loop: every four seconds, each card's temperature through the curve to its fan.
#pragma once

#include "ventord/fan.hpp"

#include <cstdint>
#include <expected>
#include <unordered_map>

namespace ventord::service {

// What the loop keeps of each card between cycles, by card number.
struct CardMemory {
    // The temperature each card was last acted on at.
    std::unordered_map<std::uint32_t, double> last_temps;
    // Cards that gave no temperature, with whether their fan has been handed back to the driver.
    std::unordered_map<std::uint32_t, bool> unreadable;
};

// The loop ended because the process was asked to stop (SIGTERM or SIGINT).
struct Stopped {
    int signal;
};

// One card: read its temperature, and when it moved by 0.001 degree or more since the last attempt,
// drive its fan with the curve's speed for it. A card without a readable temperature is handed back
// to the driver's automatic control until one can be read again.
void card_step(FanHwMon& fan, const Config& config, CardMemory& memory);

// Runs until a termination or interrupt signal (then Stopped) or a failure. Blocks SIGTERM and SIGINT
// for the rest of the process, so that they are taken only where the loop can act on them.
[[nodiscard]] std::expected<Stopped, Error> run(Config config);

} // namespace ventord::service
