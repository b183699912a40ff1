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

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ventord {

using ventocore_config::Config;

namespace {

constexpr std::string_view TARGET = "ventord";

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

// The two named signals are the ones service::run waits for; another number would still give a
// printable text.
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

// The configuration the options name, logged, with the log level it sets; nothing once its failure
// is logged.
std::optional<Config> load_config(const DaemonOpts& opts) {
    const std::string path = opts.config.value_or(std::string(ventocore_config::DEFAULT_CONFIG_PATH));
    auto loaded = ventocore_config::load_fan_config(path);
    if (!loaded) {
        ventocore::log::error(TARGET, "{}", display(Error(Error::Config{std::move(loaded.error())})));
        return std::nullopt;
    }
    if (ventocore::log::enabled(ventocore::log::Level::Info, TARGET)) {
        ventocore::log::info(TARGET, "{}", ventocore_config::debug(*loaded));
    }
    ventocore::log::set_max_level(ventocore::to_log_level(loaded->log_level()));
    return std::move(*loaded);
}

// Runs the command given, or the fan loop without one; returns the exit status.
int dispatch(const DaemonOpts& opts, Config config) {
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

} // namespace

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

    auto loaded = load_config(opts);
    if (!loaded) {
        return 1;
    }
    Config config = std::move(*loaded);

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

    return dispatch(opts, std::move(config));
}

} // namespace ventord
