#include "ventocore/lock_file.hpp"

#include "ventocore/log.hpp"
#include "ventocore/text.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace ventocore {
namespace {

constexpr std::string_view TARGET = "ventocore::lock_file";

// Owns a file descriptor; closing is best effort.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) {
            // Don't retry close on EINTR: the descriptor is gone either way on Linux.
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

VentocoreError pid_file_error(PidFileError error) {
    return VentocoreError::PidFile{error};
}

// The whole content, or nothing when reading fails or the bytes are not UTF-8.
std::optional<std::string> read_text(int fd) {
    std::string content;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(content)) {
        return std::nullopt;
    }
    return content;
}

bool write_text(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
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
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        return std::unexpected(IoFailure{IoError::from_errno(ec.value()), directory});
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
    if (!write_text(created.get(), std::to_string(pid_))) {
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
