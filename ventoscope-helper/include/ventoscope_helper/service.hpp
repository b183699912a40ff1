// The privileged helper: serves the GUI's requests on the helper socket, one request at a time.
#pragma once

#include "ventocore/error.hpp"
#include "ventocore/fd.hpp"
#include "ventocore/helper_cmd.hpp"
#include "ventocore/one_of.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ventoscope_helper {

using ventocore::helper_cmd::Command;
using ventocore::helper_cmd::Pid;
using ventocore::helper_cmd::Response;

// Why start-up or the end of the service failed.
struct ErrorCases {
    // Binding or listening on the socket failed, or serving it did.
    struct Io {
        ventocore::IoFailure failure;
        bool operator==(const Io&) const = default;
    };
    // Creating, taking or giving back the pid-file lock failed.
    struct Lock {
        ventocore::VentocoreError error;
        bool operator==(const Lock&) const = default;
    };

    using Variant = std::variant<Io, Lock>;
};
struct Error : ventocore::OneOf<ErrorCases> {
    using OneOf::OneOf;
};

// Lock(PidFile(LockExists)), Io(File system error for "/run/ventoscope-helper.sock". Os { ... })
[[nodiscard]] std::string debug(const Error& error);

inline constexpr int LISTEN_BACKLOG = 128;
// Set-group-id and sticky bits, owner r-x, group rw-, others rwx: connecting needs write permission,
// and every user may connect.
inline constexpr unsigned SOCKET_MODE = 03567;
inline constexpr std::string_view DAEMON_PID_DIR = "/var/lib/ventord";

// Each connection's bounds before its line feed, counted from its accept.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{5};
inline constexpr std::size_t MAX_REQUEST_BYTES = 1024 * 1024;
// Open connections one user, and all users together, may hold; a further one is closed at once. All
// together stay well below the usual limit of 1024 descriptors.
inline constexpr std::size_t MAX_CONNECTIONS_PER_UID = 16;
inline constexpr std::size_t MAX_OPEN_CONNECTIONS = 256;
// Descriptors kept back while connections are read, for the listing and the save a request runs.
inline constexpr std::size_t RESERVED_FDS = 8;

// One accepted connection; destroying it closes the connection.
class Service {
  public:
    explicit Service(ventocore::UniqueFd stream) : stream_(std::move(stream)) {}

    [[nodiscard]] int fd() const { return stream_.get(); }

    // Writes the encoded reply with no terminator; failures go to the log.
    void write_response(const Response& response);

    void shutdown();

  private:
    ventocore::UniqueFd stream_;
};

// What reading a request line gave.
struct Request {
    // The bytes before the first line feed, the end of the stream or a read error.
    struct Line {
        std::string text;
    };
    // A byte of 0x80 or above came before the line feed; the debug text of the decoding failure.
    struct NotAscii {
        std::string error;
    };
    struct TimedOut {};
    struct TooLong {};

    std::variant<Line, NotAscii, TimedOut, TooLong> value;
};

// Collects one request line from the bytes of a connection as they arrive.
class RequestReader {
  public:
    // Takes the next bytes; the request once it is decided, nothing while more may follow.
    [[nodiscard]] std::optional<Request> feed(std::string_view bytes);
    // The end of the stream or a read error: what came so far is the request.
    [[nodiscard]] Request finish();

  private:
    std::string line_;
};

// The pids of the live fan daemons listed in /var/lib/ventord, in listing order.
[[nodiscard]] std::vector<Pid> read_fan_services();

// The path a save may write, lexically resolved, or nothing when it does not lie below /etc/ventord.
[[nodiscard]] std::optional<std::string> allowed_save_path(std::string_view path);

// Replaces the file at an allowed path atomically; anything else is refused.
[[nodiscard]] Response save_fan_config(std::string_view path, std::string_view content);

// Logs, handles and answers one request that was read from the service's connection, then closes it.
void serve(Service service, Request request);

// Start-up and the service loop; the loop ends only when polling or accepting fails beyond a passing
// shortage, and then the lock is given back and that failure returned.
[[nodiscard]] std::expected<void, Error> main();

} // namespace ventoscope_helper
