// Hwmon discovery, attribute files and small helpers.
#pragma once

#include "ventocore/card.hpp"
#include "ventocore/error.hpp"
#include "ventocore/text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ventocore {

inline constexpr std::string_view DRM_ROOT = "/sys/class/drm";
inline constexpr std::string_view CONFIG_DIR = "/etc/ventord";
inline constexpr std::string_view AMD_VENDOR_ID = "0x1002";
// What the kernel's AMD GPU driver writes into the hwmon name file.
inline constexpr std::string_view AMD_HWMON_NAME = "amdgpu";

// One card's hwmon directory, /sys/class/drm/card{N}/device/hwmon/{name}.
struct HwMon {
    std::string name;
    Card card;
    bool operator==(const HwMon&) const = default;
};

[[nodiscard]] std::string debug(const HwMon& hw_mon);

[[nodiscard]] std::filesystem::path card_device_dir(const HwMon& hw_mon);
[[nodiscard]] std::filesystem::path hw_mon_dir(const HwMon& hw_mon);

[[nodiscard]] std::expected<std::string, FileError> read_file_with_path(std::filesystem::path path);
[[nodiscard]] std::expected<void, FileError> write_file_with_path(std::filesystem::path path,
                                                                  std::string_view content);

// Read trimmed of white space at both ends.
[[nodiscard]] std::expected<std::string, FileError> read_hw_mon_file(const HwMon& hw_mon,
                                                                     std::string_view file);
[[nodiscard]] std::expected<std::string, FileError> read_device_file(const HwMon& hw_mon,
                                                                     std::string_view file);
// Writes the decimal text of the value, without a newline.
[[nodiscard]] std::expected<void, FileError> write_hw_mon_file(const HwMon& hw_mon, std::string_view file,
                                                               std::uint64_t value);

[[nodiscard]] std::expected<HwMon, VentocoreError> open_hw_mon(Card card);
[[nodiscard]] std::expected<std::vector<HwMon>, IoError> hw_mons(bool filter);
[[nodiscard]] std::vector<std::string> list_temp_inputs(const HwMon& hw_mon);

[[nodiscard]] bool is_vendor_amd(const HwMon& hw_mon);
[[nodiscard]] bool is_hw_mon_name_ok(const HwMon& hw_mon);
[[nodiscard]] bool accept_hw_mon(const HwMon& hw_mon);

// Maps x from a..b onto c..d, without clamping.
[[nodiscard]] double linear_map(double x, double a, double b, double c, double d);

// Creates the directory and its missing parents (0777 less the umask); an existing directory is
// fine. A failure is the system's own error (EEXIST for a file in the way, not a made-up ENOTDIR).
[[nodiscard]] std::expected<void, IoError> create_dir_all(const std::filesystem::path& path);

// Creates /etc/ventord when reading it says it does not exist.
[[nodiscard]] std::expected<void, IoError> ensure_config_dir();

} // namespace ventocore
