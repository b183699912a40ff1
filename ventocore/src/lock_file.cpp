#include "ventocore/lock_file.hpp"

#include "ventocore/log.hpp"
#include "ventocore/text.hpp"
#include "ventocore/utils.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ventocore {
namespace {

constexpr std::string_view TARGET = "ventocore::lock_file";

VentocoreError lock_exists() {
    return VentocoreError::PidFile{PidFileError::LockExists};
}

VentocoreError invalid_state() {
    return VentocoreError::PidFile{PidFileError::InvalidState};
}

// An open-file-description lock over the whole file: it belongs to this open file, not to the
// process, and ends when the last descriptor of it closes.
struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

bool lock_for_writing(int fd, int command) {
    struct flock lock = whole_file(F_WRLCK);
    while (::fcntl(fd, command, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Only a write lock counts: anyone who may read the file can take a read lock on it.
std::optional<bool> write_locked(int fd) {
    struct flock lock = whole_file(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return std::nullopt;
    }
    return lock.l_type != F_UNLCK;
}

// Up to `limit` bytes of a regular file, or nothing when reading fails or more are there.
std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string content(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const std::size_t wanted = content.size() - filled;
        const ssize_t got = ::read(fd, content.data() + filled, wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
        // A regular file reads short only at its end: no second call to learn that.
        if (static_cast<std::size_t>(got) < wanted) {
            break;
        }
    }
    if (filled > limit) {
        return std::nullopt;
    }
    content.resize(filled);
    return content;
}

// The bits a file created with `mode` gets. The umask can only be read by setting it; the programs
// take their locks before they start any thread.
mode_t created_mode(mode_t mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool remove(const std::string& path) {
    // Gone already is fine: the creation still decides.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace

std::expected<PidFile, PidFileFault> read_pid_file(int dir, const char* name) {
    const UniqueFd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        switch (errno) {
        case ENOENT:
            return std::unexpected(PidFileFault::Missing);
        // A symlink, a socket, a device without its driver.
        case ELOOP:
        case ENXIO:
        case ENODEV:
            return std::unexpected(PidFileFault::Corrupt);
        default:
            return std::unexpected(PidFileFault::Unreadable);
        }
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return std::unexpected(PidFileFault::Unreadable);
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(PidFileFault::Corrupt);
    }
    const auto held = write_locked(file.get());
    if (!held) {
        return std::unexpected(PidFileFault::Unreadable);
    }
    return PidFile{read_at_most(file.get(), PID_FILE_MAX), *held};
}

std::expected<PidLock, VentocoreError> PidLock::create(std::string_view dir, std::string_view name) {
    const std::filesystem::path directory = std::filesystem::path("/var") / "lib" / dir;
    if (auto made = create_dir_all(directory); !made) {
        return std::unexpected(IoFailure{std::move(made.error()), directory});
    }
    const std::string file = std::string(name) + ".pid";
    // One guard for the whole directory: each lock name would otherwise leave a file of its own that
    // every listing of the daemons walks past.
    return PidLock((directory / file).string(), (directory / ".pid.lock").string(),
                   (directory / ("." + file + ".new")).string(), static_cast<std::uint32_t>(::getpid()));
}

// Removes a pid file whose owner no longer runs; false when a running owner holds it or it cannot
// be removed.
bool PidLock::clear_unheld() const {
    const auto file = read_pid_file(AT_FDCWD, path_.c_str());
    if (!file) {
        if (file.error() != PidFileFault::Corrupt) {
            // Missing, or not ours to judge: the creation decides.
            return true;
        }
    } else if (file->held) {
        return false;
    } else if (file->content) {
        const auto pid = parse_int<std::int32_t>(trim(*file->content));
        // 0 and negative ids name process groups, never one owner.
        if (pid && *pid > 0) {
            log::warn(TARGET, "Removing stale pid file at {}", path_);
            return remove(path_);
        }
    }
    log::warn(TARGET, "Removing corrupted/invalid pid file at {}", path_);
    return remove(path_);
}

// The new pid file under its temporary name, write-locked and holding the own pid.
std::optional<UniqueFd> PidLock::write_locked_temp() const {
    (void)::unlink(temp_path_.c_str());
    // Only the owner may open it until it is locked: another user's read lock in between would make
    // the write lock fail, and the start with it.
    UniqueFd file(::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return std::nullopt;
    }
    if (!lock_for_writing(file.get(), F_OFD_SETLK) || !write_all(file.get(), std::to_string(pid_)) ||
        ::fchmod(file.get(), created_mode(0666)) != 0) {
        (void)::unlink(temp_path_.c_str());
        return std::nullopt;
    }
    return file;
}

std::expected<void, VentocoreError> PidLock::acquire() {
    if (state_ != State::New) {
        return std::unexpected(invalid_state());
    }
    // Only the owner's user may open the guard, so nobody else can stall a start by locking it.
    const UniqueFd guard(
        ::open(guard_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!guard.valid() || !lock_for_writing(guard.get(), F_OFD_SETLKW)) {
        return std::unexpected(lock_exists());
    }
    if (!clear_unheld()) {
        return std::unexpected(lock_exists());
    }
    auto file = write_locked_temp();
    if (!file) {
        return std::unexpected(lock_exists());
    }
    // Readers only ever see the complete file, and link never replaces one that is there.
    const bool linked = ::link(temp_path_.c_str(), path_.c_str()) == 0;
    (void)::unlink(temp_path_.c_str());
    if (!linked) {
        return std::unexpected(lock_exists());
    }
    file_ = std::move(*file);
    state_ = State::Acquired;
    return {};
}

std::expected<void, VentocoreError> PidLock::release() {
    if (state_ != State::Acquired) {
        return std::unexpected(invalid_state());
    }
    struct stat own {};
    struct stat named {};
    if (::fstat(file_.get(), &own) != 0) {
        return std::unexpected(invalid_state());
    }
    // Only the file this lock made is removed; a vanished or replaced one is left as it is. Nobody
    // else removes it while it is locked, so it cannot change between the look and the removal.
    if (::lstat(path_.c_str(), &named) == 0) {
        if (same_file(own, named) && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(invalid_state());
        }
    } else if (errno != ENOENT) {
        return std::unexpected(invalid_state());
    }
    file_.reset();
    state_ = State::Released;
    return {};
}

bool PidLock::held_elsewhere() const {
    if (state_ == State::Acquired) {
        return false;
    }
    const auto file = read_pid_file(AT_FDCWD, path_.c_str());
    return file && file->held;
}

} // namespace ventocore
