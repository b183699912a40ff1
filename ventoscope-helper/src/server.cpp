#include "internal.hpp"
#include "ventocore/fd.hpp"
#include "ventocore/log.hpp"
#include "ventocore/text.hpp"
#include "ventoscope_helper/service.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace ventoscope_helper {

namespace {

namespace log = ventocore::log;
using ventocore::IoError;
using ventocore::UniqueFd;

// How long the listener rests after the descriptor table or memory ran out, so that the loop does not
// spin on a connection it cannot take.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

// A connection whose request is still being read.
struct Connection {
    Service service;
    uid_t uid;
    Clock::time_point deadline;
    RequestReader reader;
    // The request once it is decided, waiting for its turn.
    std::optional<Request> request;
};

// Reads what the connection holds now; the request once it is decided.
std::optional<Request> read_available(Connection& connection) {
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::recv(connection.service.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            if (auto request = connection.reader.feed({buffer.data(), static_cast<std::size_t>(n)})) {
                return request;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return std::nullopt;
        }
        return connection.reader.finish();
    }
}

// Descriptors held back for a request's own work, so that clients who fill the descriptor table
// cannot make a listing come back empty or a save fail.
class FdReserve {
  public:
    void fill() {
        while (held_.size() < RESERVED_FDS) {
            UniqueFd fd{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
            if (!fd.valid()) {
                return;
            }
            held_.push_back(std::move(fd));
        }
    }
    void release() { held_.clear(); }

  private:
    std::vector<UniqueFd> held_;
};

// Descriptors the helper holds besides its connections and the reserve (standard streams, the
// listener, the pid lock), with room to spare.
constexpr std::size_t OWN_FDS = 16;

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool accept_may_pass(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
        return true;
    default:
        return false;
    }
}

// Reads from every open connection at once, so that no client holds up another, and handles one
// complete request per round: the one whose user was served longest ago, so that a user with many
// requests waiting delays another user's by one request at most.
class Server {
  public:
    explicit Server(int listener) : listener_(listener), fd_limit_(descriptor_limit()) { reserve_.fill(); }

    // Runs until polling or accepting fails for a reason that does not pass.
    IoError run() {
        std::vector<pollfd> polled;
        for (;;) {
            const bool listening = Clock::now() >= listener_rest_;
            polled.assign(1, pollfd{listener_, static_cast<short>(listening ? POLLIN : 0), 0});
            for (const Connection& connection : open_) {
                polled.push_back(pollfd{connection.service.fd(), POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), poll_timeout()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return IoError::last_os_error();
            }

            for (std::size_t i = 0; i < open_.size(); ++i) {
                advance(open_[i], polled[i + 1].revents != 0);
            }
            if (listening && (polled[0].revents & POLLIN) != 0) {
                if (auto failed = accept_waiting()) {
                    return *failed;
                }
            }
            if (serve_next()) {
                // A descriptor came free: a connection that could not be taken may be now.
                listener_rest_ = {};
                std::erase_if(last_served_, [&](const auto& entry) {
                    return std::ranges::none_of(open_,
                                                [&](const Connection& c) { return c.uid == entry.first; });
                });
            }
        }
    }

  private:
    // Takes the connections waiting now, so that another user's is not queued behind the ones a busy
    // user keeps making; the failure that ends the loop, if any.
    std::optional<IoError> accept_waiting() {
        for (int taken = 0; taken < LISTEN_BACKLOG; ++taken) {
            const int stream = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (stream < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    return std::nullopt;
                }
                if (!accept_may_pass(error)) {
                    return IoError::from_errno(error);
                }
                if (!accept_failing_) {
                    log::warn(TARGET, "Failed to accept a connection. {}",
                              ventocore::debug(IoError::from_errno(error)));
                    accept_failing_ = true;
                }
                if (error != ECONNABORTED && error != EINTR) {
                    listener_rest_ = Clock::now() + ACCEPT_PAUSE;
                }
                return std::nullopt;
            }
            accept_failing_ = false;
            // The request often came with the connection; reading it now saves a round of poll.
            if (Connection* added = admit(UniqueFd{stream})) {
                advance(*added, true);
            }
        }
        return std::nullopt;
    }

