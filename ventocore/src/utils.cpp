/*
 * Finds hwmon directories of graphics cards under the DRM root and reads and writes the small
 * files in them. Paths are built as plain strings from a Card or HwMon, and the file helpers turn
 * an IoError into a FileError that carries the path. hw_mons lists the cards, opens one hwmon
 * entry for each and can filter by vendor and driver name. Separate helpers create the
 * configuration directory and do the linear interpolation. Results are not cached, so each call
 * goes back to the file system.
 */
#include "ventocore/utils.hpp"

#include "ventocore/fd.hpp"
#include "ventocore/log.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ventocore {
namespace {

constexpr std::string_view TARGET = "ventocore::utils";

// Owns an open directory stream.
class UniqueDir {
  public:
    // A failed opendir leaves dir_ null and the reason in errno, which the caller has to collect
    // before another call changes it.
    explicit UniqueDir(const std::filesystem::path& path) noexcept : dir_(::opendir(path.c_str())) {}
    // A copy would close the same stream twice.
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    ~UniqueDir() {
        if (dir_ != nullptr) {
            ::closedir(dir_);
        }
    }
    [[nodiscard]] bool valid() const noexcept { return dir_ != nullptr; }

    // The next entry name other than "." and "..", in the order the OS returns them; empty at the end
    // or when reading fails.
    [[nodiscard]] std::optional<std::string> next() {
        // dir_ must not be null here, so callers check valid() first.
        while (const dirent* entry = ::readdir(dir_)) {
            // Copied at once, because the next readdir may overwrite the entry.
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                return name;
            }
        }
        return std::nullopt;
    }

  private:
    DIR* dir_;
};

// Error values carry the path as UTF-8 text. A path that is not valid UTF-8 becomes an empty
// string, and the message then shows "".
std::string path_text(const std::filesystem::path& path) {
    const std::string& native = path.native();
    return is_valid_utf8(native) ? native : std::string();
}

// NotFound becomes FileNotFound whichever operation failed, and its IoError is dropped. Other
// errors go into Failure, which is FileError::Read or FileError::Write, together with the path.
template <class Failure> FileError file_error(const std::filesystem::path& path, IoError io) {
    if (io.kind() == ErrorKind::NotFound) {
        return FileError::FileNotFound{path_text(path)};
    }
    return Failure{std::move(io), path_text(path)};
}

