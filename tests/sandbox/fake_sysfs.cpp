/*
 * Builds a directory tree under DRM that mimics the kernel's, and reads files and listings back.
 * The add functions create their directories first and fill them through write_file, which
 * replaces the whole content, so a test changes a reading by writing the same file again. After
 * reset_drm the paths returned earlier no longer exist and have to be added anew.
 */
#include "sandbox/fake_sysfs.hpp"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sandbox {

void reset_drm() {
    // DRM itself stays in place and must exist, or the iterator throws.
    for (const auto& entry : fs::directory_iterator(DRM)) {
        fs::remove_all(entry.path());
    }
}

void mkdirs(const fs::path& path) { fs::create_directories(path); }

void write_file(const fs::path& path, std::string_view content) {
    // Opening creates the file but not its parent directory, so mkdirs has to come first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    // An empty file sets the failbit of out here, yet str() still returns an empty text.
    out << in.rdbuf();
    return out.str();
}

fs::path add_card(std::uint32_t card, std::string_view vendor) {
    const fs::path device = DRM / ("card" + std::to_string(card)) / "device";
    mkdirs(device);
    write_file(device / "vendor", vendor);
    return device;
}

fs::path add_hwmon(std::uint32_t card, std::string_view name, std::string_view driver) {
    // Missing parents are created too, so this works without add_card, but the card then has no
    // vendor file.
    const fs::path dir = DRM / ("card" + std::to_string(card)) / "device" / "hwmon" / std::string(name);
    mkdirs(dir);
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

void add_render_node(std::uint32_t minor) { mkdirs(DRM / ("renderD" + std::to_string(minor)) / "device"); }

void add_version_file() { write_file(DRM / "version", "drm 1.1.0 20060810\n"); }

std::vector<std::string> list_dir(const fs::path& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    // A directory that cannot be opened looks the same to the caller as an empty one.
    if (dir == nullptr) {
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
