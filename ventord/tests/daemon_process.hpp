// Running the built daemon inside the sandbox and watching it from outside.
#pragma once

#include "sandbox/fake_sysfs.hpp"
#include "sandbox/log_lines.hpp"
#include "ventocore_config/fan.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace daemon_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string VENTORD = VENTORD_PATH;
inline const fs::path CONFIG = "/etc/ventord/config.toml";
inline const fs::path PID_DIR = "/var/lib/ventord";

inline std::string read_or_empty(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return {};
    }
    return sandbox::read_file(path);
}

inline std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Whether the log holds this line, whatever padding the level and target got.
inline bool has_log_line(std::string_view log, std::string_view level, std::string_view target,
                         std::string_view message) {
    const sandbox::LogLine wanted{std::string(level), std::string(target), std::string(message)};
    const auto lines = sandbox::parse_log_lines(log);
    return std::ranges::find(lines, wanted) != lines.end();
}

// Polls until the condition holds or the time is up; returns the last answer.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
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

// The daemon started with the given arguments (argv[0] is the program path unless `argv0` says
// otherwise), its standard output and error in files unless `streams` says otherwise, killed when
// dropped.
class Daemon {
  public:
    explicit Daemon(std::vector<std::string> args,
                    std::optional<std::vector<std::string>> argv = std::nullopt,
                    const Streams& streams = {}) {
        static int serial = 0;
        const std::string base = "/tmp/ventord-" + std::to_string(serial++);
        out_path_ = streams.out.value_or(base + ".out");
        err_path_ = base + ".err";
        std::vector<std::string> full = argv ? *argv : std::vector<std::string>{VENTORD};
        if (!argv) {
            full.insert(full.end(), args.begin(), args.end());
        }
        std::vector<char*> pointers;
        for (auto& arg : full) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(streams.err_to_out ? out : streams.err_fd >= 0 ? streams.err_fd : err, STDERR_FILENO);
            ::unsetenv("VENTORIA_LOG");
            ::execve(VENTORD.c_str(), pointers.data(), environ);
            ::_exit(127);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] std::string out() const { return read_or_empty(out_path_); }
    [[nodiscard]] std::string err() const { return read_or_empty(err_path_); }

    void signal(int number) const { ::kill(pid_, number); }

    // The exit status (128 + the signal when one ended it), or nothing when it still runs at the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = 10s) {
        if (pid_ <= 0) {
            return status_;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
                return status_;
            }
            if (done < 0 && errno != EINTR) {
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    // Waits until standard error holds `text` at least `times` times.
    bool wait_for_log(std::string_view text, std::size_t times = 1,
                      std::chrono::milliseconds timeout = 10s) const {
        return eventually([&] { return count(err(), text) >= times; }, timeout);
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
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
