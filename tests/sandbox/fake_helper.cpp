/*
 * Runs a scripted server on a Unix socket for tests. The two convenience constructors delegate
 * down to the Serve one, which opens the listener and starts the thread running the accept loop.
 * Recorded requests are the only state the serving thread and the test both touch after start-up,
 * so the mutex guards them.
 */
#include "sandbox/fake_helper.hpp"

#include "sandbox/socket.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace sandbox {

FakeHelper::FakeHelper(Serve serve) {
    listener_ = listen_unix(ventocore::helper_cmd::sock_file().string(), 16);
    if (listener_ < 0) {
        ADD_FAILURE() << "fake helper: " << std::strerror(errno);
        return;
    }
    thread_ = std::thread([this, serve = std::move(serve)] { run(serve); });
}

FakeHelper::FakeHelper(Reply reply)
    : FakeHelper(Serve([this, reply = std::move(reply)](int fd) {
          const std::string request = read_line(fd);
          {
              std::lock_guard lock(mutex_);
              requests_.push_back(request);
          }
          (void)send_all(fd, reply(request));
      })) {}

FakeHelper::FakeHelper(const ventocore::helper_cmd::Response& response)
    : FakeHelper(
          Reply([text = ventocore::helper_cmd::encode(response)](const std::string&) { return text; })) {}

FakeHelper::~FakeHelper() {
    if (listener_ < 0) {
        return;
    }
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown makes a blocked accept4 fail, which ends run(). The descriptor is closed only
    // after the join, so the loop never accepts on a number reused for something else.
    thread_.join();
    ::close(listener_);
    ::unlink(ventocore::helper_cmd::sock_file().c_str());
}

std::vector<std::string> FakeHelper::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHelper::run(const Serve& serve) {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        serve(fd);
        ::close(fd);
    }
}

} // namespace sandbox
