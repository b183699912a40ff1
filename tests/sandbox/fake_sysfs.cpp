/*
 * Writes small fake device trees under the DRM folder and offers the plain file helpers the other
 * sandbox code reads results with. The add functions create a folder first and then fill it
 * through write_file, which does not make parent folders itself. Reading goes through
 * try_read_file, with read_file turning its empty result into an exception.
 */
#include "sandbox/fake_sysfs.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sandbox {

void reset_drm() {
    for (const auto& entry : fs::directory_iterator(DRM)) {
        fs::remove_all(entry.path());
    }
}

void mkdirs(const fs::path& path) {
    fs::create_directories(path);
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Reads from the current offset, so a caller that has written through the same descriptor must
// seek back first, as StderrCapture::finish does.
std::string read_fd(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    // An interrupted read returns -1 and keeps the loop going; the max turns that into an append
    // of 0 bytes.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    return text;
}

std::optional<std::string> try_read_file(const fs::path& path) {
    // Not blocking on a FIFO's open; only a regular file has an end to read up to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // The check is made on the opened descriptor, not on the path, so the file examined is the one
    // read.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    std::string text = read_fd(fd);
    ::close(fd);
    return text;
}

std::string read_file(const fs::path& path) {
    auto text = try_read_file(path);
    if (!text) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // The value is moved explicitly because returning *text would copy the string out of the
    // optional.
    return std::move(*text);
}

fs::path add_card(std::uint32_t card, std::string_view vendor) {
    const fs::path device = DRM / ("card" + std::to_string(card)) / "device";
    mkdirs(device);
    write_file(device / "vendor", vendor);
    return device;
}

fs::path add_hwmon(std::uint32_t card, std::string_view name, std::string_view driver) {
    const fs::path dir = DRM / ("card" + std::to_string(card)) / "device" / "hwmon" / std::string(name);
    mkdirs(dir);
    // The driver text is written as given, so a caller passing its own must include the line end.
    write_file(dir / "name", driver);
    write_file(dir / "pwm1", "0\n");
    write_file(dir / "pwm1_enable", "2\n");
    write_file(dir / "pwm1_min", "0\n");
    write_file(dir / "pwm1_max", "255\n");
    write_file(dir / "temp1_input", "45000\n");
    return dir;
}

void add_connector(std::uint32_t card, std::string_view connector) {
    const fs::path dir = DRM / ("card" + std::to_string(card) + "-" + std::string(connector));
    mkdirs(dir);
    write_file(dir / "status", "disconnected\n");
}

void add_render_node(std::uint32_t minor) {
    mkdirs(DRM / ("renderD" + std::to_string(minor)) / "device");
}

void add_version_file() {
    write_file(DRM / "version", "drm 1.1.0 20060810\n");
}

std::vector<std::string> list_dir(const fs::path& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        // A folder that cannot be opened gives the same empty list as an empty one.
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

} // namespace sandbox
