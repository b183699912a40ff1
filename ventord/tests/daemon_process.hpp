// Running the built daemon inside the sandbox and watching it from outside.
#pragma once

#include "sandbox/fake_sysfs.hpp"
#include "sandbox/log_lines.hpp"
#include "sandbox/process.hpp"
#include "ventocore_config/fan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace daemon_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string VENTORD = VENTORD_PATH;
inline const fs::path CONFIG = "/etc/ventord/config.toml";
inline const fs::path PID_DIR = "/var/lib/ventord";

using sandbox::count;
using sandbox::eventually;
using sandbox::read_or_empty;

// Whether the log holds this line, whatever padding the level and target got.
inline bool has_log_line(std::string_view log, std::string_view level, std::string_view target,
                         std::string_view message) {
    const sandbox::LogLine wanted{std::string(level), std::string(target), std::string(message)};
    const auto lines = sandbox::parse_log_lines(log);
    return std::ranges::find(lines, wanted) != lines.end();
}

// Where the daemon's standard streams go instead of their own files.
struct Streams {
    // Standard output to this file, for example /dev/full.
    std::optional<fs::path> out = std::nullopt;
    // Standard error to this descriptor, for example the write end of a pipe.
    int err_fd = -1;
    // Standard error into the output file, in the order the lines are written.
    bool err_to_out = false;
};

// The daemon started with the given arguments (argv[0] is the program path unless `argv` says
// otherwise), its standard output and error in files unless `streams` says otherwise, killed when
// dropped.
class Daemon : public sandbox::Process {
  public:
    explicit Daemon(std::vector<std::string> args,
                    std::optional<std::vector<std::string>> argv = std::nullopt, const Streams& streams = {})
        : Process(command(std::move(args), std::move(argv)), options(streams)) {}

    // The exit status (128 + the signal when one ended it), or nothing when it still runs at the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = 10s) { return wait_for_exit(timeout); }

    // Waits until standard error holds `text` at least `times` times.
    bool wait_for_log(std::string_view text, std::size_t times = 1,
                      std::chrono::milliseconds timeout = 10s) const {
        return eventually([&] { return count(err(), text) >= times; }, timeout);
    }

  private:
    static std::vector<std::string> command(std::vector<std::string> args,
                                            std::optional<std::vector<std::string>> argv) {
        if (argv) {
            return std::move(*argv);
        }
        args.insert(args.begin(), VENTORD);
        return args;
    }
    static Options options(const Streams& streams) {
        static int serial = 0;
        const std::string base = "/tmp/ventord-" + std::to_string(serial++);
        return {.program = VENTORD,
                .env = {"VENTORIA_LOG"},
                .out = streams.out.value_or(base + ".out"),
                .err = base + ".err",
                .err_fd = streams.err_fd,
                .err_to_out = streams.err_to_out};
    }
};

// A card with the given driver and vendor whose hwmon limits make the PWM value twice the speed.
inline fs::path add_card(std::uint32_t card, std::string_view vendor = "0x1002\n",
                         std::string_view driver = "amdgpu\n") {
    sandbox::add_card(card, vendor);
    const fs::path hwmon = sandbox::add_hwmon(card, "hwmon" + std::to_string(card), driver);
    sandbox::write_file(hwmon / "pwm1_max", "200\n");
    return hwmon;
}

// A curve on which the speed equals the temperature: with add_card's limits the PWM value is twice
// the temperature.
inline void write_config(std::string_view extra = {}, std::string_view level = "Debug",
                         std::string_view curve = "[[0.0, 0.0], [100.0, 100.0]]") {
    sandbox::mkdirs(CONFIG.parent_path());
    std::string text(extra);
    text += "\nlog_level = \"" + std::string(level) + "\"\nspeed_matrix = " + std::string(curve) + "\n";
    sandbox::write_file(CONFIG, text);
}

} // namespace daemon_test
