/*
 * Switches fans between automatic and manual control through pwm1_enable, and lists the cards.
 * Both commands start from the same card discovery, but run() asks for the accepted cards only
 * while available() asks for all of them. A failed discovery becomes Error::Io in both. After that
 * they differ: run() goes on past a card that fails, available() stops at the first line it cannot
 * print.
 */
#include "ventord/change_mode.hpp"

#include "ventocore/log.hpp"
#include "ventocore/utils.hpp"
#include "ventocore/ventocore.hpp"
#include "ventord/output.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace ventord::change_mode {

using ventocore_config::Config;

namespace {

constexpr std::string_view TARGET = "ventord::change_mode";

void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace

std::expected<void, Error> run(std::optional<std::uint32_t> card, bool automatic, Config config) {
    auto hw_mons = ventocore::hw_mons(true);
    if (!hw_mons) {
        return std::unexpected(Error::Io{std::move(hw_mons.error())});
    }
    std::vector<FanHwMon> fans = fan_hw_mons(std::move(*hw_mons), config);

    if (card) {
        // The search compares card numbers, so asking for 1 picks card1 wherever it stands in the
        // list.
        auto found =
            std::ranges::find_if(fans, [&](const FanHwMon& fan) { return *fan.hw_mon.card == *card; });
        if (found == fans.end()) {
            std::string listing = "Card does not exists. Available cards: \n";
            for (const auto& fan : fans) {
                listing += " * " + ventocore::display(fan.hw_mon.card) + "\n";
            }
            print(stderr, listing);
            return std::unexpected(Error::NoAmdCardFound{});
        }
        // The chosen card is moved out before clear(), which destroys the element that found
        // points to.
        FanHwMon chosen = std::move(*found);
        fans.clear();
        fans.push_back(std::move(chosen));
    }

    // Every card is tried; the first failure is the command's.
    std::optional<Error> failed;
    // An empty list leaves nothing to write, and the command then succeeds.
    for (const auto& fan : fans) {
        auto written = ventocore::write_hw_mon_file(fan.hw_mon, ventocore::PULSE_WIDTH_MODULATION_MODE,
                                                    automatic ? 2 : 1);
        if (!written) {
            Error error = automatic
                              ? Error(Error::Fan{FanError::AutomaticSpeedFailed{std::move(written.error())}})
                              : Error(Error::Fan{FanError::ManualSpeedFailed{std::move(written.error())}});
            // Logging comes before the move below, which would leave nothing reliable to print.
            ventocore::log::error(TARGET, "{}", debug(error));
            if (!failed) {
                failed = std::move(error);
            }
        }
    }
    if (failed) {
        return std::unexpected(std::move(*failed));
    }
    return {};
}

std::expected<void, Error> available() {
    if (auto printed = print_out("Available cards\n"); !printed) {
        return printed;
    }
    auto hw_mons = ventocore::hw_mons(false);
    if (!hw_mons) {
        return std::unexpected(Error::Io{std::move(hw_mons.error())});
    }
    for (const auto& hw_mon : *hw_mons) {
        // A card whose name file cannot be read is still listed, with nothing after the dash.
        const std::string name = ventocore::read_hw_mon_file(hw_mon, "name").value_or(std::string());
        if (auto printed = print_out(" * " + ventocore::display(hw_mon.card) + " - " + name + "\n");
            !printed) {
            return printed;
        }
    }
    return {};
}

} // namespace ventord::change_mode
