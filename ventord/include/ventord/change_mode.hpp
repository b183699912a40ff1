// Handing a card's fan to the driver's automatic control or taking it into manual control, and the
// card listing.
#pragma once

#include "ventord/fan.hpp"

#include <cstdint>
#include <expected>
#include <optional>

namespace ventord::change_mode {

// Writes pwm1_enable (2 automatic, 1 manual) on the given card, or on every accepted card. A failed
// write is logged and the other cards are still written; the first failure is then the error. An
// unknown card is listed on standard error and is an error.
[[nodiscard]] std::expected<void, Error> run(std::optional<std::uint32_t> card, bool automatic,
                                             ventocore_config::Config config);

// Prints every card that has an hwmon directory, with its driver name, on standard output.
[[nodiscard]] std::expected<void, Error> available();

} // namespace ventord::change_mode
