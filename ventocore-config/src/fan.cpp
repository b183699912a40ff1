/*
 * Keeps the fan curve and its configuration usable: loading, checking, printing and evaluating it,
 * plus reading a card's temperature inputs. A load goes through load_fan_config, which gets a
 * Config from the file, stamps the path on it and lets it out only if validate_speed_matrix
 * accepts the curve; reload repeats that for the stored path. speed_for_temp then turns a
 * temperature into a speed by finding the two neighbouring points and passing them to interpolate.
 * Failures travel as values in std::expected, and the display and debug overloads turn them into
 * text.
 */
#include "ventocore_config/fan.hpp"

#include "ventocore/config_file.hpp"
#include "ventocore/log.hpp"
#include "ventocore/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace ventocore_config {
namespace {

using ventocore::Overloaded;

// Handed to each log call in validate_speed_matrix, so that curve faults are logged under one
// target.
constexpr std::string_view TARGET = "ventocore_config::fan";

// The speed at low.temp <= temp < high.temp. The plain form, whose rounding the curve's users rely on,
// unless its span or result overflowed (points near the ends of the double range) or rounding took
// it past a neighbour's speed: then the share of the span, taken in halves where the span itself
// does not fit, weighs the two speeds.
double interpolate(double temp, const MatrixPoint& low, const MatrixPoint& high) {
    // Overflows to infinity when the points lie far enough apart: from -1e308 to 1e308 the
    // difference of 2e308 does not fit in a double.
    const double span = high.temp - low.temp;
    const double plain = ventocore::linear_map(temp, low.temp, high.temp, low.speed, high.speed);
    // Taken with min and max because speed_matrix_mut can give a curve whose speeds fall; the
    // range check has to hold for either direction.
    const double lowest = std::min(low.speed, high.speed);
    const double highest = std::max(low.speed, high.speed);
    // A NaN result fails both comparisons and so goes on to the weighted form. With equal speeds
    // at both ends, only exactly that speed is accepted here.
    if (std::isfinite(span) && plain >= lowest && plain <= highest) {
        return plain;
    }
    // Halving each operand first keeps the differences finite. For points at -1e308 and 1e308 and
    // a temperature of 0, this gives 5e307 / 1e308, a share of 0.5.
    const double share = std::isfinite(span) ? (temp - low.temp) / span
                                             : (temp / 2 - low.temp / 2) / (high.temp / 2 - low.temp / 2);
    // The share runs from 0 at the low point towards 1 at the high one. Between (45, 50) and (60,
    // 66), a temperature of 50 has a share of 1/3 and gives 50 * 2/3 + 66 * 1/3, about 55.3.
    const double weighed = low.speed * (1.0 - share) + high.speed * share;
    // NaN only from points that are no finite numbers; the comparisons keep it.
    return weighed < lowest ? lowest : weighed > highest ? highest : weighed;
}

} // namespace

std::string debug(const MatrixPoint& point) {
    return "MatrixPoint { temp: " + ventocore::debug_f64(point.temp) +
           ", speed: " + ventocore::debug_f64(point.speed) + " }";
}

std::string display(const FanConfigError& error) {
    using ventocore::debug_f64;
    // The visitor has no catch-all, so a case added to FanConfigErrorCases does not compile until
    // it gets a message here and in debug.
    return std::visit(
        Overloaded{
            [](const FanConfigError::FanSpeedTooLow& e) {
                return fmt::format("Fan speed {} for config entry {} is too low (minimal value is 0.0)",
                                   debug_f64(e.value), e.index);
            },
            [](const FanConfigError::FanSpeedTooHigh& e) {
                return fmt::format("Fan speed {} for config entry {} is too high (maximal value is 100.0)",
                                   debug_f64(e.value), e.index);
            },
            [](const FanConfigError::UnsortedFanSpeed& e) {
                return fmt::format("Fan speed {} for config entry {} is lower than previous value {}. "
                                   "Entries must be sorted",
                                   debug_f64(e.current), e.index, debug_f64(e.last));
            },
            [](const FanConfigError::UnsortedFanTemp& e) {
                return fmt::format("Fan temperature {} for config entry {} is lower than previous value {}. "
                                   "Entries must be sorted",
                                   debug_f64(e.current), e.index, debug_f64(e.last));
            },
            [](const FanConfigError::Io& e) { return ventocore::display(e.error); },
            [](const FanConfigError::Toml& e) {
                if (e.line == 0) {
                    return e.message;
                }
                return fmt::format("{} at line {} column {}", e.message, e.line, e.column);
            },
            [](const FanConfigError::FanSpeedNotFinite& e) {
                return fmt::format("Fan speed {} for config entry {} is not a finite number",
                                   debug_f64(e.value), e.index);
            },
            [](const FanConfigError::FanTempNotFinite& e) {
                return fmt::format("Fan temperature {} for config entry {} is not a finite number",
                                   debug_f64(e.value), e.index);
            },
        },
        error.value);
}

