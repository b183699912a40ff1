#include "internal.hpp"
#include "ventocore/fd.hpp"
#include "ventoscope_helper/service.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <optional>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace ventoscope_helper {

namespace {

using ventocore::IoError;
using ventocore::UniqueFd;

constexpr std::string_view CONFIG_DIR = "/etc/ventord";

// A name for the new file that no other writer picks.
std::string temp_name() {
    static std::uint64_t counter = 0;
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        random = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    }
    random ^= ++counter;
    return fmt::format(".ventoscope-helper-{:016x}.tmp", random);
}

// Removes the new file unless it was renamed over the target.
class TempFile {
  public:
    TempFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept_) {
            ::unlinkat(dir_, name_.c_str(), 0);
        }
    }
    [[nodiscard]] const std::string& name() const { return name_; }
    void keep() { kept_ = true; }

  private:
    int dir_;
    std::string name_;
    bool kept_ = false;
};

// Looks a path up below `dir` without following any symbolic link in any component, so that no link
// below /etc/ventord carries a save elsewhere; a link fails the lookup with ELOOP.
UniqueFd open_beneath(int dir, const char* path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the lookup.
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) {
            return UniqueFd{static_cast<int>(fd)};
        }
    }
}

// The directory that holds the target, and the target's name in it.
struct TargetDir {
    UniqueFd dir;
    std::string name;
};

// Opens the target's directory below /etc/ventord without following any link on the way.
std::expected<TargetDir, IoError> open_target_dir(const std::string& target) {
    // allowed_save_path resolved the target: it lies below /etc/ventord and holds no "." or "..".
    const std::string below = target.substr(CONFIG_DIR.size() + 1);
    const auto slash = below.rfind('/');
    const std::string dir_path = slash == std::string::npos ? std::string(".") : below.substr(0, slash);
    std::string name = slash == std::string::npos ? below : below.substr(slash + 1);

    UniqueFd config_dir{::open(std::string(CONFIG_DIR).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!config_dir.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    UniqueFd dir = open_beneath(config_dir.get(), dir_path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!dir.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    return TargetDir{std::move(dir), std::move(name)};
}

// The status of the file to replace. Only an existing regular file is replaced: a save creates
// nothing, so no client can fill the disk below /etc.
std::expected<struct stat, IoError> regular_file_status(const TargetDir& target) {
    const UniqueFd old_file = open_beneath(target.dir.get(), target.name.c_str(), O_PATH);
    struct stat old {};
    if (!old_file.valid() || ::fstat(old_file.get(), &old) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    if (!S_ISREG(old.st_mode)) {
        return std::unexpected(IoError::from_errno(S_ISDIR(old.st_mode) ? EISDIR : EINVAL));
    }
    return old;
}

// Creates the new file beside the target, under a name that no other file there has.
std::expected<void, IoError> create_temp(int dir, UniqueFd& file, std::optional<TempFile>& temp) {
    for (int attempt = 0; attempt < 100 && !temp; ++attempt) {
        std::string candidate = temp_name();
        file.reset(::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.valid()) {
            temp.emplace(dir, std::move(candidate));
        } else if (errno != EEXIST) {
            return std::unexpected(IoError::last_os_error());
        }
    }
    if (!temp) {
        return std::unexpected(IoError::from_errno(EEXIST));
    }
    return {};
}

// Gives the new file the old one's owner, group and permission bits, then the content, flushed.
std::expected<void, IoError> fill_like(int file, const struct stat& old, std::string_view content) {
    // The new file is the old one to everyone who may use it, never with its set-id or sticky bits (a
    // set-uid file planted here must not stay set-uid under new content).
    if (::fchown(file, old.st_uid, old.st_gid) != 0 || ::fchmod(file, old.st_mode & 0777) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    if (auto written = ventocore::write_all(file, content); !written) {
        return std::unexpected(written.error());
    }
    if (::fsync(file) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    return {};
}

} // namespace

// Writes the content to a new file beside the target, flushes it and renames it over the target, so
// that a reader (the daemon's reload) sees the old file or the new one, never a part.
std::expected<void, IoError> replace_file(const std::string& target, std::string_view content) {
    if (target.find('\0') != std::string::npos) {
        return std::unexpected(IoError::from_errno(EINVAL));
    }
    auto opened = open_target_dir(target);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    const int dir = opened->dir.get();
    const auto old = regular_file_status(*opened);
    if (!old) {
        return std::unexpected(old.error());
    }

    UniqueFd file;
    std::optional<TempFile> temp;
    if (auto created = create_temp(dir, file, temp); !created) {
        return created;
    }
    if (auto filled = fill_like(file.get(), *old, content); !filled) {
        return filled;
    }
    file.reset();
    if (::renameat(dir, temp->name().c_str(), dir, opened->name.c_str()) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    temp->keep();
    // The new content is in place; a failed directory flush only weakens durability, not the save.
    (void)::fsync(dir);
    return {};
}

std::optional<std::string> allowed_save_path(std::string_view path) {
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.size() < 3 || parts[0] != "etc" || parts[1] != "ventord") {
        return std::nullopt;
    }
    std::string resolved;
    for (const auto part : parts) {
        resolved += '/';
        resolved += part;
    }
    return resolved;
}

} // namespace ventoscope_helper
