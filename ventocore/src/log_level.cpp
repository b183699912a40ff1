/*
 * Converts a LogLevel to text and back, and to the matching log::Level. as_str and to_log_level
 * map each enumerator by a switch, while log_level_from_name and debug use the enumerator's
 * numeric value as an index into LOG_LEVEL_NAMES, so the order of that table and of the
 * enumerators must agree.
 */
#include "ventocore/log_level.hpp"

#include <cstddef>
#include <string>

namespace ventocore {

std::string_view as_str(LogLevel level) {
    switch (level) {
    case LogLevel::Off:
        return "OFF";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Warn:
        return "WARN";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Trace:
        return "TRACE";
    }
    return "OFF";
}

std::optional<LogLevel> log_level_from_name(std::string_view name) {
    // The comparison is exact and case-sensitive; a name that is not in the table gives nullopt.
    for (std::size_t i = 0; i < LOG_LEVEL_NAMES.size(); ++i) {
        if (LOG_LEVEL_NAMES[i] == name) {
            return static_cast<LogLevel>(i);
        }
    }
    return std::nullopt;
}

log::Level to_log_level(LogLevel level) {
    switch (level) {
    case LogLevel::Off:
        return log::Level::Off;
    case LogLevel::Error:
        return log::Level::Error;
    case LogLevel::Warn:
        return log::Level::Warn;
    case LogLevel::Info:
        return log::Level::Info;
    case LogLevel::Debug:
        return log::Level::Debug;
    case LogLevel::Trace:
        return log::Level::Trace;
    }
    return log::Level::Off;
}

std::string debug(LogLevel level) {
    const auto index = static_cast<std::size_t>(level);
    if (index < LOG_LEVEL_NAMES.size()) {
        return std::string(LOG_LEVEL_NAMES[index]);
    }
    // A value past the table, such as one made by a cast, is printed as its number.
    return std::to_string(index);
}

} // namespace ventocore
