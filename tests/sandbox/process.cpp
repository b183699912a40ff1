/*
 * Starts programs with a chosen environment and streams, and follows them until they are reaped.
 * The constructor prepares arguments, environment and descriptors, then forks; the other methods
 * work from the pid and a status that is stored once. Both ways of reaping, the polling running()
 * and the blocking wait(), store it through reaped(), and signal() sends nothing after that. The
 * free functions poll a condition and count matches.
 */
#include "sandbox/process.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <utility>

extern char** environ;

namespace sandbox {
namespace {

using namespace std::chrono_literals;

std::string name_of(const std::string& entry) {
    // A bare NAME has no '=', so find gives npos and substr returns the whole entry.
    return entry.substr(0, entry.find('='));
}

// This process's environment with the edits applied.
std::vector<std::string> environment(const std::vector<std::string>& edits) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // Any edit drops the inherited entry of that name; the loop below adds back only those
        // with '='. With edits "A=1" and "B", A gets the new value and B disappears.
        if (std::ranges::none_of(edits, [&](const std::string& v) { return name_of(v) == name_of(entry); })) {
            out.push_back(entry);
        }
    }
    for (const std::string& v : edits) {
        if (v.find('=') != std::string::npos) {
            out.push_back(v);
        }
    }
    return out;
}

// The result points into the strings, which must outlive it and stay unchanged until execve. The
// closing null marks the end of the array for execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

int open_output(const std::optional<std::filesystem::path>& path) {
    // Appending keeps the lines of two streams on one file in the order they were written.
    return path ? ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)
                : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

} // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last check catches a condition that came true after the loop tested it.
            return condition();
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    // Stepping by one character counts overlaps: "aa" in "aaa" is found at 0 and 1, giving 2.
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

Process::Process(std::vector<std::string> argv, Options options) : options_(std::move(options)) {
    // Everything the child needs is made here: between fork and exec a threaded parent's child may only
    // make system calls.
    const std::string program = options_.program.empty() ? argv.at(0) : options_.program;
    std::vector<std::string> env = environment(options_.env);
    const std::vector<char*> args = pointers(argv);
    const std::vector<char*> envp = pointers(env);
    int in = -1;
    int out = -1;
    int err = -1;
    if (!options_.inherit_streams) {
        in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        out = open_output(options_.out);
        // No error file is opened or truncated when standard error goes elsewhere; err_to_out wins
        // over err_fd if both are set.
        err = options_.err_to_out || options_.err_fd >= 0 ? -1 : open_output(options_.err);
    }
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!options_.inherit_streams) {
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(options_.err_to_out ? out : options_.err_fd >= 0 ? options_.err_fd : err, STDERR_FILENO);
        }
        if (options_.before_exec && !options_.before_exec()) {
            ::_exit(126);
        }
        ::execve(program.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    // These are the parent's own copies. A descriptor passed as err_fd is not among them and stays
    // open for the caller.
    for (const int fd : {in, out, err}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

Process::~Process() {
    if (running()) {
        (void)kill();
    }
}

std::string Process::out() const {
    return options_.out ? read_or_empty(*options_.out) : std::string();
}

std::string Process::err() const {
    return options_.err && !options_.err_to_out && options_.err_fd < 0 ? read_or_empty(*options_.err)
                                                                       : std::string();
}

void Process::reaped(int status) {
    // A child ended by SIGKILL (9) is stored as 137.
    status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool Process::running() {
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped(status);
        return false;
    }
    return true;
}

int Process::wait() {
    if (pid_ <= 0) {
        return -1;
    }
    if (!status_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                return -1;
            }
        }
        reaped(status);
    }
    return *status_;
}

std::optional<int> Process::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

void Process::signal(int number) const {
    // Once the child is reaped the system may give its pid to another process, so a stored status
    // blocks the signal.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

int Process::kill() {
    signal(SIGKILL);
    return wait();
}

// For a child that has already been reaped this just returns the stored status. For one that never
// started, wait_for_exit gives nothing and kill() returns -1.
int Process::stop(std::chrono::milliseconds grace) {
    signal(SIGTERM);
    if (const auto status = wait_for_exit(grace)) {
        return *status;
    }
    return kill();
}

} // namespace sandbox
