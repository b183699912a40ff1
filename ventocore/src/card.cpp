/*
 * Converts between text such as card0 and a Card number, checking the prefix first, then that
 * something follows it, then the number itself.
 */
#include "ventocore/card.hpp"

#include "ventocore/text.hpp"

#include <string>

namespace ventocore {

namespace {
constexpr std::string_view CARD_PREFIX = "card";
}

std::expected<Card, VentocoreError> Card::from_str(std::string_view text) {
    if (!text.starts_with(CARD_PREFIX)) {
        return std::unexpected(VentocoreError::CardInvalidPrefix{});
    }
    // A bare "card" stops here, which keeps this error apart from a suffix that fails to parse, as
    // in "cardx".
    if (text.size() == CARD_PREFIX.size()) {
        return std::unexpected(VentocoreError::CardInputTooShort{});
    }
    auto number = parse_int<std::uint32_t>(text.substr(CARD_PREFIX.size()));
    if (!number) {
        return std::unexpected(VentocoreError::CardInvalidSuffix{debug(number.error())});
    }
    return Card(*number);
}

std::string display(const Card& card) {
    return "card" + std::to_string(*card);
}

std::string debug(const Card& card) {
    return "Card(" + std::to_string(*card) + ")";
}

} // namespace ventocore
