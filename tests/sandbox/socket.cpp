/*
 * Opens, connects and drives Unix stream sockets for tests playing either side. The opening
 * functions build on each other, with listen_unix adding a backlog to what bind_unix returns, and
 * round_trip chains connecting, sending and receiving into one exchange. Descriptors handed back
 * belong to the caller; on failure they are closed here.
 */
#include "sandbox/socket.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sandbox {
namespace {

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never copied into, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

} // namespace

int bind_unix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so it is saved for callers such as FakeHelper that report it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int listen_unix(const std::string& path, int backlog) {
    const int fd = bind_unix(path);
    // When binding failed, fd is -1 and passes straight through with bind_unix's errno.
    if (fd >= 0 && ::listen(fd, backlog) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int connect_unix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool wait_for_socket(const std::string& path, unsigned mode, std::chrono::milliseconds timeout,
                     ino_t earlier) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat st {};
        // The inode test tells a new server's socket from a leftover one with the same mode; the
        // default of 0 rules nothing out in practice.
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 07777) == mode &&
            st.st_ino != earlier) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // send may take only part: if 4 of 10 bytes went out, the next round sends the remaining
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    // Reading one byte at a time leaves everything after the line feed in the socket for the next
    // reader.
    while (::read(fd, &c, 1) == 1) {
        line.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    return line;
}

std::optional<std::string> receive_all(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    char buffer[4096];
    for (;;) {
        // The time left is worked out afresh each round, so a peer trickling bytes cannot extend
        // the total wait. Less than a millisecond rounds down to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A receive error ends the reply just as the peer's close does, returning what has
        // arrived; only a time-out or failed poll gives nothing.
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> round_trip(const std::string& path, std::string_view bytes, bool close_sending,
                                      std::chrono::milliseconds timeout) {
    const int fd = connect_unix(path);
    if (fd < 0) {
        return std::nullopt;
    }
    // The reply is read even when sending failed: the server may drop a request part-way.
    if (send_all(fd, bytes) && close_sending) {
        ::shutdown(fd, SHUT_WR);
    }
    // The time-out starts here, so connecting and sending are not counted in it.
    auto reply = receive_all(fd, timeout);
    ::close(fd);
    return reply;
}

} // namespace sandbox
