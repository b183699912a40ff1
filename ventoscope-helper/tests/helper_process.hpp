// Starting programs and talking to the helper over its socket, for the tests and the benchmark.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace helper_test {

inline const std::string SOCK = "/run/ventoscope-helper.sock";

inline std::string read_all(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

inline std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// A started program in its own process group, its standard error in a file, stopped when dropped.
class Program {
  public:
    Program(
        std::vector<std::string> argv, std::string stderr_path,
        const std::function<void()>& before_exec = [] {})
        : stderr_path_(std::move(stderr_path)) {
        std::vector<char*> args;
        for (auto& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::unsetenv("VENTORIA_LOG");
            ::umask(027);
            if (::chdir("/") != 0) {
                ::_exit(126);
            }
            before_exec();
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] std::string log() const { return read_all(stderr_path_); }

    // The exit status, or 128 + the signal.
    int wait() {
        if (pid_ <= 0) {
            return status_;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        return status_;
    }

    // Whether the program is still running.
    [[nodiscard]] bool running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            return false;
        }
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }

    // Waits until the log holds `text` at least `times` times.
    bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout, std::size_t times = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (count(log(), text) < times) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string stderr_path_;
};

// Waits until the helper's socket carries its final mode, which it gets after listen. The socket
// file of an earlier helper has that mode too: remove it before the start, or name its inode.
inline bool wait_for_socket(std::chrono::milliseconds timeout, const std::string& path = SOCK,
                            unsigned mode = 03567, ino_t earlier = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat st {};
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

inline int connect_to(const std::string& path = SOCK) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything until the peer closes; nothing when it does not close within the time-out.
inline std::optional<std::string> receive_all(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    char buffer[4096];
    for (;;) {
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
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// One exchange: the bytes as given, optionally the end of the sending side, then the whole reply.
inline std::optional<std::string> round_trip(std::string_view bytes, bool close_sending = false,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                             const std::string& path = SOCK) {
    const int fd = connect_to(path);
    if (fd < 0) {
        return std::nullopt;
    }
    // The reply is read even when sending failed: the helper may drop a request part-way.
    if (send_all(fd, bytes) && close_sending) {
        ::shutdown(fd, SHUT_WR);
    }
    auto reply = receive_all(fd, timeout);
    ::close(fd);
    return reply;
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
            pipe_out() = fds[1];
            struct sigaction action {};
            action.sa_handler = [](int) {
                const char h = 'h';
                (void)::write(pipe_out(), &h, 1);
            };
            ::sigaction(SIGHUP, &action, nullptr);
            const char ready = 'r';
            (void)::write(fds[1], &ready, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(fds[1]);
        read_ = fds[0];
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
