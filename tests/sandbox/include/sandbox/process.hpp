// Child processes and standard-error capture for tests that watch a process from outside.
#pragma once

#include "sandbox/fake_sysfs.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sandbox {

// Runs body in a forked child and returns its exit status, or 128 + the signal that ended it.
// The child leaves with _exit, so no test framework state is torn down twice.
inline int run_in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        int code = 127;
        try {
            code = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// Becomes the unprivileged user nobody (65534); needs the real root. False when a step fails.
inline bool drop_to_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Sends everything written to file descriptor 2 into a memory file until finish().
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = ::memfd_create("stderr-capture", MFD_CLOEXEC);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { (void)finish(); }

    // Restores standard error and returns what was written meanwhile.
    std::string finish() {
        if (saved_ < 0) {
            return text_;
        }
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        ::lseek(file_, 0, SEEK_SET);
        text_ += read_fd(file_);
        ::close(file_);
        return text_;
    }

  private:
    int file_ = -1;
    int saved_ = -1;
    std::string text_;
};

// Polls until the condition holds or the time is up; returns the last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// How often the needle occurs in the text, overlaps counted.
std::size_t count(std::string_view text, std::string_view needle);

// A program started with fork and exec, killed and waited for when dropped.
class Process {
  public:
    struct Options {
        // The file to run; argv[0] when empty.
        std::string program = {};
        // Entries NAME=value replace those of this process's environment; a bare NAME removes it.
        std::vector<std::string> env = {};
        // Standard output to this file (created or truncated), /dev/null when none.
        std::optional<std::filesystem::path> out = std::nullopt;
        // Standard error to this file (created or truncated), /dev/null when none.
        std::optional<std::filesystem::path> err = std::nullopt;
        // Standard error to this descriptor instead of a file.
        int err_fd = -1;
        // Standard error into the output file, in the order the lines are written.
        bool err_to_out = false;
        // Standard input, output and error as this process has them.
        bool inherit_streams = false;
        // Runs in the child just before exec; when it returns false the child ends with status 126.
        std::function<bool()> before_exec = {};
    };

    Process(std::vector<std::string> argv, Options options);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // The output and error files as written so far; empty when the stream went elsewhere.
    [[nodiscard]] std::string out() const;
    [[nodiscard]] std::string err() const;

    // Whether it still runs; reaps it when it ended.
    [[nodiscard]] bool running();
    // The exit status (128 + the signal when one ended it), waiting as long as it takes.
    int wait();
    // The exit status, or nothing when it still runs after `limit`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

    void signal(int number) const;
    // SIGKILL, then the status.
    int kill();
    // SIGTERM, and SIGKILL when it still runs after `grace`; then the status.
    int stop(std::chrono::milliseconds grace);

  private:
    void reaped(int status);

    pid_t pid_ = -1;
    std::optional<int> status_;
    Options options_;
};

} // namespace sandbox
