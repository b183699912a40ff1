// The control loop: every four seconds, each card's temperature through the curve to its fan.
#pragma once

#include "ventord/fan.hpp"

#include <cstdint>
#include <expected>
#include <unordered_map>
#include <unordered_set>

namespace ventord::service {

// What the loop keeps of each card between cycles, by card number.
struct CardMemory {
    // The temperature each card's fan was last set for.
    std::unordered_map<std::uint32_t, double> last_temps;
    // Cards that gave no temperature, with whether their fan has been handed back to the driver.
    std::unordered_map<std::uint32_t, bool> unreadable;
    // Cards whose failed speed write has been logged, and no speed write has succeeded since.
    std::unordered_set<std::uint32_t> speed_failure_logged;
    // Cards whose failed hand-back has been logged, and no hand-back or speed write has succeeded since.
    std::unordered_set<std::uint32_t> hand_back_failure_logged;
};

// The loop ended because the process was asked to stop (SIGTERM or SIGINT).
struct Stopped {
    int signal;
};

// One card: read its temperature, and when it moved by 0.001 degree or more since the fan was last
// set, drive its fan with the curve's speed for it. A card without a readable temperature, or whose
// speed cannot be written, is handed back to the driver's automatic control; the card is tried again
// in the next cycle. A failure that repeats is logged once.
void card_step(FanHwMon& fan, const ventocore_config::Config& config, CardMemory& memory);

// When a hangup asked for it, reads the configuration file anew into `config` and forgets the last
// temperatures, so that every card is driven with the new curve in this cycle. The request is taken
// before the file is read: a hangup during the read asks for one more reload.
[[nodiscard]] std::expected<void, Error> reload_if_asked(ventocore_config::Config& config,
                                                         CardMemory& memory);

// Runs until a termination or interrupt signal (then Stopped) or a failure. Blocks SIGTERM and SIGINT
// for the rest of the process, so that they are taken only where the loop can act on them.
[[nodiscard]] std::expected<Stopped, Error> run(ventocore_config::Config config);

} // namespace ventord::service
