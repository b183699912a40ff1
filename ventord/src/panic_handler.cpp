#include "ventord/panic_handler.hpp"

#include "ventocore/log.hpp"
#include "ventocore/overloaded.hpp"
#include "ventocore/ventocore.hpp"

#include <utility>

namespace ventord::panic_handler {

namespace {
constexpr std::string_view TARGET = "ventord::panic_handler";
}

std::string display(const RestoreError& error) {
    return std::visit(ventocore::Overloaded{
                          [](const RestoreError::NotListed& e) {
                              return "automatic fan control not restored: " + ventocore::display(e.error);
                          },
                          [](const RestoreError::StillManual& e) {
                              std::string cards;
                              for (const auto& card : e.cards) {
                                  cards += cards.empty() ? "" : ", ";
                                  cards += ventocore::display(card);
                              }
                              return cards + " still in manual mode";
                          },
                      },
                      error.value);
}

std::expected<void, Error> hand_back(const ventocore::HwMon& hw_mon) {
    if (auto written = ventocore::write_hw_mon_file(hw_mon, ventocore::PULSE_WIDTH_MODULATION_MODE, 2);
        !written) {
        return std::unexpected(Error::Fan{FanError::AutomaticSpeedFailed{std::move(written.error())}});
    }
    return {};
}

std::expected<void, RestoreError> restore_automatic_mode() {
    // Its own discovery: the failed command's card list may never have been built.
    auto hw_mons = ventocore::hw_mons(true);
    if (!hw_mons) {
        return std::unexpected(RestoreError::NotListed{std::move(hw_mons.error())});
    }
    std::vector<ventocore::Card> still_manual;
    for (const auto& hw_mon : *hw_mons) {
        if (auto handed = hand_back(hw_mon); !handed) {
            ventocore::log::error(TARGET, "{}", display(handed.error()));
            still_manual.push_back(hw_mon.card);
        }
    }
    if (!still_manual.empty()) {
        return std::unexpected(RestoreError::StillManual{std::move(still_manual)});
    }
    return {};
}

} // namespace ventord::panic_handler
