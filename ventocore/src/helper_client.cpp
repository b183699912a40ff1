#include "ventocore/helper_client.hpp"

#include "ventocore/fd.hpp"
#include "ventocore/log.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ventocore::helper_cmd {

namespace {

constexpr std::string_view TARGET = "ventocore::helper_cmd";

using Clock = std::chrono::steady_clock;

VentocoreError gui_helper(GuiHelperError error) {
    return VentocoreError::GuiHelper{std::move(error)};
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds{0});
}

// Whether fd became ready for `events` before the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(remaining(deadline).count()));
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

std::expected<void, IoError> connect_until(int fd, const std::string& path, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::unexpected(IoError::from_errno(ENAMETOOLONG));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // A helper whose listen queue is full would hold connect; the send time-out bounds that wait.
    const auto left = remaining(deadline);
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(left.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((left.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return {};
        }
        if (errno == EINTR && Clock::now() < deadline) {
            continue;
        }
        // The send time-out ends a waiting connect with EAGAIN, which would read as "try again".
        const int code = (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
        return std::unexpected(IoError::from_errno(code));
    }
}

// False when the helper is gone, the write fails or the time is up; the caller reads the reply anyway.
bool send_until(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a helper that went away must not end the caller with SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) {
            continue;
        }
        return false;
    }
    return true;
}

// Anyone may bind the socket path while the helper is not running: only root, or this user (a
// sandbox that runs the helper as the same user), may answer.
std::expected<void, IoError> check_peer(int fd) {
    const auto uid = peer_uid(fd);
    if (!uid) {
        return std::unexpected(uid.error());
    }
    if (*uid != 0 && *uid != ::geteuid()) {
        return std::unexpected(IoError::from_errno(EACCES));
    }
    return {};
}

// Everything up to the end of the stream, a read error or the deadline, whichever comes first; the
// deadline is checked on every read, so a peer that keeps sending cannot hold the caller. Nothing
// when the reply grows past MAX_REPLY_BYTES.
std::optional<std::string> receive_until(int fd, Clock::time_point deadline) {
    std::string text;
    text.reserve(100);
    char buffer[4096];
    while (Clock::now() < deadline) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > MAX_REPLY_BYTES) {
                return std::nullopt;
            }
            continue;
        }
        if (n == 0) {
            return text;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN, deadline)) {
            continue;
        }
        return text;
    }
    return text;
}

} // namespace

std::expected<Response, VentocoreError> send_helper_command(Command command) {
    const auto deadline = Clock::now() + EXCHANGE_TIMEOUT;
    const std::string path = sock_file().string();

    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::unexpected(gui_helper(GuiHelperError::NoSockFile{}));
    }

    UniqueFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!socket.valid()) {
        return std::unexpected(gui_helper(GuiHelperError::UnableToConnect{IoError::last_os_error()}));
    }
    if (auto connected = connect_until(socket.get(), path, deadline); !connected) {
        return std::unexpected(gui_helper(GuiHelperError::UnableToConnect{connected.error()}));
    }
    if (auto trusted = check_peer(socket.get()); !trusted) {
        return std::unexpected(gui_helper(GuiHelperError::UnableToConnect{trusted.error()}));
    }

    std::string request = encode(command);
    request.push_back('\n');
    if (send_until(socket.get(), request, deadline)) {
        log::info(TARGET, "Command send");
    }

    auto reply = receive_until(socket.get(), deadline);
    socket.reset();
    if (!reply) {
        return std::unexpected(gui_helper(GuiHelperError::Serialize{notation::Error{
            notation::ErrorCode::Message{fmt::format("reply longer than {} bytes", MAX_REPLY_BYTES)},
            notation::Position{0, 0}}}));
    }
    if (!is_valid_utf8(*reply)) {
        reply->clear();
    }
    auto response = decode_response(*reply);
    if (!response) {
        return std::unexpected(gui_helper(GuiHelperError::Serialize{std::move(response.error())}));
    }
    return std::move(*response);
}

} // namespace ventocore::helper_cmd