std::string debug(const FanConfigError& error) {
    using ventocore::debug_f64;
    return std::visit(
        Overloaded{
            [](const FanConfigError::FanSpeedTooLow& e) {
                // Doubled braces are how fmt writes a literal brace; single ones mark the
                // arguments.
                return fmt::format("FanSpeedTooLow {{ value: {}, index: {} }}", debug_f64(e.value), e.index);
            },
            [](const FanConfigError::FanSpeedTooHigh& e) {
                return fmt::format("FanSpeedTooHigh {{ value: {}, index: {} }}", debug_f64(e.value), e.index);
            },
            [](const FanConfigError::UnsortedFanSpeed& e) {
                return fmt::format("UnsortedFanSpeed {{ current: {}, index: {}, last: {} }}",
                                   debug_f64(e.current), e.index, debug_f64(e.last));
            },
            [](const FanConfigError::UnsortedFanTemp& e) {
                return fmt::format("UnsortedFanTemp {{ current: {}, index: {}, last: {} }}",
                                   debug_f64(e.current), e.index, debug_f64(e.last));
            },
            [](const FanConfigError::Io& e) { return "Io(" + ventocore::debug(e.error) + ")"; },
            [](const FanConfigError::Toml& e) {
                // The message is quoted because it is free text, which keeps its end
                // distinguishable from the fields that follow.
                return fmt::format("Toml {{ message: {}, line: {}, column: {} }}",
                                   ventocore::quote(e.message), e.line, e.column);
            },
            [](const FanConfigError::FanSpeedNotFinite& e) {
                return fmt::format("FanSpeedNotFinite {{ value: {}, index: {} }}", debug_f64(e.value),
                                   e.index);
            },
            [](const FanConfigError::FanTempNotFinite& e) {
                return fmt::format("FanTempNotFinite {{ value: {}, index: {} }}", debug_f64(e.value),
                                   e.index);
            },
        },
        error.value);
}

// The points meet the rules of validate_speed_matrix: speeds stay within 0 to 100, and neither
// column ever falls. Keep that when editing them. The last point also sets the speed for
// everything hotter, so from 80 degrees up the result is 100.
Config Config::default_config() {
    return Config{std::string(DEFAULT_CONFIG_PATH),
                  ventocore::TempInput(1),
                  ventocore::LogLevel::Error,
                  std::nullopt,
                  {
                      {4.0, 4.0},
                      {30.0, 33.0},
                      {45.0, 50.0},
                      {60.0, 66.0},
                      {65.0, 69.0},
                      {70.0, 75.0},
                      {75.0, 89.0},
                      {80.0, 100.0},
                  }};
}

std::expected<std::string, FanConfigError> Config::to_toml(const Config& config) {
    return write_config_toml(config);
}

// Works on any curve, validated or not. An empty one gives 0, and a temperature below the first
// point, or NaN, gives the first point's speed: with the default curve, 2 degrees yields 4
// percent.
double Config::speed_for_temp(double temp) const {
    const auto& points = speed_matrix_;
    if (points.empty()) {
        return 0.0;
    }
    // The highest point at or below the temperature; a NaN temperature matches none.
    for (std::size_t k = points.size(); k-- > 0;) {
        // Scanning from the top makes the later of two points with equal temperatures win. With
        // (60, 50) followed by (60, 66), the speed nears 50 just below 60 degrees and is 66 at 60.
        if (points[k].temp <= temp) {
            if (k + 1 == points.size()) {
                return points[k].speed;
            }
            // The point above was tried one step earlier and did not match, so with finite
            // temperatures it lies strictly above this one's and the span cannot be zero.
            return interpolate(temp, points[k], points[k + 1]);
        }
    }
    return points.front().speed;
}

std::expected<Config, FanConfigError> Config::reload() && {
    // Moving into a local keeps the path alive for the whole load, since load_fan_config receives
    // only a view of it. The new Config gets its own copy before this one is destroyed. On failure
    // the caller has no old configuration to fall back on unless it kept a copy.
    const Config old = std::move(*this);
    return load_fan_config(old.path_);
}

std::string debug(const Config& config) {
    std::string matrix = "[";
    for (std::size_t i = 0; i < config.speed_matrix().size(); ++i) {
        if (i != 0) {
            matrix += ", ";
        }
        matrix += debug(config.speed_matrix()[i]);
    }
    matrix += "]";
    return "Config { path: " + ventocore::quote(config.path()) +
           ", temp_input: " + ventocore::debug(config.temp_input()) +
           ", log_level: " + ventocore::debug(config.log_level()) +
           ", cards: " + ventocore::debug(config.cards()) + ", speed_matrix: " + matrix + " }";
}

