/*
 * Gives the fan of each discovered card back to the driver by writing mode 2, and carries on after
 * a failed write so that one card cannot keep the others from being restored.
 */
#include "ventord/panic_handler.hpp"

#include "ventocore/log.hpp"
#include "ventocore/utils.hpp"
#include "ventocore/ventocore.hpp"
#include "ventord/fan.hpp"

#include <utility>

namespace ventord::panic_handler {

namespace {
constexpr std::string_view TARGET = "ventord::panic_handler";
}

void restore_automatic_mode() {
    // Its own discovery: the failed command's card list may never have been built.
    auto hw_mons = ventocore::hw_mons(true);
    if (!hw_mons) {
        // Without a card list there is nothing to write, so this returns silently.
        return;
    }
    for (const auto& hw_mon : *hw_mons) {
        if (auto written = ventocore::write_hw_mon_file(hw_mon, ventocore::PULSE_WIDTH_MODULATION_MODE, 2);
            !written) {
            const Error error = Error::Fan{FanError::AutomaticSpeedFailed{std::move(written.error())}};
            ventocore::log::error(TARGET, "{}", display(error));
        }
    }
}

} // namespace ventord::panic_handler
