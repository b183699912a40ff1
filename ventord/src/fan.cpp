/*
 * Reads temperatures from a card's hwmon files, turns a speed in percent into a PWM value and
 * writes it, and words the errors of both. Temperatures pass from gpu_temp_of, in millidegrees,
 * through hottest_input or the configured input to max_gpu_temp and readable_gpu_temp, which
 * divide by 1000. On the output side set_speed reads the limits, maps the speed with
 * pwm_for_speed, makes sure of manual mode and then writes. The limits are kept in the FanHwMon,
 * so the same object has to be passed from call to call for them to be read once.
 */
#include "ventord/fan.hpp"

#include "ventocore/overloaded.hpp"
#include "ventocore/ventocore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ventord {

using ventocore_config::Config;

namespace {

using ventocore::Overloaded;

// Reads a limit once; an unreadable or malformed file means the default.
std::uint32_t read_limit(const FanHwMon& fan, std::string_view file, std::uint32_t fallback) {
    auto text = ventocore::read_hw_mon_file(fan.hw_mon, file);
    if (!text) {
        return fallback;
    }
    // The caller stores whatever comes back, so a fallback taken after one failed read stays in
    // force for the life of that FanHwMon.
    return ventocore::parse_int<std::uint32_t>(*text).value_or(fallback);
}

// The hottest input that could be read, in millidegrees; nothing when none could.
std::optional<std::uint64_t> hottest_input(const FanHwMon& fan) {
    // Empty is kept apart from zero: a reading of 0 gives 0, while no successful reading at all
    // gives nothing.
    std::optional<std::uint64_t> hottest;
    for (const auto& name : fan.temp_inputs) {
        // An input that fails is skipped and its error dropped, so readings of 52000, a failure
        // and 61000 give 61000.
        if (auto value = gpu_temp_of(fan, name)) {
            hottest = std::max(hottest.value_or(0), *value);
        }
    }
    return hottest;
}

} // namespace

std::string display(const FanError& error) {
    using ventocore::display;
    // The visit needs a lambda for every case of the variant and one common return type. A new
    // case without its lambda does not compile, and a bare literal has to be wrapped in
    // std::string.
    return std::visit(Overloaded{
                          [](const FanError::NonIntTemp& e) {
                              return "AMD GPU temperature is malformed. It should be number. " +
                                     ventocore::debug(e.error);
                          },
                          [](const FanError::EmptyTempSet&) {
                              return std::string(
                                  "Failed to read AMD GPU temperatures from tempX_input. No input was found");
                          },
                          [](const FanError::ManualSpeedFailed& e) {
                              return "Unable to change fan speed to manual mode. " + display(e.error);
                          },
                          [](const FanError::AutomaticSpeedFailed& e) {
                              return "Unable to change fan speed to automatic mode. " + display(e.error);
                          },
                          [](const FanError::FailedToChangeSpeed& e) {
                              return "Unable to change AMD GPU modulation (a.k.a. speed) to " +
                                     std::to_string(e.value) + ". " + display(e.error);
                          },
                      },
                      error.value);
}

std::string debug(const FanError& error) {
    using ventocore::debug;
    return std::visit(
        Overloaded{
            [](const FanError::NonIntTemp& e) { return "NonIntTemp(" + debug(e.error) + ")"; },
            [](const FanError::EmptyTempSet&) { return std::string("EmptyTempSet"); },
            [](const FanError::ManualSpeedFailed& e) { return "ManualSpeedFailed(" + debug(e.error) + ")"; },
            [](const FanError::AutomaticSpeedFailed& e) {
                return "AutomaticSpeedFailed(" + debug(e.error) + ")";
            },
            [](const FanError::FailedToChangeSpeed& e) {
                return "FailedToChangeSpeed { value: " + std::to_string(e.value) +
                       ", error: " + debug(e.error) + " }";
            },
        },
        error.value);
}

std::string display(const Error& error) {
    using ventocore::display;
    using ventocore_config::display;
    return std::visit(
        Overloaded{
            [](const Error::NoHwMonFound&) { return std::string("No hwmod has been found in sysfs"); },
            [](const Error::NoAmdCardFound&) { return std::string("No AMD Card has been found in sysfs"); },
            [](const Error::Ventocore& e) { return display(e.error); },
            [](const Error::Fan& e) { return ventord::display(e.error); },
            [](const Error::Config& e) { return display(e.error); },
            [](const Error::Io& e) { return display(e.error); },
            [](const Error::AmdUtils& e) { return display(e.error); },
        },
        error.value);
}

std::string debug(const Error& error) {
    using ventocore::debug;
    using ventocore_config::debug;
    return std::visit(Overloaded{
                          [](const Error::NoHwMonFound&) { return std::string("NoHwMonFound"); },
                          [](const Error::NoAmdCardFound&) { return std::string("NoAmdCardFound"); },
                          [](const Error::Ventocore& e) { return "Ventocore(" + debug(e.error) + ")"; },
                          [](const Error::Fan& e) { return "Fan(" + ventord::debug(e.error) + ")"; },
                          [](const Error::Config& e) { return "Config(" + debug(e.error) + ")"; },
                          [](const Error::Io& e) { return "Io(" + debug(e.error) + ")"; },
                          [](const Error::AmdUtils& e) { return "AmdUtils(" + debug(e.error) + ")"; },
                      },
                      error.value);
}

