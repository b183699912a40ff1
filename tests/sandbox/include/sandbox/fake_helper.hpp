// A stand-in helper on the helper's real socket path.
#pragma once

#include "ventocore/helper_cmd.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sandbox {

// Serves the helper socket on a thread of its own, one connection after another, until it is destroyed;
// the socket file goes with it.
class FakeHelper {
  public:
    // Serves one connection on its descriptor, which is closed afterwards.
    using Serve = std::function<void(int fd)>;
    // The answer to a request line (line end included).
    using Reply = std::function<std::string(const std::string& request)>;

    explicit FakeHelper(Serve serve);
    // Reads the request line, records it and writes `reply` of it.
    explicit FakeHelper(Reply reply);
    // Always answers with the wire text of `response`.
    explicit FakeHelper(const ventocore::helper_cmd::Response& response);

    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;
    // Stops accepting and waits for the connection being served.
    ~FakeHelper();

    // The request lines of every connection so far, when it answers with a Reply.
    [[nodiscard]] std::vector<std::string> requests() const;

  private:
    void run(const Serve& serve);

    int listener_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// The request line a client sends for `command`.
inline std::string request_line(const ventocore::helper_cmd::Command& command) {
    return ventocore::helper_cmd::encode(command) + "\n";
}

} // namespace sandbox
