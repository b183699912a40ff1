// Child processes and standard-error capture for tests that watch a process from outside.
#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(file_, buffer, sizeof buffer)) > 0) {
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(file_);
        return text_;
    }

  private:
    int file_ = -1;
    int saved_ = -1;
    std::string text_;
};

} // namespace sandbox
