// The daemon's errors and its temperature choice and PWM write on a card's FanHwMon.
#pragma once

#include "ventocore/error.hpp"
#include "ventocore/one_of.hpp"
#include "ventocore/text.hpp"
#include "ventocore/utils.hpp"
#include "ventocore_config/fan.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ventord {

using ventocore_config::FanHwMon;

// A card's hwmon file could not be read, parsed or written.
struct FanErrorCases {
    struct NonIntTemp {
        ventocore::ParseIntError error;
        bool operator==(const NonIntTemp&) const = default;
    };
    struct EmptyTempSet {
        bool operator==(const EmptyTempSet&) const = default;
    };
    struct ManualSpeedFailed {
        ventocore::FileError error;
        bool operator==(const ManualSpeedFailed&) const = default;
    };
    struct AutomaticSpeedFailed {
        ventocore::FileError error;
        bool operator==(const AutomaticSpeedFailed&) const = default;
    };
    struct FailedToChangeSpeed {
        std::uint64_t value;
        ventocore::FileError error;
        bool operator==(const FailedToChangeSpeed&) const = default;
    };

    using Variant =
        std::variant<NonIntTemp, EmptyTempSet, ManualSpeedFailed, AutomaticSpeedFailed, FailedToChangeSpeed>;
};
struct FanError : ventocore::OneOf<FanErrorCases> {
    using OneOf::OneOf;
};

[[nodiscard]] std::string display(const FanError& error);
// ManualSpeedFailed(Write { .. }), FailedToChangeSpeed { value: 127, error: Write { .. } }
[[nodiscard]] std::string debug(const FanError& error);

// Everything a daemon command can fail with.
struct ErrorCases {
    struct NoHwMonFound {
        bool operator==(const NoHwMonFound&) const = default;
    };
    struct NoAmdCardFound {
        bool operator==(const NoAmdCardFound&) const = default;
    };
    struct Ventocore {
        ventocore::VentocoreError error;
        bool operator==(const Ventocore&) const = default;
    };
    struct Fan {
        FanError error;
        bool operator==(const Fan&) const = default;
    };
    struct Config {
        ventocore_config::FanConfigError error;
        bool operator==(const Config&) const = default;
    };
    struct Io {
        ventocore::IoError error;
        bool operator==(const Io&) const = default;
    };
    struct AmdUtils {
        ventocore::FileError error;
        bool operator==(const AmdUtils&) const = default;
    };

    using Variant = std::variant<NoHwMonFound, NoAmdCardFound, Ventocore, Fan, Config, Io, AmdUtils>;
};
struct Error : ventocore::OneOf<ErrorCases> {
    using OneOf::OneOf;
};

[[nodiscard]] std::string display(const Error& error);
// Fan(FailedToChangeSpeed { value: 127, error: Write { .. } }), NoHwMonFound, ...
[[nodiscard]] std::string debug(const Error& error);

// One FanHwMon per discovered card, in the same order.
[[nodiscard]] std::vector<FanHwMon> fan_hw_mons(std::vector<ventocore::HwMon> hw_mons,
                                                const ventocore_config::Config& config);

// The input's reading in millidegrees Celsius.
[[nodiscard]] std::expected<std::uint64_t, Error> gpu_temp_of(const FanHwMon& fan, std::string_view name);

// The configured input in degrees Celsius, or else the hottest input (unreadable ones count as 0).
[[nodiscard]] std::expected<double, Error> max_gpu_temp(const FanHwMon& fan);

// What max_gpu_temp reads, but nothing when no input gave a temperature at all.
[[nodiscard]] std::optional<double> readable_gpu_temp(const FanHwMon& fan);

// Drives the fan at a speed in percent, taking the card into manual control first when needed.
// The first call reads pwm1_min and pwm1_max for good.
[[nodiscard]] std::expected<void, Error> set_speed(FanHwMon& fan, double speed);

// The PWM value for a speed in percent between the card's limits, rounded half away from zero and
// saturated into the unsigned range.
[[nodiscard]] std::uint64_t pwm_for_speed(double speed, std::uint32_t min, std::uint32_t max);

} // namespace ventord
