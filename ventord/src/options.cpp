#include "ventord/options.hpp"

#include "ventocore/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ventord {

namespace {

// The text with every byte that is not part of valid UTF-8 shown as U+FFFD, so that messages stay text.
std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = ventocore::decode_utf8(text, 0).length;
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out;
}

struct OptionDef {
    std::string_view short_name;
    std::string_view long_name;
    bool takes_value;
};

constexpr OptionDef HELP{"h", "help", false};
constexpr OptionDef VERSION_OPT{"v", "version", false};
constexpr OptionDef CONFIG{"c", "config", true};
constexpr OptionDef PID_FILE{"p", "pid-file", true};
constexpr OptionDef CARD{"c", "card", true};

constexpr std::array<OptionDef, 4> TOP_OPTIONS{HELP, VERSION_OPT, CONFIG, PID_FILE};
constexpr std::array<OptionDef, 1> HELP_ONLY{HELP};
constexpr std::array<OptionDef, 2> CHANGE_MODE_OPTIONS{HELP, CARD};

// One option as found: which one, how it was written (with its dashes) and its value.
struct Found {
    const OptionDef* def;
    std::string written;
    std::string_view value;
};

// Walks one level's arguments, handing options and free arguments to the level. A free-argument
// handler returns true to take over every argument after it.
class Walker {
  public:
    Walker(std::span<const std::string_view> args, std::span<const OptionDef> defs)
        : args_(args), defs_(defs) {}

    template <class OnOption, class OnFree>
    std::expected<void, ParseError> walk(OnOption on_option, OnFree on_free) {
        bool options_done = false;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            const std::string_view arg = args_[i];
            if (!options_done && arg == "--") {
                options_done = true;
            } else if (!options_done && arg.starts_with("--")) {
                auto found = long_option(arg.substr(2), i);
                if (!found) {
                    return std::unexpected(std::move(found.error()));
                }
                if (auto applied = on_option(*found); !applied) {
                    return applied;
                }
            } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
                if (auto done = short_options(arg.substr(1), i, on_option); !done) {
                    return done;
                }
            } else {
                auto taken = on_free(arg, args_.subspan(i + 1), options_done);
                if (!taken) {
                    return std::unexpected(std::move(taken.error()));
                }
                if (*taken) {
                    return {};
                }
            }
        }
        return {};
    }

  private:
    const OptionDef* find(std::string_view name, bool is_long) const {
        for (const auto& def : defs_) {
            if ((is_long ? def.long_name : def.short_name) == name) {
                return &def;
            }
        }
        return nullptr;
    }

    std::expected<Found, ParseError> long_option(std::string_view body, std::size_t& i) {
        const auto equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::string written = "--";
        written += lossy(name);
        const OptionDef* def = find(name, true);
        if (def == nullptr) {
            return std::unexpected(ParseError{"unrecognized option `" + written + "`"});
        }
        if (!def->takes_value) {
            if (equals != std::string_view::npos) {
                return std::unexpected(ParseError{"option `" + written + "` does not accept an argument"});
            }
            return Found{def, written, {}};
        }
        if (equals != std::string_view::npos) {
            return Found{def, written, body.substr(equals + 1)};
        }
        if (i + 1 >= args_.size()) {
            return std::unexpected(ParseError{"missing argument to option `" + written + "`"});
        }
        return Found{def, written, args_[++i]};
    }

    template <class OnOption>
    std::expected<void, ParseError> short_options(std::string_view group, std::size_t& i,
                                                  OnOption& on_option) {
        while (!group.empty()) {
            const std::size_t length = std::max<std::size_t>(ventocore::decode_utf8(group, 0).length, 1);
            const std::string_view letter = group.substr(0, length);
            group.remove_prefix(length);
            std::string written = "-";
            written += lossy(letter);
            const OptionDef* def = find(letter, false);
            if (def == nullptr) {
                return std::unexpected(ParseError{"unrecognized option `" + written + "`"});
            }
            Found found{def, written, {}};
            if (def->takes_value) {
                // The rest of the group is the value, or else the next argument.
                if (!group.empty()) {
                    found.value = group;
                } else if (i + 1 < args_.size()) {
                    found.value = args_[++i];
                } else {
                    return std::unexpected(ParseError{"missing argument to option `" + written + "`"});
                }
                group = {};
            }
            if (auto applied = on_option(found); !applied) {
                return applied;
            }
        }
        return {};
    }

    std::span<const std::string_view> args_;
    std::span<const OptionDef> defs_;
};

std::expected<void, ParseError> no_free_argument(std::string_view arg) {
    return std::unexpected(ParseError{"unexpected free argument `" + lossy(arg) + "`"});
}

// A command's own arguments, which take no free argument; once "--" was seen at top level every one
// of them is free, and so refused.
template <class OnOption>
std::expected<void, ParseError> walk_command(std::span<const std::string_view> args, bool options_done,
                                             std::span<const OptionDef> defs, OnOption on_option) {
    if (options_done && !args.empty()) {
        return no_free_argument(args.front());
    }
    return Walker(args, defs)
        .walk(on_option, [](std::string_view arg, auto, bool) -> std::expected<bool, ParseError> {
            return std::unexpected(no_free_argument(arg).error());
        });
}

