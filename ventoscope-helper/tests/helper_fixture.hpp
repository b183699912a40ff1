// What the helper tests share: its fixture, the real daemon beside it, and the requests they send.
#pragma once

#include "helper_process.hpp"
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/socket.hpp"
#include "ventocore/helper_cmd.hpp"
#include "ventocore/lock_file.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace helper_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ventocore::helper_cmd::Command;
using ventocore::helper_cmd::Pid;
using ventocore::helper_cmd::Response;

inline const std::string HELPER = VENTOSCOPE_HELPER_PATH;
inline const std::string VENTORD = VENTORD_PATH;
inline const fs::path DAEMON_DIR = "/var/lib/ventord";
inline const fs::path CONFIG = "/etc/ventord/config.toml";
inline const std::string REFUSED = R"(ConfigFileSaveFailed("Refusing to write outside /etc/ventord"))";

inline std::string request(const Command& command) {
    return ventocore::helper_cmd::encode(command) + "\n";
}

inline std::string save_request(std::string path, std::string content) {
    return request(Command::SaveFanConfig{std::move(path), std::move(content)});
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    auto names = sandbox::list_dir(dir);
    std::ranges::sort(names);
    return names;
}

inline void clear_state() {
    ::unlink(helper_test::SOCK.c_str());
    (void)::umount2("/etc/ventord", MNT_DETACH);
    // The pid file too: its stale warning would widen the log's target column.
    for (const char* dir : {"/etc/ventord", "/etc/victim", "/var/lib/ventord", "/var/lib/ventoscope"}) {
        fs::remove_all(dir);
    }
}

class Helper : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        // One sandbox serves every test of this binary: what an earlier test left must not count. Its
        // helper was killed and left its socket file behind.
        clear_state();
        helper_ = std::make_unique<Program>(std::vector<std::string>{HELPER}, "/var/lib/helper.stderr");
        ASSERT_TRUE(helper_test::wait_for_socket(5s)) << helper_->log();
    }

    // The log lines written while `body` ran.
    template <class F> std::string log_of(F&& body) {
        const auto before = helper_->log().size();
        body();
        return helper_->log().substr(before);
    }

    std::unique_ptr<Program> helper_;
};

// The real fan daemon, running `ventord service` on a fake card with its pid file in /var/lib/ventord.
class Daemon {
  public:
    Daemon() {
        sandbox::add_card(0);
        sandbox::add_hwmon(0);
        // Info level, so that the reload line is logged.
        sandbox::mkdirs("/etc/ventord");
        sandbox::write_file(CONFIG, "log_level = \"Info\"\nspeed_matrix = [[4.0, 4.0], [90.0, 100.0]]\n");
        ventord_ = std::make_unique<Program>(std::vector<std::string>{VENTORD, "service"},
                                             "/var/lib/ventord.stderr");
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (sandbox::read_or_empty(pid_file()) != std::to_string(ventord_->pid()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }

    [[nodiscard]] pid_t pid() const { return ventord_->pid(); }
    static std::string pid_file() { return (DAEMON_DIR / "ventord.pid").string(); }

    // Reloads seen, waiting up to `timeout` for the first one.
    std::size_t reloads(std::chrono::milliseconds timeout) {
        (void)ventord_->wait_for_log("Reloading config...", timeout);
        return count(ventord_->log(), "Reloading config...");
    }

    [[nodiscard]] std::string log() const { return ventord_->log(); }

  private:
    std::unique_ptr<Program> ventord_;
};

inline pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace helper_test
