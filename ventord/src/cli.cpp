#include "ventord/cli.hpp"

#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"
#include "ventocore/log_level.hpp"
#include "ventocore/text.hpp"
#include "ventocore/utils.hpp"
#include "ventocore_config/fan.hpp"
#include "ventord/change_mode.hpp"
#include "ventord/fan.hpp"
#include "ventord/output.hpp"
#include "ventord/panic_handler.hpp"
#include "ventord/service.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

namespace ventord {

using ventocore_config::Config;

namespace {

constexpr std::string_view TARGET = "ventord";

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

// A command's own arguments; once "--" was seen at top level every one of them is free.
std::expected<void, ParseError> parse_help_only(std::span<const std::string_view> args, bool options_done,
                                                bool& help) {
    if (options_done && !args.empty()) {
        return no_free_argument(args.front());
    }
    return Walker(args, HELP_ONLY)
        .walk(
            [&](const Found&) -> std::expected<void, ParseError> {
                help = true;
                return {};
            },
            [](std::string_view arg, auto, bool) -> std::expected<bool, ParseError> {
                return std::unexpected(no_free_argument(arg).error());
            });
}

std::expected<void, ParseError> parse_change_mode(std::span<const std::string_view> args, bool options_done,
                                                  ChangeModeOpts& opts) {
    if (options_done && !args.empty()) {
        return no_free_argument(args.front());
    }
    return Walker(args, CHANGE_MODE_OPTIONS)
        .walk(
            [&](const Found& found) -> std::expected<void, ParseError> {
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
            },
            [](std::string_view arg, auto, bool) -> std::expected<bool, ParseError> {
                return std::unexpected(no_free_argument(arg).error());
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

// Usage and version: nothing to restore when they cannot be printed.
int print_or_fail(std::string_view text) {
    if (auto printed = print_out(text); !printed) {
        ventocore::log::error(TARGET, "{}", display(printed.error()));
        return 1;
    }
    return 0;
}

// Prints the usage or the command-line error; returns the exit status when the process ends here.
std::optional<int> parse_or_exit(std::string_view program, std::span<const std::string_view> args,
                                 DaemonOpts& opts) {
    auto parsed = parse_args(args);
    if (!parsed) {
        std::string line(program);
        line += ": " + parsed.error().message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 2;
    }
    if (wants_help(*parsed)) {
        return print_or_fail(usage(program, *parsed));
    }
    opts = std::move(*parsed);
    return std::nullopt;
}

std::string_view signal_name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "a signal";
    }
}

int report(const Error& error) {
    ventocore::log::error(TARGET, "{}", display(error));
    return 1;
}

// Every failed command leaves the cards to the driver before the process ends. The status is 1
// either way, and each card the restore could not hand back has its own error line.
int fail(const Error& error) {
    (void)panic_handler::restore_automatic_mode();
    return report(error);
}

// The stop line tells whether every card is back under automatic control, and so does the status.
int stopped(int signal, const std::expected<void, panic_handler::RestoreError>& restored) {
    if (!restored) {
        ventocore::log::error(TARGET, "Stopped by {}, {}", signal_name(signal),
                              panic_handler::display(restored.error()));
        return 1;
    }
    ventocore::log::info(TARGET, "Stopped by {}, automatic fan control restored", signal_name(signal));
    return 0;
}

int run_service(const DaemonOpts& opts, Config config) {
    auto lock = ventocore::PidLock::create(PID_DIR, opts.pid_file.value_or(std::string(DEFAULT_PID_FILE)));
    if (!lock) {
        return fail(Error::Ventocore{std::move(lock.error())});
    }
    if (auto acquired = lock->acquire(); !acquired) {
        Error error = Error::Ventocore{std::move(acquired.error())};
        // The cards belong to the daemon that runs: handing them back would pull them from under it.
        return lock->held_elsewhere() ? report(error) : fail(error);
    }
    auto result = service::run(std::move(config));
    if (!result) {
        auto released = lock->release();
        return fail(released ? std::move(result.error())
                             : Error(Error::Ventocore{std::move(released.error())}));
    }
    const auto restored = panic_handler::restore_automatic_mode();
    if (auto released = lock->release(); !released) {
        return report(Error::Ventocore{std::move(released.error())});
    }
    return stopped(result->signal, restored);
}

int run_loop(Config config) {
    auto result = service::run(std::move(config));
    if (!result) {
        return fail(result.error());
    }
    return stopped(result->signal, panic_handler::restore_automatic_mode());
}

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

int main(int argc, char** argv) {
    // A process may be started without even a program path; it is then taken as run without arguments.
    const std::string program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "ventord";
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }

    // A log or output pipe whose reader went away must not kill the daemon with its cards in manual
    // mode: the write fails with EPIPE instead, and is dropped or reported.
    std::signal(SIGPIPE, SIG_IGN);
    ventocore::log::init_default();

    if (auto dir = ventocore::ensure_config_dir(); !dir) {
        ventocore::log::error(TARGET, "{}", display(Error(Error::Io{std::move(dir.error())})));
        return 1;
    }

    DaemonOpts opts;
    if (auto status = parse_or_exit(program, args, opts)) {
        return *status;
    }

    const std::string path = opts.config.value_or(std::string(ventocore_config::DEFAULT_CONFIG_PATH));
    auto loaded = ventocore_config::load_fan_config(path);
    if (!loaded) {
        ventocore::log::error(TARGET, "{}", display(Error(Error::Config{std::move(loaded.error())})));
        return 1;
    }
    Config config = std::move(*loaded);
    if (ventocore::log::enabled(ventocore::log::Level::Info, TARGET)) {
        ventocore::log::info(TARGET, "{}", ventocore_config::debug(config));
    }
    ventocore::log::set_max_level(ventocore::to_log_level(config.log_level()));

    // Parsed again: the same command line gives the same options, and this is the parse acted on.
    if (auto status = parse_or_exit(program, args, opts)) {
        return *status;
    }

    if (opts.version) {
        return print_or_fail("ventord " + std::string(VERSION) + "\n");
    }

    if (config.cards()) {
        ventocore::log::warn(TARGET, "cards config field is no longer supported");
    }

    if (!opts.command) {
        return run_loop(std::move(config));
    }
    return std::visit(
        [&](const auto& command) -> int {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, DaemonCommand::Service>) {
                return run_service(opts, std::move(config));
            } else if constexpr (std::is_same_v<C, DaemonCommand::Available>) {
                auto listed = change_mode::available();
                return listed ? 0 : fail(listed.error());
            } else {
                constexpr bool automatic = std::is_same_v<C, DaemonCommand::SetAutomatic>;
                auto changed = change_mode::run(command.opts.card, automatic, std::move(config));
                return changed ? 0 : fail(changed.error());
            }
        },
        opts.command->value);
}

} // namespace ventord
