/*
 * Carries the N of a temp{N}_input file as a plain comparable value that is parsed from text or
 * built from a number and turned back into text.
 */
#pragma once

#include "ventocore/error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ventocore {

// A hwmon temperature input file, temp{N}_input.
class TempInput {
  public:
    constexpr explicit TempInput(std::uint16_t number) : number_(number) {}

    [[nodiscard]] static std::expected<TempInput, VentocoreError> from_str(std::string_view text);

    [[nodiscard]] std::string as_string() const;
    [[nodiscard]] constexpr std::uint16_t number() const { return number_; }
    bool operator==(const TempInput&) const = default;

  private:
    // Sixteen bits cap N at 65535; the constructor accepts any value, 0 included.
    std::uint16_t number_;
};

// TempInput(N)
[[nodiscard]] std::string debug(const TempInput& input);

} // namespace ventocore
