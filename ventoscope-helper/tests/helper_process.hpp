// Starting the helper and talking to it over its socket.
#pragma once

#include "sandbox/process.hpp"
#include "sandbox/socket.hpp"
#include "ventocore/helper_cmd.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace helper_test {

inline const std::string SOCK = ventocore::helper_cmd::sock_file().string();

using sandbox::count;
using sandbox::read_or_empty;
using sandbox::receive_all;
using sandbox::send_all;

// A started program in its own process group, its standard error in a file, stopped when dropped.
class Program : public sandbox::Process {
  public:
    Program(
        std::vector<std::string> argv, const std::string& stderr_path,
        std::function<void()> before_exec = [] {})
        : Process(std::move(argv), {.env = {"VENTORIA_LOG"},
                                    .err = stderr_path,
                                    .before_exec = [before_exec = std::move(before_exec)] {
                                        ::setpgid(0, 0);
                                        ::umask(027);
                                        if (::chdir("/") != 0) {
                                            return false;
                                        }
                                        before_exec();
                                        return true;
                                    }}) {}

    [[nodiscard]] std::string log() const { return err(); }

    void stop() { (void)kill(); }

    // Waits until the log holds `text` at least `times` times.
    bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout, std::size_t times = 1) const {
        return sandbox::eventually([&] { return count(log(), text) >= times; }, timeout);
    }
};

// Waits until the helper's socket carries its final mode, which it gets after listen. The socket
// file of an earlier helper has that mode too: remove it before the start, or name its inode.
inline bool wait_for_socket(std::chrono::milliseconds timeout, const std::string& path = SOCK,
                            unsigned mode = 03567, ino_t earlier = 0) {
    return sandbox::wait_for_socket(path, mode, timeout, earlier);
}

inline int connect_to(const std::string& path = SOCK) {
    return sandbox::connect_unix(path);
}

// One exchange: the bytes as given, optionally the end of the sending side, then the whole reply.
inline std::optional<std::string> round_trip(std::string_view bytes, bool close_sending = false,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                             const std::string& path = SOCK) {
    return sandbox::round_trip(path, bytes, close_sending, timeout);
}

// A child that counts the hangup signals it receives; optionally the leader of its own group.
class HangupRecorder {
  public:
    explicit HangupRecorder(bool own_group = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            if (own_group) {
                ::setpgid(0, 0);
            }
            ::close(fds[0]);
            // The descriptor must be set before the handler is installed. It is set in the child
            // only, so several recorders do not disturb one another.
            pipe_out() = fds[1];
            struct sigaction action {};
            // A lambda without captures is needed to become a plain function pointer, which is why
            // the descriptor comes from a static. Writing to a pipe is allowed inside a signal
            // handler.
            action.sa_handler = [](int) {
                const char h = 'h';
                (void)::write(pipe_out(), &h, 1);
            };
            ::sigaction(SIGHUP, &action, nullptr);
            // The constructor blocks until this byte arrives. A hangup before the handler is in
            // place would kill the child instead of being counted.
            const char ready = 'r';
            (void)::write(fds[1], &ready, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(fds[1]);
        read_ = fds[0];
        // The parent has closed its write end, so this read also returns if the child dies early.
        char ready = 0;
        (void)::read(read_, &ready, 1);
    }
    HangupRecorder(const HangupRecorder&) = delete;
    HangupRecorder& operator=(const HangupRecorder&) = delete;
    ~HangupRecorder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (read_ >= 0) {
            ::close(read_);
        }
    }

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The hangups that arrived so far, waiting at most `timeout` for the first.
    std::size_t hangups(std::chrono::milliseconds timeout) {
        pollfd entry{read_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) > 0) {
            char buffer[64];
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            // Each hangup is one byte, and reading removes it from the pipe, so the total is kept
            // across calls.
            seen_ += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return seen_;
    }

  private:
    static int& pipe_out() {
        static int fd = -1;
        return fd;
    }
    pid_t pid_ = -1;
    int read_ = -1;
    std::size_t seen_ = 0;
};

} // namespace helper_test
