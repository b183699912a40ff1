// Exclusive pid-file lock, /var/lib/{dir}/{name}.pid holding the owner's process id.
#pragma once

#include "ventocore/error.hpp"
#include "ventocore/fd.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ventocore {

// A pid file longer than this was not written by the lock.
inline constexpr std::size_t PID_FILE_MAX = 32;

// A pid file as its readers see it. The owner keeps a write lock on its open pid file for as long
// as it runs; the kernel drops that lock when the owner ends, whatever its pid names later.
struct PidFile {
    // Nothing when the content cannot be read or is longer than PID_FILE_MAX.
    std::optional<std::string> content;
    // Its owner still runs.
    bool held = false;
};

enum class PidFileFault : std::uint8_t { Missing, Unreadable, Corrupt };

// Opens `name` relative to the directory `dir` (or AT_FDCWD) without following a final symlink and
// without blocking. Anything but a regular file is Corrupt; nothing but the lock probe and a few
// dozen bytes are read.
[[nodiscard]] std::expected<PidFile, PidFileFault> read_pid_file(int dir, const char* name);

class PidLock {
  public:
    enum class State : std::uint8_t { New, Acquired, Released };

    // Creates /var/lib/{dir} when missing; touches no file.
    [[nodiscard]] static std::expected<PidLock, VentocoreError> create(std::string_view dir,
                                                                       std::string_view name);

    [[nodiscard]] std::expected<void, VentocoreError> acquire();
    [[nodiscard]] std::expected<void, VentocoreError> release();

    // Whether the pid file is held by a running owner other than this lock.
    [[nodiscard]] bool held_elsewhere() const;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::uint32_t pid() const { return pid_; }
    [[nodiscard]] State state() const { return state_; }

  private:
    PidLock(std::string path, std::string guard_path, std::string temp_path, std::uint32_t pid)
        : path_(std::move(path)), guard_path_(std::move(guard_path)), temp_path_(std::move(temp_path)),
          pid_(pid) {}

    [[nodiscard]] bool clear_unheld() const;
    [[nodiscard]] std::optional<UniqueFd> write_locked_temp() const;

    std::string path_;
    // Serialises the check, removal and creation of the directory's pid files between processes.
    std::string guard_path_;
    // The new pid file, complete before it gets its name.
    std::string temp_path_;
    std::uint32_t pid_;
    State state_ = State::New;
    // Open, and write-locked, while acquired.
    UniqueFd file_;
};

} // namespace ventocore