std::vector<FanHwMon> fan_hw_mons(std::vector<ventocore::HwMon> hw_mons, const Config& config) {
    std::vector<FanHwMon> fans;
    fans.reserve(hw_mons.size());
    for (auto& hw_mon : hw_mons) {
        // Each HwMon is moved into its fan, which is why the loop takes the elements by non-const
        // reference.
        fans.push_back(FanHwMon::create(std::move(hw_mon), config));
    }
    return fans;
}

std::expected<std::uint64_t, Error> gpu_temp_of(const FanHwMon& fan, std::string_view name) {
    auto text = ventocore::read_hw_mon_file(fan.hw_mon, name);
    if (!text) {
        // The two failures stay distinct: a file that cannot be read is AmdUtils, text that is not
        // a number is NonIntTemp.
        return std::unexpected(Error::AmdUtils{std::move(text.error())});
    }
    auto value = ventocore::parse_int<std::uint64_t>(*text);
    if (!value) {
        return std::unexpected(Error::Fan{FanError::NonIntTemp{value.error()}});
    }
    return *value;
}

std::expected<double, Error> max_gpu_temp(const FanHwMon& fan) {
    // A configured input is the only one consulted. If it fails, its error is returned and the
    // other inputs are not tried as a substitute.
    if (fan.temp_input) {
        auto value = gpu_temp_of(fan, fan.temp_input->as_string());
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        return static_cast<double>(*value) / 1000.0;
    }
    if (fan.temp_inputs.empty()) {
        return std::unexpected(Error::Fan{FanError::EmptyTempSet{}});
    }
    // With inputs present but none readable this gives 0.0 rather than an error, so a caller
    // cannot tell that from a real zero. readable_gpu_temp makes that distinction.
    return static_cast<double>(hottest_input(fan).value_or(0)) / 1000.0;
}

std::optional<double> readable_gpu_temp(const FanHwMon& fan) {
    if (fan.temp_input) {
        auto value = max_gpu_temp(fan);
        return value ? std::optional(*value) : std::nullopt;
    }
    // Asks hottest_input directly, because max_gpu_temp would turn "none readable" into 0.0. A
    // card without inputs also ends up with nothing here.
    const auto hottest = hottest_input(fan);
    return hottest ? std::optional(static_cast<double>(*hottest) / 1000.0) : std::nullopt;
}

std::uint64_t pwm_for_speed(double speed, std::uint32_t min, std::uint32_t max) {
    // Zero percent maps to min and 100 percent to max, so 40 percent between 0 and 255 gives 102.
    const double pwm = std::round(
        ventocore::linear_map(speed, 0.0, 100.0, static_cast<double>(min), static_cast<double>(max)));
    // Written as !(pwm > 0) so that NaN lands here too.
    if (!(pwm > 0.0)) {
        // Converting NaN or a negative double to an unsigned integer is undefined, so both are
        // settled before the cast.
        return 0;
    }
    // 2^64, the first value that does not fit.
    constexpr double limit = 18446744073709551616.0;
    // The comparison is with 2^64 because the largest 64-bit value has no exact double; casting
    // 2^64 or more would be undefined.
    if (pwm >= limit) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(pwm);
}

std::expected<void, Error> set_speed(FanHwMon& fan, double speed) {
    // An empty optional means not read yet. Both limits must be filled before they are
    // dereferenced for pwm_for_speed.
    if (!fan.pwm_min) {
        fan.pwm_min = read_limit(fan, ventocore::PULSE_WIDTH_MODULATION_MIN, 0);
    }
    if (!fan.pwm_max) {
        fan.pwm_max = read_limit(fan, ventocore::PULSE_WIDTH_MODULATION_MAX, 255);
    }
    const std::uint64_t pwm = pwm_for_speed(speed, *fan.pwm_min, *fan.pwm_max);

    // The mode is read on every call, unlike the limits, so a card that went back to automatic
    // control since the last call is taken over again. If the mode cannot be read, the switch is
    // skipped and the speed write is still tried.
    auto mode = ventocore::read_hw_mon_file(fan.hw_mon, ventocore::PULSE_WIDTH_MODULATION_MODE);
    if (mode && *mode == ventocore::PULSE_WIDTH_MODULATION_AUTO) {
        auto manual = ventocore::write_hw_mon_file(fan.hw_mon, ventocore::PULSE_WIDTH_MODULATION_MODE, 1);
        if (!manual) {
            // Without manual control the speed is not written at all.
            return std::unexpected(Error::Fan{FanError::ManualSpeedFailed{std::move(manual.error())}});
        }
    }

    auto written = ventocore::write_hw_mon_file(fan.hw_mon, ventocore::PULSE_WIDTH_MODULATION, pwm);
    if (!written) {
        // The error carries the PWM value, not the percentage. The card may already be in manual
        // mode at this point, and nothing here switches it back; that is left to the caller.
        return std::unexpected(Error::Fan{FanError::FailedToChangeSpeed{pwm, std::move(written.error())}});
    }
    return {};
}

} // namespace ventord