std::expected<std::string, IoError> read_all(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    auto content = read_to_end(fd.get());
    // The bytes are checked only after a successful read, so a read error is passed on unchanged.
    // Callers can rely on the returned text being UTF-8.
    if (content && !is_valid_utf8(*content)) {
        return std::unexpected(
            IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return content;
}

std::expected<void, IoError> write_whole_file(const std::filesystem::path& path, std::string_view content) {
    // An existing file is emptied as soon as it is opened, before any content is written. For a
    // new file the mode 0666 is reduced by the umask.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    return write_all(fd.get(), content);
}

// sysfs values usually end in a newline, which would spoil comparisons such as the vendor check.
// The trimmed view is copied because content ends with this function.
std::expected<std::string, FileError> read_trimmed(const std::filesystem::path& path) {
    auto content = read_file_with_path(path);
    if (!content) {
        return std::unexpected(std::move(content.error()));
    }
    return std::string(trim(*content));
}

// Plain string joins: the daemon builds these paths for every attribute of every cycle, and
// std::filesystem's component splitting would cost a good part of a card step.
std::string card_device_text(Card card) {
    std::string text(DRM_ROOT);
    text += "/";
    text += display(card);
    text += "/device";
    return text;
}

std::string hw_mon_text(const HwMon& hw_mon) {
    return card_device_text(hw_mon.card) + "/hwmon/" + hw_mon.name;
}

// Takes dir by value so that its buffer can be extended and moved into the path.
std::filesystem::path joined(std::string dir, std::string_view file) {
    dir += '/';
    dir += file;
    return std::filesystem::path(std::move(dir));
}

} // namespace

std::string debug(const HwMon& hw_mon) {
    return "HwMon { name: " + debug(hw_mon.name) + ", card: " + debug(hw_mon.card) + " }";
}

std::filesystem::path card_device_dir(const HwMon& hw_mon) {
    return card_device_text(hw_mon.card);
}

std::filesystem::path hw_mon_dir(const HwMon& hw_mon) {
    return hw_mon_text(hw_mon);
}

std::expected<std::string, FileError> read_file_with_path(std::filesystem::path path) {
    auto content = read_all(path);
    if (!content) {
        // path is still intact here because read_all takes it by reference.
        return std::unexpected(file_error<FileError::Read>(path, std::move(content.error())));
    }
    return std::move(*content);
}

std::expected<void, FileError> write_file_with_path(std::filesystem::path path, std::string_view content) {
    auto written = write_whole_file(path, content);
    if (!written) {
        return std::unexpected(file_error<FileError::Write>(path, std::move(written.error())));
    }
    return {};
}

std::expected<std::string, FileError> read_hw_mon_file(const HwMon& hw_mon, std::string_view file) {
    return read_trimmed(joined(hw_mon_text(hw_mon), file));
}

std::expected<std::string, FileError> read_device_file(const HwMon& hw_mon, std::string_view file) {
    return read_trimmed(joined(card_device_text(hw_mon.card), file));
}

std::expected<void, FileError> write_hw_mon_file(const HwMon& hw_mon, std::string_view file,
                                                 std::uint64_t value) {
    return write_file_with_path(joined(hw_mon_text(hw_mon), file), std::to_string(value));
}

// The first entry starting with "hwmon" wins, in the order the OS returns them. A directory that
// cannot be opened gives IoFailure with its path, while one without a matching entry gives
// NoAmdHwMon.
std::expected<HwMon, VentocoreError> open_hw_mon(Card card) {
    const std::filesystem::path path = card_device_text(card) + "/hwmon";
    UniqueDir dir(path);
    if (!dir.valid()) {
        return std::unexpected(IoFailure{IoError::last_os_error(), path});
    }
    while (auto name = dir.next()) {
        if (is_valid_utf8(*name) && name->starts_with("hwmon")) {
            return HwMon{std::move(*name), card};
        }
    }
    return std::unexpected(VentocoreError::NoAmdHwMon{});
}

// Failing to open the DRM root is an error, but a card without a usable hwmon is skipped, so the
// list may be empty on success. The inner block closes the root stream before any card is opened.
std::expected<std::vector<HwMon>, IoError> hw_mons(bool filter) {
    std::vector<Card> cards;
    {
        // Braces matter here: with parentheses this line would declare a function.
        UniqueDir dir{std::filesystem::path(DRM_ROOT)};
        if (!dir.valid()) {
            return std::unexpected(IoError::last_os_error());
        }
        while (auto name = dir.next()) {
            if (!is_valid_utf8(*name)) {
                continue;
            }
            // Entries that do not parse as a card name are passed over.
            if (auto card = Card::from_str(*name)) {
                cards.push_back(*card);
            }
        }
    }

    std::vector<HwMon> result;
    for (const Card card : cards) {
        // Checked first so that the card text is not built when it would not be logged.
        if (log::enabled(log::Level::Info)) {
            log::info(TARGET, "opening hw mon for {}", debug(card));
        }
        auto hw_mon = open_hw_mon(card);
        if (!hw_mon) {
            continue;
        }
        if (filter && !accept_hw_mon(*hw_mon)) {
            continue;
        }
        result.push_back(std::move(*hw_mon));
    }
    return result;
}

// A directory that cannot be opened gives an empty list, the same as one without sensors. The
// names are not sorted.
std::vector<std::string> list_temp_inputs(const HwMon& hw_mon) {
    std::vector<std::string> inputs;
    UniqueDir dir(hw_mon_dir(hw_mon));
    if (!dir.valid()) {
        return inputs;
    }
    while (auto name = dir.next()) {
        if (is_valid_utf8(*name) && name->starts_with("temp") && name->ends_with("_input")) {
            inputs.push_back(std::move(*name));
        }
    }
    return inputs;
}

// A failed read counts as a mismatch, so the error does not reach the caller.
bool is_vendor_amd(const HwMon& hw_mon) {
    const auto vendor = read_device_file(hw_mon, "vendor");
    return vendor && *vendor == AMD_VENDOR_ID;
}

bool is_hw_mon_name_ok(const HwMon& hw_mon) {
    const auto name = read_hw_mon_file(hw_mon, "name");
    return name && *name == AMD_HWMON_NAME;
}

// The vendor is tested first, and the hwmon name is not read for a card that fails it.
bool accept_hw_mon(const HwMon& hw_mon) {
    // With info on, the logged value and the deciding value come from separate reads.
    if (log::enabled(log::Level::Info)) {
        log::info(TARGET, "is vendor ok? {}", is_vendor_amd(hw_mon));
    }
    if (!is_vendor_amd(hw_mon)) {
        return false;
    }
    if (log::enabled(log::Level::Info)) {
        log::info(TARGET, "is hwmon name ok? {}", is_hw_mon_name_ok(hw_mon));
    }
    return is_hw_mon_name_ok(hw_mon);
}

// Opening a directory for reading works on Linux, but reading from it fails with EISDIR. An error
// other than FileNotFound is therefore taken to mean that the path exists, and nothing is created.
std::expected<void, IoError> ensure_config_dir() {
    const auto read = read_file_with_path(std::filesystem::path(CONFIG_DIR));
    if (read || !read.error().is<FileError::FileNotFound>()) {
        return {};
    }
    return create_dir_all(std::filesystem::path(CONFIG_DIR));
}

std::expected<void, IoError> create_dir_all(const std::filesystem::path& path) {
    // Ends the recursion for relative paths, since the parent of "a" is the empty path.
    if (path.empty()) {
        return {};
    }
    // The mkdir error, unless the directory is there after all (made meanwhile, or "/").
    const auto make = [&]() -> std::expected<void, IoError> {
        if (::mkdir(path.c_str(), 0777) == 0) {
            return {};
        }
        // Saved before stat, which may overwrite errno.
        IoError error = IoError::last_os_error();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return {};
        }
        return std::unexpected(std::move(error));
    };
    auto made = make();
    // Only NotFound points to a missing parent. Comparing the path with its own parent stops
    // endless recursion at "/".
    if (made || made.error().kind() != ErrorKind::NotFound || path.parent_path() == path) {
        return made;
    }
    if (auto parent = create_dir_all(path.parent_path()); !parent) {
        return parent;
    }
    // Tries again now that the parent exists. With only /a present, /a/b/c fails first, the
    // recursive call makes /a/b, and this call makes c.
    return make();
}

} // namespace ventocore

// The curve and PWM values must come out the same on every target: round after each operation.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace ventocore {

double linear_map(double x, double a, double b, double c, double d) {
    const double slope = (d - c) / (b - a);
    const double scaled = (x - a) * slope;
    return scaled + c;
}

} // namespace ventocore
