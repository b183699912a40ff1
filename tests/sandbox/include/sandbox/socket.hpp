// Unix stream sockets for the tests that stand in for a server or a client.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sandbox {

// A socket bound to the path, an earlier file there removed first; -1 with errno when it fails.
int bind_unix(const std::string& path);
// The same, listening with this backlog.
int listen_unix(const std::string& path, int backlog);
// A socket connected to the path, or -1.
int connect_unix(const std::string& path);

// Waits until the socket file carries this mode, as a server's socket does once it listens. The file
// of an earlier server has that mode too: remove it before the start, or name its inode.
bool wait_for_socket(const std::string& path, unsigned mode, std::chrono::milliseconds timeout,
                     ino_t earlier = 0);

// False once the peer has gone; never raises SIGPIPE.
bool send_all(int fd, std::string_view bytes);
// The bytes up to and with the first line feed, or up to the peer's end.
std::string read_line(int fd);
// Everything until the peer closes; nothing when it does not close within the time-out.
std::optional<std::string> receive_all(int fd, std::chrono::milliseconds timeout);

// One exchange: the bytes as given, optionally the end of the sending side, then the whole reply.
std::optional<std::string> round_trip(const std::string& path, std::string_view bytes,
                                      bool close_sending = false,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace sandbox