std::expected<void, ParseError> parse_help_only(std::span<const std::string_view> args, bool options_done,
                                                bool& help) {
    return walk_command(args, options_done, HELP_ONLY, [&](const Found&) -> std::expected<void, ParseError> {
        help = true;
        return {};
    });
}

std::expected<void, ParseError> parse_change_mode(std::span<const std::string_view> args, bool options_done,
                                                  ChangeModeOpts& opts) {
    return walk_command(
        args, options_done, CHANGE_MODE_OPTIONS, [&](const Found& found) -> std::expected<void, ParseError> {
            if (found.def->long_name == HELP.long_name) {
                opts.help = true;
                return {};
            }
            auto card = ventocore::parse_int<std::uint32_t>(found.value);
            if (!card) {
                return std::unexpected(ParseError{"invalid argument to option `" + found.written +
                                                  "`: " + ventocore::display(card.error())});
            }
            opts.card = *card;
            return {};
        });
}

std::expected<DaemonCommand, ParseError>
parse_command(std::string_view name, std::span<const std::string_view> rest, bool options_done) {
    if (name == "service" || name == "available") {
        bool help = false;
        if (auto parsed = parse_help_only(rest, options_done, help); !parsed) {
            return std::unexpected(std::move(parsed.error()));
        }
        if (name == "service") {
            return DaemonCommand{DaemonCommand::Service{help}};
        }
        return DaemonCommand{DaemonCommand::Available{help}};
    }
    if (name == "set-automatic" || name == "set-manual") {
        ChangeModeOpts opts;
        if (auto parsed = parse_change_mode(rest, options_done, opts); !parsed) {
            return std::unexpected(std::move(parsed.error()));
        }
        if (name == "set-automatic") {
            return DaemonCommand{DaemonCommand::SetAutomatic{opts}};
        }
        return DaemonCommand{DaemonCommand::SetManual{opts}};
    }
    return std::unexpected(ParseError{"unrecognized command `" + lossy(name) + "`"});
}

std::string_view command_name(const DaemonCommand& command) {
    constexpr std::array<std::string_view, 4> names{"service", "set-automatic", "set-manual", "available"};
    return names[command.value.index()];
}

constexpr std::string_view TOP_USAGE =
    "Optional arguments:\n"
    "  -h, --help               Help message\n"
    "  -v, --version            Print version\n"
    "  -c, --config CONFIG      Config location\n"
    "  -p, --pid-file PID-FILE  Pid file name (exp. card1). This should not "
    "be path, only file name without extension\n"
    "\n"
    "Available commands:\n"
    "  service        Check AMD GPU temperature and change fan speed depends "
    "on configuration\n"
    "  set-automatic  Switch GPU to automatic fan speed control\n"
    "  set-manual     Switch GPU to manual fan speed control\n"
    "  available      Print available cards\n";

constexpr std::string_view HELP_ONLY_USAGE = "Optional arguments:\n"
                                             "  -h, --help  Help message\n";

constexpr std::string_view CHANGE_MODE_USAGE = "Optional arguments:\n"
                                               "  -h, --help       Print help message\n"
                                               "  -c, --card CARD  GPU Card number\n";

} // namespace

std::expected<DaemonOpts, ParseError> parse_args(std::span<const std::string_view> args) {
    DaemonOpts opts;
    auto walked = Walker(args, TOP_OPTIONS)
                      .walk(
                          [&](const Found& found) -> std::expected<void, ParseError> {
                              const std::string_view name = found.def->long_name;
                              if (name == HELP.long_name) {
                                  opts.help = true;
                              } else if (name == VERSION_OPT.long_name) {
                                  opts.version = true;
                              } else if (name == CONFIG.long_name) {
                                  opts.config = std::string(found.value);
                              } else {
                                  opts.pid_file = std::string(found.value);
                              }
                              return {};
                          },
                          [&](std::string_view arg, std::span<const std::string_view> rest,
                              bool options_done) -> std::expected<bool, ParseError> {
                              auto command = parse_command(arg, rest, options_done);
                              if (!command) {
                                  return std::unexpected(std::move(command.error()));
                              }
                              opts.command = std::move(*command);
                              return true;
                          });
    if (!walked) {
        return std::unexpected(std::move(walked.error()));
    }
    return opts;
}

bool wants_help(const DaemonOpts& opts) {
    if (opts.help) {
        return true;
    }
    if (!opts.command) {
        return false;
    }
    return std::visit(
        [](const auto& command) {
            if constexpr (requires { command.opts; }) {
                return command.opts.help;
            } else {
                return command.help;
            }
        },
        opts.command->value);
}

std::string usage(std::string_view program, const DaemonOpts& opts) {
    std::string text = "Usage: ";
    text += program;
    std::string_view list = TOP_USAGE;
    if (opts.command) {
        text += " ";
        text += command_name(*opts.command);
        const bool change_mode = std::holds_alternative<DaemonCommand::SetAutomatic>(opts.command->value) ||
                                 std::holds_alternative<DaemonCommand::SetManual>(opts.command->value);
        list = change_mode ? CHANGE_MODE_USAGE : HELP_ONLY_USAGE;
    }
    text += " [OPTIONS]\n\n";
    text += list;
    return text;
}

} // namespace ventord
