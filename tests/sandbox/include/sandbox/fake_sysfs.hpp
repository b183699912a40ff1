// Builds fake DRM cards under /sys/class/drm inside the sandbox.
#pragma once

#include <cstdint>
#include <filesystem>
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
fs::path add_hwmon(std::uint32_t card, std::string_view name = "hwmon0", std::string_view driver = "amdgpu\n");

// Entries of /sys/class/drm that are not cards.
void add_connector(std::uint32_t card, std::string_view connector); // card{N}-{connector}
void add_render_node(std::uint32_t minor);                          // renderD{minor}
void add_version_file();                                            // version

void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);
void mkdirs(const fs::path& path);

// Entry names in the order the directory lists them.
std::vector<std::string> list_dir(const fs::path& path);

} // namespace sandbox
