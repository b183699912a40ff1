// Leaving the cards safe when a command fails or the daemon stops.
#pragma once

#include "ventocore/card.hpp"
#include "ventocore/one_of.hpp"
#include "ventocore/text.hpp"
#include "ventocore/utils.hpp"
#include "ventord/fan.hpp"

#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ventord::panic_handler {

// Not every card could be handed back to automatic control.
struct RestoreErrorCases {
    // The cards could not be listed, so none was handed back.
    struct NotListed {
        ventocore::IoError error;
        bool operator==(const NotListed&) const = default;
    };
    // These cards stay in manual mode: writing their pwm1_enable failed.
    struct StillManual {
        std::vector<ventocore::Card> cards;
        bool operator==(const StillManual&) const = default;
    };

    using Variant = std::variant<NotListed, StillManual>;
};
struct RestoreError : ventocore::OneOf<RestoreErrorCases> {
    using OneOf::OneOf;
};

// "card0, card1 still in manual mode", "automatic fan control not restored: {io error}"
[[nodiscard]] std::string display(const RestoreError& error);

// Hands one card's fan back to the driver's automatic control.
[[nodiscard]] std::expected<void, Error> hand_back(const ventocore::HwMon& hw_mon);

// Sets every accepted card back to automatic fan control; each failed write costs one error line.
[[nodiscard]] std::expected<void, RestoreError> restore_automatic_mode();

} // namespace ventord::panic_handler