// Stops at the first faulty point and reports its index counted from 0. Within a point the speed
// is checked before the temperature, and its own values before the comparison with its
// predecessor. An empty curve passes.
std::expected<void, FanConfigError> validate_speed_matrix(std::span<const MatrixPoint> matrix) {
    using ventocore::display_f64;
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        const MatrixPoint& point = matrix[i];
        // NaN passes every comparison below, and an infinite temperature leaves no span to interpolate.
        if (std::isnan(point.speed)) {
            ventocore::log::error(TARGET, "Fan speed should be a finite number, found {}",
                                  display_f64(point.speed));
            return std::unexpected(FanConfigError::FanSpeedNotFinite{point.speed, i});
        }
        // Infinite speeds need no check of their own: negative infinity ends here and positive
        // infinity in the next test.
        if (point.speed < 0.0) {
            ventocore::log::error(TARGET, "Fan speed can't be below 0.0 found {}", display_f64(point.speed));
            return std::unexpected(FanConfigError::FanSpeedTooLow{point.speed, i});
        }
        if (point.speed > 100.0) {
            ventocore::log::error(TARGET, "Fan speed can't be above 100.0 found {}",
                                  display_f64(point.speed));
            return std::unexpected(FanConfigError::FanSpeedTooHigh{point.speed, i});
        }
        if (!std::isfinite(point.temp)) {
            ventocore::log::error(TARGET, "Fan temperature should be a finite number, found {}",
                                  display_f64(point.temp));
            return std::unexpected(FanConfigError::FanTempNotFinite{point.temp, i});
        }
        // The first point has no predecessor; without this, i - 1 would wrap around and index far
        // outside the span.
        if (i == 0) {
            continue;
        }
        const MatrixPoint& last = matrix[i - 1];
        // Only a drop is refused, so equal neighbours pass, both here and for temperatures. A flat
        // stretch or a sudden step in the curve is therefore allowed.
        if (last.speed > point.speed) {
            ventocore::log::error(TARGET,
                                  "Curve fan speeds should be monotonically increasing, found {} then {}",
                                  display_f64(last.speed), display_f64(point.speed));
            return std::unexpected(FanConfigError::UnsortedFanSpeed{point.speed, i, last.speed});
        }
        if (last.temp > point.temp) {
            ventocore::log::error(TARGET,
                                  "Curve fan temps should be monotonically increasing, found {} then {}",
                                  display_f64(last.temp), display_f64(point.temp));
            return std::unexpected(FanConfigError::UnsortedFanTemp{point.temp, i, last.temp});
        }
    }
    return {};
}

std::expected<Config, FanConfigError> load_fan_config(std::string_view path) {
    auto config = ventocore::read_or_create_config<Config>(std::filesystem::path(path));
    if (!config) {
        return config;
    }
    // Parsing leaves the path empty, and reload depends on it to find the file again.
    config->path_ = std::string(path);
    // from_toml does not check the curve, so this is where a parsed but unusable one is turned
    // into an error and the Config dropped.
    if (auto valid = validate_speed_matrix(config->speed_matrix_); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    return config;
}

FanHwMon FanHwMon::create(ventocore::HwMon hw_mon, const Config& config) {
    // The inputs have to be listed before hw_mon is moved into the result. The list is not
    // refreshed later, so indexes given to gpu_temp_at keep their meaning as long as temp_inputs
    // is left alone.
    auto inputs = ventocore::list_temp_inputs(hw_mon);
    return FanHwMon{std::move(inputs), std::move(hw_mon), std::nullopt, std::nullopt, config.temp_input()};
}

// Reads the file anew on each call. An empty result means only that the index is out of range; a
// failed read or parse still returns a TempReading, so the caller can tell which input failed.
std::optional<TempReading> FanHwMon::gpu_temp_at(std::size_t index) const {
    if (index >= temp_inputs.size()) {
        return std::nullopt;
    }
    const std::string& name = temp_inputs[index];
    auto text = ventocore::read_hw_mon_file(hw_mon, name);
    if (!text) {
        return TempReading{name, std::unexpected(TempReadError::File{std::move(text.error())})};
    }
    // The type is unsigned, so a reading below zero comes back as a Parse error. A file holding
    // 45500 gives 45.5 degrees.
    auto millidegrees = ventocore::parse_int<std::uint64_t>(*text);
    if (!millidegrees) {
        return TempReading{name, std::unexpected(TempReadError::Parse{millidegrees.error()})};
    }
    // The kernel reports millidegrees Celsius.
    return TempReading{name, static_cast<double>(*millidegrees) / 1000.0};
}

} // namespace ventocore_config
