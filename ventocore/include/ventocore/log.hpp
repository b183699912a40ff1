// Levelled logger: per-target filter from VENTORIA_LOG, a global maximum level, lines on stderr.
#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>

namespace ventocore::log {

enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

inline constexpr const char* ENV_VAR = "VENTORIA_LOG";

// "ERROR", "warn", "Info", ... in any case; "OFF" included.
[[nodiscard]] std::optional<Level> parse_level(std::string_view name);
[[nodiscard]] std::string_view level_name(Level level);

// Sets VENTORIA_LOG to "DEBUG" when it is unset or not valid UTF-8, then installs the filter from it.
// Call once at program start, before any thread is started.
void init_default();

// Installs the filter from a directive text ("debug", "ventord=info,ventocore::utils=trace");
// the global maximum becomes the highest level any directive admits. Whether level names are
// coloured is decided here, by whether standard error is a terminal at this moment.
void init(std::string_view directives);

void set_max_level(Level level);
[[nodiscard]] Level max_level();

// Whether a record of this level could pass the global maximum.
[[nodiscard]] bool enabled(Level level);
// Whether a record of this level and target passes both the global maximum and the filter.
[[nodiscard]] bool enabled(Level level, std::string_view target);

// Writes one line if the record passes; one write per line, safe from several threads.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) {
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}

} // namespace ventocore::log