    // Opens a slot for a new connection unless all users together, or its own user, hold the most
    // they may.
    Connection* admit(UniqueFd stream) {
        if (open_.size() >= MAX_OPEN_CONNECTIONS) {
            log::warn(TARGET, "Dropping client: {} connections already open", MAX_OPEN_CONNECTIONS);
            return nullptr;
        }
        const auto uid = ventocore::peer_uid(stream.get());
        if (!uid) {
            log::warn(TARGET, "Dropping client: no peer credentials. {}", ventocore::debug(uid.error()));
            return nullptr;
        }
        const auto held = std::ranges::count_if(open_, [&](const Connection& c) { return c.uid == *uid; });
        if (static_cast<std::size_t>(held) >= MAX_CONNECTIONS_PER_UID) {
            log::warn(TARGET, "Dropping client: uid {} already holds {} connections", *uid,
                      MAX_CONNECTIONS_PER_UID);
            return nullptr;
        }
        log::info(TARGET, "Reading stream...");
        return &open_.emplace_back(
            Connection{Service{std::move(stream)}, *uid, Clock::now() + REQUEST_TIMEOUT, {}, {}});
    }

    // Takes what the connection sent; its request is decided once it is complete or its time is up.
    static void advance(Connection& connection, bool readable) {
        if (connection.request) {
            return;
        }
        if (readable) {
            connection.request = read_available(connection);
        }
        if (!connection.request && Clock::now() >= connection.deadline) {
            connection.request = Request{Request::TimedOut{}};
        }
    }

    // Handles one decided request, of the user served longest ago (in order of arrival among equals),
    // and closes its connection; whether there was one.
    bool serve_next() {
        auto next = open_.end();
        std::uint64_t next_served = 0;
        for (auto connection = open_.begin(); connection != open_.end(); ++connection) {
            if (!connection->request) {
                continue;
            }
            const auto found = last_served_.find(connection->uid);
            const std::uint64_t served = found == last_served_.end() ? 0 : found->second;
            if (next == open_.end() || served < next_served) {
                next = connection;
                next_served = served;
            }
        }
        if (next == open_.end()) {
            return false;
        }
        last_served_[next->uid] = ++served_;
        // Handing the reserve back and taking it again costs two system calls a descriptor: only
        // worth it when the table may be full.
        const bool tight = accept_failing_ || open_.size() + RESERVED_FDS + OWN_FDS >= fd_limit_;
        if (tight) {
            reserve_.release();
        }
        serve(std::move(next->service), std::move(*next->request));
        if (tight) {
            reserve_.fill();
        }
        open_.erase(next);
        return true;
    }

    int poll_timeout() const {
        if (std::ranges::any_of(open_, [](const Connection& c) { return c.request.has_value(); })) {
            return 0;
        }
        std::optional<Clock::time_point> next;
        if (!open_.empty()) {
            next = std::ranges::min_element(open_, {}, &Connection::deadline)->deadline;
        }
        if (listener_rest_ > Clock::now()) {
            next = std::min(next.value_or(listener_rest_), listener_rest_);
        }
        if (!next) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        return static_cast<int>(std::max(left, std::chrono::milliseconds{0}).count());
    }

    int listener_;
    std::vector<Connection> open_;
    // When each user with open connections was last served, counted in requests.
    std::unordered_map<uid_t, std::uint64_t> last_served_;
    std::uint64_t served_ = 0;
    FdReserve reserve_;
    std::size_t fd_limit_;
    // Until when the listener is left alone after a failed accept.
    Clock::time_point listener_rest_{};
    // Whether the last accept failed; the failure is logged once until one succeeds again.
    bool accept_failing_ = false;
};

} // namespace

IoError run_server(int listener) {
    return Server(listener).run();
}

} // namespace ventoscope_helper
