// The daemon's command line: its options, its commands and their usage texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ventord {

struct ChangeModeOpts {
    bool help = false;
    std::optional<std::uint32_t> card;
    bool operator==(const ChangeModeOpts&) const = default;
};

struct DaemonCommand {
    struct Service {
        bool help = false;
        bool operator==(const Service&) const = default;
    };
    struct SetAutomatic {
        ChangeModeOpts opts;
        bool operator==(const SetAutomatic&) const = default;
    };
    struct SetManual {
        ChangeModeOpts opts;
        bool operator==(const SetManual&) const = default;
    };
    struct Available {
        bool help = false;
        bool operator==(const Available&) const = default;
    };

    using Variant = std::variant<Service, SetAutomatic, SetManual, Available>;
    Variant value;
    bool operator==(const DaemonCommand&) const = default;
};

struct DaemonOpts {
    bool help = false;
    bool version = false;
    std::optional<std::string> config;
    std::optional<std::string> pid_file;
    std::optional<DaemonCommand> command;
    bool operator==(const DaemonOpts&) const = default;
};

// What follows "{program}: " on standard error.
struct ParseError {
    std::string message;
    bool operator==(const ParseError&) const = default;
};

// The arguments after the program path. Top-level options come first; the first free argument names
// the command, which takes over every argument after it.
[[nodiscard]] std::expected<DaemonOpts, ParseError> parse_args(std::span<const std::string_view> args);

// Whether help was asked for, at top level or by the command.
[[nodiscard]] bool wants_help(const DaemonOpts& opts);

// The usage text of the level that was asked for: the command's when one was given.
[[nodiscard]] std::string usage(std::string_view program, const DaemonOpts& opts);

} // namespace ventord
