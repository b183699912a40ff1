#pragma once

#include "ventocore/error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ventocore {

// A DRM card directory, /sys/class/drm/card{N}.
class Card {
  public:
    constexpr explicit Card(std::uint32_t number) : number_(number) {}

    [[nodiscard]] static std::expected<Card, VentocoreError> from_str(std::string_view text);

    [[nodiscard]] constexpr std::uint32_t operator*() const { return number_; }
    bool operator==(const Card&) const = default;

  private:
    std::uint32_t number_;
};

// card{N}
[[nodiscard]] std::string display(const Card& card);
// Card(N)
[[nodiscard]] std::string debug(const Card& card);

} // namespace ventocore
