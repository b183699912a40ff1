// The protocol between the GUI and the privileged helper: messages, their text form and the socket path.
#pragma once

#include "ventocore/notation.hpp"
#include "ventocore/one_of.hpp"
#include "ventocore/text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ventocore::helper_cmd {

using NotationError = notation::Error;

// A process id; on the wire the bare integer.
struct Pid {
    std::int32_t value = 0;
    bool operator==(const Pid&) const = default;
};

// Pid(1234)
[[nodiscard]] std::string debug(Pid pid);

struct CommandCases {
    struct ReloadConfig {
        Pid pid;
        bool operator==(const ReloadConfig&) const = default;
    };
    struct FanServices {
        bool operator==(const FanServices&) const = default;
    };
    struct SaveFanConfig {
        std::string path;
        std::string content;
        bool operator==(const SaveFanConfig&) const = default;
    };

    using Variant = std::variant<ReloadConfig, FanServices, SaveFanConfig>;
};
struct Command : OneOf<CommandCases> {
    using OneOf::OneOf;
};

// ReloadConfig { pid: Pid(12) }, FanServices, SaveFanConfig { path: "...", content: "..." }
[[nodiscard]] std::string debug(const Command& command);

struct ResponseCases {
    struct NoOp {
        bool operator==(const NoOp&) const = default;
    };
    struct Services {
        std::vector<Pid> pids;
        bool operator==(const Services&) const = default;
    };
    struct ConfigFileSaved {
        bool operator==(const ConfigFileSaved&) const = default;
    };
    struct ConfigFileSaveFailed {
        std::string text;
        bool operator==(const ConfigFileSaveFailed&) const = default;
    };

    using Variant = std::variant<NoOp, Services, ConfigFileSaved, ConfigFileSaveFailed>;
};
struct Response : OneOf<ResponseCases> {
    using OneOf::OneOf;
};

// NoOp, Services([Pid(12), Pid(34)]), ConfigFileSaved, ConfigFileSaveFailed("disk full")
[[nodiscard]] std::string debug(const Response& response);

// A text between double quotes with the wire escapes, except that a single quote stays as it is.
[[nodiscard]] std::string debug_quote(std::string_view text);

// /run/ventoscope-helper.sock
[[nodiscard]] std::filesystem::path sock_file();

// The compact wire text, without the line feed that ends a request.
[[nodiscard]] std::string encode(const Command& command);
[[nodiscard]] std::string encode(const Response& response);

[[nodiscard]] std::expected<Command, NotationError> decode_command(std::string_view text);
[[nodiscard]] std::expected<Response, NotationError> decode_response(std::string_view text);

// The client's failure in one exchange with the helper.
struct GuiHelperErrorCases {
    struct NoSockFile {
        bool operator==(const NoSockFile&) const = default;
    };
    struct UnableToConnect {
        IoError io;
        bool operator==(const UnableToConnect&) const = default;
    };
    struct Serialize {
        NotationError error;
        bool operator==(const Serialize&) const = default;
    };

    using Variant = std::variant<NoSockFile, UnableToConnect, Serialize>;
};
struct GuiHelperError : OneOf<GuiHelperErrorCases> {
    using OneOf::OneOf;
};

// NoSockFile, UnableToConnect(Os { ... }), Serialize(Error { ... })
[[nodiscard]] std::string debug(const GuiHelperError& error);

} // namespace ventocore::helper_cmd
