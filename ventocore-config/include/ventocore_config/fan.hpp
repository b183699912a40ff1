// The fan configuration: the curve, the TOML file it lives in, and the per-card temperature reader.
#pragma once

#include "ventocore/error.hpp"
#include "ventocore/log_level.hpp"
#include "ventocore/one_of.hpp"
#include "ventocore/temp_input.hpp"
#include "ventocore/text.hpp"
#include "ventocore/utils.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ventocore_config {

inline constexpr std::string_view DEFAULT_CONFIG_PATH = "/etc/ventord/config.toml";

// One point of the fan curve: a temperature in degrees Celsius and a speed in percent.
struct MatrixPoint {
    double temp = 0.0;
    double speed = 0.0;
    // The two values as given, unchecked.
    [[nodiscard]] static constexpr MatrixPoint create(double temp, double speed) { return {temp, speed}; }
    bool operator==(const MatrixPoint&) const = default;
};

// MatrixPoint { temp: 4.0, speed: 4.0 }
[[nodiscard]] std::string debug(const MatrixPoint& point);

struct FanConfigErrorCases {
    struct FanSpeedTooLow {
        double value;
        std::size_t index;
        bool operator==(const FanSpeedTooLow&) const = default;
    };
    struct FanSpeedTooHigh {
        double value;
        std::size_t index;
        bool operator==(const FanSpeedTooHigh&) const = default;
    };
    struct UnsortedFanSpeed {
        double current;
        std::size_t index;
        double last;
        bool operator==(const UnsortedFanSpeed&) const = default;
    };
    struct UnsortedFanTemp {
        double current;
        std::size_t index;
        double last;
        bool operator==(const UnsortedFanTemp&) const = default;
    };
    struct Io {
        ventocore::IoError error;
        bool operator==(const Io&) const = default;
    };
    // The TOML text could not be read into a Config: the reader's message and where in the text
    // it was found (1-based; 0 when there is no position, as for a writer failure).
    struct Toml {
        std::string message;
        std::size_t line;
        std::size_t column;
        bool operator==(const Toml&) const = default;
    };
    // A point's speed or temperature that no comparison can order (NaN, and for temperatures also
    // the infinities); a NaN value compares unequal, as a double does.
    struct FanSpeedNotFinite {
        double value;
        std::size_t index;
        bool operator==(const FanSpeedNotFinite&) const = default;
    };
    struct FanTempNotFinite {
        double value;
        std::size_t index;
        bool operator==(const FanTempNotFinite&) const = default;
    };

    using Variant = std::variant<FanSpeedTooLow, FanSpeedTooHigh, UnsortedFanSpeed, UnsortedFanTemp, Io, Toml,
                                 FanSpeedNotFinite, FanTempNotFinite>;
};
struct FanConfigError : ventocore::OneOf<FanConfigErrorCases> {
    using OneOf::OneOf;
    FanConfigError(ventocore::IoError error) : OneOf(Io{std::move(error)}) {}
};

// Fan speed -5.0 for config entry 0 is too low (minimal value is 0.0), ...
[[nodiscard]] std::string display(const FanConfigError& error);
// FanSpeedTooLow { value: -5.0, index: 0 }, Io(Os { .. }), Toml { message: "..", line: 1, column: 1 }
[[nodiscard]] std::string debug(const FanConfigError& error);

class Config {
  public:
    using Error = FanConfigError;

    Config(std::string path, std::optional<ventocore::TempInput> temp_input, ventocore::LogLevel log_level,
           std::optional<std::vector<std::string>> cards, std::vector<MatrixPoint> speed_matrix)
        : path_(std::move(path)), temp_input_(temp_input), log_level_(log_level), cards_(std::move(cards)),
          speed_matrix_(std::move(speed_matrix)) {}

    [[nodiscard]] static Config default_config();

    // The TOML text read into a Config whose path is empty; the curve is not validated here.
    [[nodiscard]] static std::expected<Config, FanConfigError> from_toml(std::string_view text);
    // Same as write_config_toml.
    [[nodiscard]] static std::expected<std::string, FanConfigError> to_toml(const Config& config);

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::optional<ventocore::TempInput> temp_input() const { return temp_input_; }
    [[nodiscard]] ventocore::LogLevel log_level() const { return log_level_; }
    [[nodiscard]] const std::optional<std::vector<std::string>>& cards() const { return cards_; }
    [[nodiscard]] std::span<const MatrixPoint> speed_matrix() const { return speed_matrix_; }
    [[nodiscard]] std::vector<MatrixPoint>& speed_matrix_mut() { return speed_matrix_; }

    // The fan speed in percent for a temperature, interpolated on the curve; never fails.
    [[nodiscard]] double speed_for_temp(double temp) const;

    // Loads the file this Config came from anew. The old Config is used up either way.
    [[nodiscard]] std::expected<Config, FanConfigError> reload() &&;

    bool operator==(const Config&) const = default;

  private:
    std::string path_;
    std::optional<ventocore::TempInput> temp_input_;
    ventocore::LogLevel log_level_;
    std::optional<std::vector<std::string>> cards_;
    std::vector<MatrixPoint> speed_matrix_;

    friend std::expected<Config, FanConfigError> load_fan_config(std::string_view path);
};

// Config { path: "..", temp_input: Some(TempInput(1)), log_level: Error, cards: None, speed_matrix: [..] }
[[nodiscard]] std::string debug(const Config& config);

// The first point that breaks the curve rules, logged at error level.
[[nodiscard]] std::expected<void, FanConfigError> validate_speed_matrix(std::span<const MatrixPoint> matrix);

// Reads the file (creating it with the default configuration when missing), sets the path and
// validates the curve.
[[nodiscard]] std::expected<Config, FanConfigError> load_fan_config(std::string_view path);

// The TOML text of the configuration; the path is not part of it.
[[nodiscard]] std::expected<std::string, FanConfigError> write_config_toml(const Config& config);

struct TempReadErrorCases {
    // The input file could not be read.
    struct File {
        ventocore::FileError error;
        bool operator==(const File&) const = default;
    };
    // The file does not hold an unsigned decimal number.
    struct Parse {
        ventocore::ParseIntError error;
        bool operator==(const Parse&) const = default;
    };

    using Variant = std::variant<File, Parse>;
};
struct TempReadError : ventocore::OneOf<TempReadErrorCases> {
    using OneOf::OneOf;
};

// One temperature input of a card: its file name and its reading in degrees Celsius.
struct TempReading {
    std::string name;
    std::expected<double, TempReadError> temp;
};

// A card's hwmon directory with its temperature inputs and cached PWM limits.
struct FanHwMon {
    // Names of the card's temp*_input files, in listing order, as found at construction.
    std::vector<std::string> temp_inputs;
    ventocore::HwMon hw_mon;
    std::optional<std::uint32_t> pwm_min;
    std::optional<std::uint32_t> pwm_max;
    // The configured input, copied at construction.
    std::optional<ventocore::TempInput> temp_input;

    [[nodiscard]] static FanHwMon create(ventocore::HwMon hw_mon, const Config& config);

    // Nothing when index is past the end of temp_inputs.
    [[nodiscard]] std::optional<TempReading> gpu_temp_at(std::size_t index) const;
};

} // namespace ventocore_config
