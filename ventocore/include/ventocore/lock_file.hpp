// Exclusive pid-file lock, /var/lib/{dir}/{name}.pid holding the owner's process id.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ventocore/error.hpp"

namespace ventocore {

// Keeps the path, process id and state of one pid-file lock. A new instance comes from create() in
// state New, before acquire() and release(). Destroying it does nothing to the file, so the holder
// must call release() itself.
class PidLock {
  public:
    enum class State : std::uint8_t { New, Acquired, Released };

    // Creates /var/lib/{dir} when missing; touches no file.
    [[nodiscard]] static std::expected<PidLock, VentocoreError> create(std::string_view dir,
                                                                       std::string_view name);

    [[nodiscard]] std::expected<void, VentocoreError> acquire();
    [[nodiscard]] std::expected<void, VentocoreError> release();

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::uint32_t pid() const { return pid_; }
    [[nodiscard]] State state() const { return state_; }

  private:
    // Private, so outside code has to go through create() and deal with its error.
    PidLock(std::string path, std::uint32_t pid) : path_(std::move(path)), pid_(pid) {}

    std::string path_;
    std::uint32_t pid_;
    State state_ = State::New;
};

} // namespace ventocore
