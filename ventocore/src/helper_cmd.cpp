/*
 * Turns helper commands and responses into notation text and back, and renders them and the
 * client's errors as debug text. Encoding visits the variant and appends its name and payload to
 * one string. Decoding runs a single Reader over the text: the variant name comes first, it
 * selects how the payload is read, and the end check comes last. The names written by the encoders
 * must stay equal to those the readers compare against, or the two ends stop understanding each
 * other.
 */
#include "ventocore/helper_cmd.hpp"

#include "ventocore/overloaded.hpp"

#include <array>
#include <fmt/format.h>
#include <optional>

namespace ventocore::helper_cmd {

namespace {

using notation::Reader;

// The names the readers accept, handed to unknown_variant when none of them matches. A new variant
// needs an entry here as well as a branch in its reader; the visitors below stop compiling until
// they handle it, but nothing forces these two.
constexpr std::array<std::string_view, 3> COMMAND_VARIANTS = {"ReloadConfig", "FanServices", "SaveFanConfig"};
constexpr std::array<std::string_view, 4> RESPONSE_VARIANTS = {"NoOp", "Services", "ConfigFileSaved",
                                                               "ConfigFileSaveFailed"};
constexpr std::array<std::string_view, 1> RELOAD_CONFIG_FIELDS = {"pid"};
// The order matters: read_command takes index 0 as the path and the other index as the content.
constexpr std::array<std::string_view, 2> SAVE_FAN_CONFIG_FIELDS = {"path", "content"};

// The variant's name, after the attributes that may stand before it.
std::expected<std::string_view, NotationError> variant_name(Reader& reader) {
    if (auto r = reader.begin(); !r) {
        return std::unexpected(r.error());
    }
    return reader.identifier();
}

// Hands the value on only when the reader accepts that the text ends here, so a readable value
// followed by unwanted text is still an error. Callers move the value in.
template <class T> std::expected<T, NotationError> finish(Reader& reader, T value) {
    if (auto r = reader.end(); !r) {
        return std::unexpected(r.error());
    }
    return value;
}

// Reads the name, then only the payload that belongs to it. The Reader is taken by reference, so
// its position carries over to finish in decode_command.
std::expected<Command, NotationError> read_command(Reader& reader) {
    auto name = variant_name(reader);
    if (!name) {
        return std::unexpected(name.error());
    }
    if (*name == "ReloadConfig") {
        Command::ReloadConfig reload{};
        // The callback stores into reload by reference while named_fields drives the reading;
        // reload is returned only after the whole call has succeeded.
        auto fields =
            reader.named_fields(RELOAD_CONFIG_FIELDS, [&](std::size_t) -> std::expected<void, NotationError> {
                auto pid = reader.i32();
                if (!pid) {
                    return std::unexpected(pid.error());
                }
                reload.pid = Pid{*pid};
                return {};
            });
        if (!fields) {
            return std::unexpected(fields.error());
        }
        return reload;
    }
    // There is no payload to read. Whatever follows the name is left for the end check in finish.
    if (*name == "FanServices") {
        return Command::FanServices{};
    }
    if (*name == "SaveFanConfig") {
        Command::SaveFanConfig save;
        auto fields = reader.named_fields(SAVE_FAN_CONFIG_FIELDS,
                                          [&](std::size_t field) -> std::expected<void, NotationError> {
                                              // Both fields are text, so one callback serves them
                                              // and the index picks the target.
                                              auto text = reader.text();
                                              if (!text) {
                                                  return std::unexpected(text.error());
                                              }
                                              (field == 0 ? save.path : save.content) = std::move(*text);
                                              return {};
                                          });
        if (!fields) {
            return std::unexpected(fields.error());
        }
        return save;
    }
    return std::unexpected(notation::unknown_variant(*name, COMMAND_VARIANTS));
}

// The counterpart of encode for responses: payloads are read in the same nesting that encode
// writes them.
std::expected<Response, NotationError> read_response(Reader& reader) {
    auto name = variant_name(reader);
    if (!name) {
        return std::unexpected(name.error());
    }
    if (*name == "NoOp") {
        return Response::NoOp{};
    }
    if (*name == "Services") {
        Response::Services services;
        // Two layers, matching the "([" and "])" that encode writes: single_payload takes the
        // outer one and list the inner one. The innermost callback reads one pid and appends it,
        // so pids keep the order of the text and duplicates stay.
        auto payload = reader.single_payload([&]() {
            return reader.list([&]() -> std::expected<void, NotationError> {
                auto pid = reader.i32();
                if (!pid) {
                    return std::unexpected(pid.error());
                }
                services.pids.push_back(Pid{*pid});
                return {};
            });
        });
        if (!payload) {
            return std::unexpected(payload.error());
        }
        return services;
    }
    if (*name == "ConfigFileSaved") {
        return Response::ConfigFileSaved{};
    }
    if (*name == "ConfigFileSaveFailed") {
        Response::ConfigFileSaveFailed failed;
        auto payload = reader.single_payload([&]() -> std::expected<void, NotationError> {
            auto text = reader.text();
            if (!text) {
                return std::unexpected(text.error());
            }
            // The text is moved out of the local result, which is not used again.
            failed.text = std::move(*text);
            return {};
        });
        if (!payload) {
            return std::unexpected(payload.error());
        }
        return failed;
    }
    return std::unexpected(notation::unknown_variant(*name, RESPONSE_VARIANTS));
}

} // namespace

std::string debug(Pid pid) {
    return fmt::format("Pid({})", pid.value);
}

// Debug text has its own layout, with spaces, braces and the Pid wrapper. It is not what encode
// writes and not meant for decode_command.
std::string debug(const Command& command) {
    return std::visit(Overloaded{
                          [](const Command::ReloadConfig& c) {
                              // Doubled braces are fmt's escape for single ones: pid 7 gives
                              // "ReloadConfig { pid: Pid(7) }".
                              return fmt::format("ReloadConfig {{ pid: {} }}", debug(c.pid));
                          },
                          [](const Command::FanServices&) { return std::string("FanServices"); },
                          [](const Command::SaveFanConfig& c) {
                              return fmt::format("SaveFanConfig {{ path: {}, content: {} }}",
                                                 debug_quote(c.path), debug_quote(c.content));
                          },
                      },
                      command.value);
}

std::string debug(const Response& response) {
    return std::visit(Overloaded{
                          [](const Response::NoOp&) { return std::string("NoOp"); },
                          [](const Response::Services& r) {
                              std::string out = "Services([";
                              // The separator goes before every item but the first: pids 12 and 40
                              // give "Services([Pid(12), Pid(40)])", and an empty list gives
                              // "Services([])".
                              for (std::size_t i = 0; i < r.pids.size(); ++i) {
                                  out += (i == 0 ? "" : ", ") + debug(r.pids[i]);
                              }
                              return out + "])";
                          },
                          [](const Response::ConfigFileSaved&) { return std::string("ConfigFileSaved"); },
                          [](const Response::ConfigFileSaveFailed& r) {
                              return "ConfigFileSaveFailed(" + debug_quote(r.text) + ")";
                          },
                      },
                      response.value);
}

std::string debug_quote(std::string_view text) {
    return notation::debug_quote(text);
}

// The client looks for this file before it connects. The path with its closing NUL must fit
// sun_path, or connect_until refuses it with ENAMETOOLONG.
std::filesystem::path sock_file() {
    // Only root makes names in /run, so no user can take the path before the helper binds it.
    return std::filesystem::path("/run") / "ventoscope-helper.sock";
}

// Adds no line end; send_helper_command appends the newline that closes the request.
std::string encode(const Command& command) {
    std::string out;
    std::visit(Overloaded{
                   [&](const Command::ReloadConfig& c) {
                       notation::write_identifier(out, "ReloadConfig");
                       out += '(';
                       notation::write_identifier(out, "pid");
                       out += ':';
                       // The bare number goes out, without the Pid wrapper of the debug text,
                       // because read_command expects an i32 directly after the field name.
                       notation::write_i32(out, c.pid.value);
                       out += ')';
                   },
                   [&](const Command::FanServices&) { notation::write_identifier(out, "FanServices"); },
                   [&](const Command::SaveFanConfig& c) {
                       notation::write_identifier(out, "SaveFanConfig");
                       out += '(';
                       notation::write_identifier(out, "path");
                       out += ':';
                       // Path and content go through write_text instead of being appended raw,
                       // since read_command takes them back with reader.text().
                       notation::write_text(out, c.path);
                       out += ',';
                       notation::write_identifier(out, "content");
                       out += ':';
                       notation::write_text(out, c.content);
                       out += ')';
                   },
               },
               command.value);
    return out;
}

std::string encode(const Response& response) {
    std::string out;
    std::visit(
        Overloaded{
            [&](const Response::NoOp&) { notation::write_identifier(out, "NoOp"); },
            [&](const Response::Services& r) {
                notation::write_identifier(out, "Services");
                out += "([";
                // Commas stand only between items, so an empty list is written as "Services([])".
                for (std::size_t i = 0; i < r.pids.size(); ++i) {
                    if (i != 0) {
                        out += ',';
                    }
                    notation::write_i32(out, r.pids[i].value);
                }
                out += "])";
            },
            [&](const Response::ConfigFileSaved&) { notation::write_identifier(out, "ConfigFileSaved"); },
            [&](const Response::ConfigFileSaveFailed& r) {
                notation::write_identifier(out, "ConfigFileSaveFailed");
                out += '(';
                notation::write_text(out, r.text);
                out += ')';
            },
        },
        response.value);
    return out;
}

// Succeeds only when both steps do: a command is read, then finish checks the rest of the text
// with the same reader.
std::expected<Command, NotationError> decode_command(std::string_view text) {
    Reader reader(text);
    auto command = read_command(reader);
    if (!command) {
        return command;
    }
    return finish(reader, std::move(*command));
}

// The client passes an empty string here when the helper sent nothing before the deadline or sent
// invalid UTF-8, so empty input is an ordinary case.
std::expected<Response, NotationError> decode_response(std::string_view text) {
    Reader reader(text);
    auto response = read_response(reader);
    if (!response) {
        return response;
    }
    return finish(reader, std::move(*response));
}

// The debug call for e.io is found through the namespace of IoError, since the overloads declared
// in helper_cmd hide the outer ones from plain lookup.
std::string debug(const GuiHelperError& error) {
    return std::visit(
        Overloaded{
            [](const GuiHelperError::NoSockFile&) { return std::string("NoSockFile"); },
            [](const GuiHelperError::UnableToConnect& e) { return "UnableToConnect(" + debug(e.io) + ")"; },
            [](const GuiHelperError::Serialize& e) { return "Serialize(" + notation::debug(e.error) + ")"; },
        },
        error.value);
}

} // namespace ventocore::helper_cmd
