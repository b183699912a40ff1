// Builds fake DRM cards under /sys/class/drm inside the sandbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

namespace fs = std::filesystem;

inline const fs::path DRM{"/sys/class/drm"};

// Empties /sys/class/drm.
void reset_drm();

// card{N}/device with a vendor file; returns the device directory.
fs::path add_card(std::uint32_t card, std::string_view vendor = "0x1002\n");

// card{N}/device/hwmon/{name}/ with a driver name file, pwm1 (0), pwm1_enable (2), pwm1_min (0),
// pwm1_max (255) and temp1_input (45000), each ending in a newline as the kernel writes them.
// Returns the hwmon directory.
fs::path add_hwmon(std::uint32_t card, std::string_view name = "hwmon0",
                   std::string_view driver = "amdgpu\n");

// Entries of /sys/class/drm that are not cards.
void add_connector(std::uint32_t card, std::string_view connector); // card{N}-{connector}
void add_render_node(std::uint32_t minor);                          // renderD{minor}
void add_version_file();                                            // version

void write_file(const fs::path& path, std::string_view content);

// Everything left to read from the descriptor, up to its end or a failed read.
std::string read_fd(int fd);
// The whole file, or nothing when it cannot be opened or is not a regular file.
std::optional<std::string> try_read_file(const fs::path& path);
// The whole file; throws when try_read_file gives nothing.
std::string read_file(const fs::path& path);
// The whole file, or an empty text when try_read_file gives nothing: for files a process may not have
// made yet.
inline std::string read_or_empty(const fs::path& path) {
    return try_read_file(path).value_or("");
}
void mkdirs(const fs::path& path);

// Entry names in the order the directory lists them.
std::vector<std::string> list_dir(const fs::path& path);

} // namespace sandbox
