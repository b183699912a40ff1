#include "ventocore/lock_file.hpp"

#include "ventocore/fd.hpp"
#include "ventocore/log.hpp"
#include "ventocore/text.hpp"
#include "ventocore/utils.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

namespace ventocore {
namespace {

constexpr std::string_view TARGET = "ventocore::lock_file";

VentocoreError pid_file_error(PidFileError error) {
    return VentocoreError::PidFile{error};
}

// The whole content, or nothing when reading fails or the bytes are not UTF-8.
std::optional<std::string> read_text(int fd) {
    auto content = read_to_end(fd);
    if (!content || !is_valid_utf8(*content)) {
        return std::nullopt;
    }
    return std::move(*content);
}

enum class Owner : std::uint8_t { Corrupt, Alive, Stale };

Owner inspect(int fd) {
    const auto content = read_text(fd);
    if (!content) {
        return Owner::Corrupt;
    }
    const auto pid = parse_int<std::int32_t>(trim(*content));
    // 0 and negative ids name process groups for kill(), never one owner.
    if (!pid || *pid <= 0) {
        return Owner::Corrupt;
    }
    // EPERM: the process exists but belongs to another user.
    if (::kill(*pid, 0) == 0 || errno == EPERM) {
        return Owner::Alive;
    }
    return Owner::Stale;
}

} // namespace

std::expected<PidLock, VentocoreError> PidLock::create(std::string_view dir, std::string_view name) {
    const std::filesystem::path directory = std::filesystem::path("/var") / "lib" / dir;
    if (auto made = create_dir_all(directory); !made) {
        return std::unexpected(IoFailure{std::move(made.error()), directory});
    }
    const std::filesystem::path file = directory / (std::string(name) + ".pid");
    return PidLock(file.string(), static_cast<std::uint32_t>(::getpid()));
}

std::expected<void, VentocoreError> PidLock::acquire() {
    if (state_ != State::New) {
        return std::unexpected(pid_file_error(PidFileError::InvalidState));
    }

    {
        const UniqueFd existing(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (existing.valid()) {
            const Owner owner = inspect(existing.get());
            if (owner != Owner::Alive) {
                if (owner == Owner::Corrupt) {
                    log::warn(TARGET, "Removing corrupted/invalid pid file at {}", path_);
                } else {
                    log::warn(TARGET, "Removing stale pid file at {}", path_);
                }
                // Gone already is fine: the exclusive creation below still decides.
                if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
                    return std::unexpected(pid_file_error(PidFileError::LockExists));
                }
            }
        }
    }

    UniqueFd created(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!created.valid()) {
        return std::unexpected(pid_file_error(PidFileError::LockExists));
    }
    if (!write_all(created.get(), std::to_string(pid_))) {
        // Don't leave a half-written file that names nobody.
        created.reset();
        ::unlink(path_.c_str());
        return std::unexpected(pid_file_error(PidFileError::LockExists));
    }
    state_ = State::Acquired;
    return {};
}

std::expected<void, VentocoreError> PidLock::release() {
    if (state_ != State::Acquired) {
        return std::unexpected(pid_file_error(PidFileError::InvalidState));
    }
    // A pid file that is already gone leaves nothing to release.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(pid_file_error(PidFileError::InvalidState));
    }
    state_ = State::Released;
    return {};
}

} // namespace ventocore
