#include "internal.hpp"
#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"
#include "ventocore/text.hpp"
#include "ventoscope_helper/service.hpp"

#include <cstdint>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ventoscope_helper {

namespace {

namespace log = ventocore::log;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The part of a file name after its last dot; none without a dot or when the only dot leads.
std::optional<std::string> extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return std::string(name.substr(dot + 1));
}

// The pid a running daemon's file names: only while its lock is held, so that a daemon that died
// without removing its file is not listed.
std::optional<std::int32_t> listed_pid(int dir, const char* name) {
    const auto file = ventocore::read_pid_file(dir, name);
    if (!file || !file->held || !file->content) {
        return std::nullopt;
    }
    // Untrimmed: a pid file that ends in a line feed is not one the lock wrote.
    auto pid = ventocore::parse_int<std::int32_t>(*file->content);
    if (!pid) {
        return std::nullopt;
    }
    return *pid;
}

} // namespace

std::vector<Pid> read_fan_services() {
    const std::string dir_path(DAEMON_PID_DIR);
    std::unique_ptr<DIR, CloseDir> dir{::opendir(dir_path.c_str())};
    if (!dir) {
        log::warn(TARGET, "Directory /var/lib/ventord not found");
        return {};
    }
    std::vector<Pid> pids;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const auto ext = extension(name);
        log::info(TARGET, "Extension is {}", ventocore::debug(ext));
        if (ext != "pid") {
            continue;
        }
        const std::string path = dir_path + "/" + std::string(name);
        log::info(TARGET, "Found entry Ok(DirEntry({}))", ventocore::quote(path));
        if (const auto pid = listed_pid(::dirfd(dir.get()), entry->d_name)) {
            pids.push_back(Pid{*pid});
        }
    }
    return pids;
}

} // namespace ventoscope_helper
