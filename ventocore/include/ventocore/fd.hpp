// File descriptors: an owning handle and whole reads and writes.
#pragma once

#include "ventocore/text.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace ventocore {

// Owns a file descriptor; move-only, and closing never throws.
class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// Everything up to the end of the stream, retrying interrupted reads.
[[nodiscard]] std::expected<std::string, IoError> read_to_end(int fd);

// All bytes, retrying interrupted and short writes; a write of zero bytes is WriteZero.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// The user id of the process at the other end of a connected Unix socket, as the kernel recorded it.
[[nodiscard]] std::expected<uid_t, IoError> peer_uid(int fd);

} // namespace ventocore
