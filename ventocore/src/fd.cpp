/*
 * Wraps raw descriptor calls: closing, reading to the end, writing a whole buffer and asking the
 * kernel for a socket peer's uid. Apart from a failed close, failures come back as an IoError, and
 * interrupted reads and writes are retried.
 */
#include "ventocore/fd.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ventocore {

void UniqueFd::reset(int fd) noexcept {
    // A negative fd_ means nothing is owned.
    if (fd_ >= 0) {
        // Don't retry close on EINTR: the descriptor is gone either way on Linux.
        ::close(fd_);
    }
    fd_ = fd;
}

std::expected<std::string, IoError> read_to_end(int fd) {
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes gathered so far are dropped with the error.
            return std::unexpected(IoError::last_os_error());
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError::last_os_error());
        }
        // Trying again after zero progress could loop forever, so it ends as an error.
        if (n == 0) {
            return std::unexpected(
                IoError::with_message(ErrorKind::WriteZero, "failed to write whole buffer"));
        }
        // write may take only part: after 3 of 10 bytes, the next pass offers the other 7.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<uid_t, IoError> peer_uid(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    return peer.uid;
}

} // namespace ventocore
