#pragma once

#include "ventocore/log.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ventocore {

enum class LogLevel : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The variant names, in order; the configuration file spells levels this way.
inline constexpr std::array<std::string_view, 6> LOG_LEVEL_NAMES = {"Off",  "Error", "Warn",
                                                                    "Info", "Debug", "Trace"};

// "OFF", "ERROR", ...: the text handed to the logger.
[[nodiscard]] std::string_view as_str(LogLevel level);
// The exact, case-sensitive variant name, or nothing.
[[nodiscard]] std::optional<LogLevel> log_level_from_name(std::string_view name);
[[nodiscard]] log::Level to_log_level(LogLevel level);

// Off, Error, ...
[[nodiscard]] std::string debug(LogLevel level);

} // namespace ventocore
