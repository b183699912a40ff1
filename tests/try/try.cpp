// Starts the fan helper, the fan daemon and the GUI in the test sandbox against one fake AMD card whose
// temperature swings between about 35 and 85 degrees, on the caller's display. Closing the window stops
// the other two. The helper's and the daemon's logs go to the folder given as the only argument.
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "ventocore/helper_cmd.hpp"
#include "ventocore_config/fan.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path CONFIG = "/etc/ventord/config.toml";
const fs::path SOCKET = ventocore::helper_cmd::sock_file();

std::atomic<int> stop_signal{0};

void on_stop(int signal) {
    stop_signal = signal;
}

// A program started with its standard error on `log` (all its streams inherited when negative).
std::unique_ptr<sandbox::Process> start(std::vector<std::string> argv, int log) {
    return std::make_unique<sandbox::Process>(
        std::move(argv), sandbox::Process::Options{.err_fd = log, .inherit_streams = log < 0});
}

// Opened before the sandbox hides the folder, when it lies below /tmp, /var/lib or /run.
int open_log(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    return fd;
}

// An Xauthority file below /tmp vanishes with the sandbox's fresh /tmp: its bytes are carried over.
std::optional<std::string> xauthority_below_tmp() {
    const char* path = std::getenv("XAUTHORITY");
    if (path == nullptr || !std::string_view(path).starts_with("/tmp/") || !fs::is_regular_file(path)) {
        return std::nullopt;
    }
    return sandbox::read_file(path);
}

// The default curve; the daemon logs at Info, so that a reload shows in its log.
void write_config() {
    if (fs::exists(CONFIG)) {
        return;
    }
    const auto defaults = ventocore_config::Config::default_config();
    const ventocore_config::Config config(CONFIG.string(), defaults.temp_input(), ventocore::LogLevel::Info,
                                          defaults.cards(),
                                          {defaults.speed_matrix().begin(), defaults.speed_matrix().end()});
    const auto text = ventocore_config::Config::to_toml(config);
    if (!text) {
        throw std::runtime_error("cannot write the configuration: " +
                                 ventocore_config::display(text.error()));
    }
    sandbox::mkdirs(CONFIG.parent_path());
    sandbox::write_file(CONFIG, *text);
}

int run(const fs::path& logs) {
    const int helper_log = open_log(logs / "ventoscope-helper.log");
    const int daemon_log = open_log(logs / "ventord.log");
    const auto xauthority = xauthority_below_tmp();
    std::string reason;
    if (!sandbox::enter(reason)) {
        std::fprintf(stderr, "Cannot enter the sandbox: %s\n", reason.c_str());
        return 1;
    }
    if (xauthority) {
        sandbox::write_file(std::getenv("XAUTHORITY"), *xauthority);
    }

    sandbox::add_card(0);
    const fs::path hwmon = sandbox::add_hwmon(0);
    sandbox::add_connector(0, "DP-1");
    write_config();

    struct sigaction action {};
    action.sa_handler = on_stop;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const auto helper = start({VENTOSCOPE_HELPER_PATH}, helper_log);
    for (int i = 0; i < 100 && !fs::exists(SOCKET) && helper->running(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    if (!fs::exists(SOCKET)) {
        std::fprintf(stderr, "The helper did not start; see %s\n", (logs / "ventoscope-helper.log").c_str());
        (void)helper->stop(5s);
        return 1;
    }
    const auto daemon = start({VENTORD_PATH, "service"}, daemon_log);
    const auto gui = start({VENTOSCOPED_PATH}, -1);

    int status = 1;
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        if (!gui->running()) {
            status = gui->wait();
            break;
        }
        if (stop_signal != 0) {
            (void)gui->stop(5s);
            status = 128 + stop_signal;
            break;
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double celsius = 60.0 + 25.0 * std::sin(t * 2.0 * M_PI / 40.0) + 1.5 * std::sin(t * 1.7);
        sandbox::write_file(hwmon / "temp1_input", std::to_string(std::lround(celsius * 1000.0)) + "\n");
        std::this_thread::sleep_for(250ms);
    }
    (void)daemon->stop(5s);
    (void)helper->stop(5s);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        fs::create_directories(argv[1]);
        return run(fs::absolute(argv[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
