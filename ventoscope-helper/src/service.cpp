/*
 * Answers requests on a Unix stream socket with a single thread: main takes the pid lock, replaces
 * the socket file, listens and hands each accepted connection to serve. From there read_request
 * collects one line, which is decoded and passed to handle; that signals a listed daemon, lists
 * the live ones or saves a config. A save runs through allowed_save_path, which settles the path
 * as text, and replace_file, which does the writing. The lock must be held before the old socket
 * file is unlinked, or a second instance would cut off the running one. Trouble with one request
 * ends in a reply or a log line, not in the accept loop.
 */
#include "ventoscope_helper/service.hpp"

#include "ventocore/overloaded.hpp"
#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ventoscope_helper {

namespace {

using ventocore::Overloaded;


namespace log = ventocore::log;
using ventocore::IoError;
using ventocore::UniqueFd;
using ventocore::helper_cmd::debug_quote;
using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "ventoscope_helper";
constexpr std::string_view REFUSAL = "Refusing to write outside /etc/ventord";

// Lets a unique_ptr own the directory stream, so it is closed on every way out of the function.
struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

enum class Wait { Ready, TimedOut, Failed };

// Waits until the descriptor has something to report. Because the time left is worked out again on
// each turn, signals that interrupt poll cannot stretch the wait past the deadline.
Wait wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        // Rounding up turns 0.4 ms left into 1 ms rather than a busy poll of 0. The lower bound
        // matters because poll takes a negative timeout as endless; with 0 it still reports data
        // that has already arrived.
        const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds{0});
        pollfd entry{fd, POLLIN, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(left.count()));
        // A hang-up or socket error also counts as ready, and the recv that follows then tells
        // which it was.
        if (n > 0) {
            return Wait::Ready;
        }
        if (n == 0) {
            return Wait::TimedOut;
        }
        if (errno != EINTR) {
            return Wait::Failed;
        }
    }
}

// The decoding failure of a lone byte of 0x80 or above: bytes that start a longer character are
// incomplete on their own, the others are invalid.
std::string utf8_error(unsigned char byte) {
    // These are the bytes that can open a multi-byte character in UTF-8. So 0xC3 gives None, while
    // 0x80, 0xC0 and 0xFF give Some(1).
    const bool starts_character = byte >= 0xC2 && byte <= 0xF4;
    return starts_character ? "Utf8Error { valid_up_to: 0, error_len: None }"
                            : "Utf8Error { valid_up_to: 0, error_len: Some(1) }";
}

// The part of a file name after its last dot; none without a dot or when the only dot leads.
std::optional<std::string> extension(std::string_view name) {
    // "card1.pid" gives "pid", ".pid" gives nothing and "card1." gives an empty string, which is
    // not the same as nothing.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return std::string(name.substr(dot + 1));
}

// A file that cannot be opened, read or parsed as a whole number gives nothing, so the caller
// skips it and goes on with the listing.
std::optional<std::int32_t> read_pid_file(const std::string& path) {
    UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.valid()) {
        return std::nullopt;
    }
    auto text = ventocore::read_to_end(file.get());
    if (!text || !ventocore::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    // Untrimmed: a pid file that ends in a line feed is not one the lock wrote.
    auto pid = ventocore::parse_int<std::int32_t>(*text);
    if (!pid) {
        return std::nullopt;
    }
    return *pid;
}

// A name for the new file that no other writer picks.
std::string temp_name() {
    static std::uint64_t counter = 0;
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        random = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    }
    // The counter keeps names apart even when the clock stands in for random bytes and two calls
    // see the same time. It is a plain static, which relies on the helper using one thread.
    random ^= ++counter;
    return fmt::format(".ventoscope-helper-{:016x}.tmp", random);
}

// Removes the new file unless it was renamed over the target.
class TempFile {
  public:
    // The directory descriptor is borrowed, so it has to stay open until this object is gone. In
    // replace_file it does, because it is declared earlier and destroyed later.
    TempFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept_) {
            ::unlinkat(dir_, name_.c_str(), 0);
        }
    }
    [[nodiscard]] const std::string& name() const { return name_; }
    void keep() { kept_ = true; }

  private:
    int dir_;
    std::string name_;
    bool kept_ = false;
};

// Writes the content to a new file beside the target, flushes it and renames it over the target, so
// that a reader (the daemon's reload) sees the old file or the new one, never a part.
std::expected<void, IoError> replace_file(const std::string& target, std::string_view content) {
    // The system calls take C strings, so a path with a zero byte would be cut there and name
    // another file than the one that was checked.
    if (target.find('\0') != std::string::npos) {
        return std::unexpected(IoError::from_errno(EINVAL));
    }
    // The target must contain a slash, which allowed_save_path guarantees.
    // "/etc/ventord/config.toml" splits into "/etc/ventord" and "config.toml"; a slash at position
    // 0 would leave an empty directory, hence the special case.
    const auto slash = target.rfind('/');
    const std::string dir_path = slash == 0 ? std::string("/") : target.substr(0, slash);
    const std::string name = target.substr(slash + 1);

    // The steps below work relative to this descriptor, so they stay in one directory even if its
    // path is renamed meanwhile. The rename also needs both names on the same file system.
    UniqueFd dir{::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir.valid()) {
        return std::unexpected(IoError::last_os_error());
    }

    struct stat old {};
    bool existed = true;
    // Just ENOENT means that the file is new. Other failures end the save, since the permission
    // bits to carry over would be unknown.
    if (::fstatat(dir.get(), name.c_str(), &old, 0) != 0) {
        if (errno != ENOENT) {
            return std::unexpected(IoError::last_os_error());
        }
        existed = false;
    }

    // A new file gets 0666 less the umask from open itself; an existing one keeps its bits.
    const mode_t create_mode = existed ? 0600 : 0666;
    UniqueFd file;
    std::optional<TempFile> temp;
    // O_EXCL makes the open fail when the name is taken, so an existing file is not reused. That
    // failure leads to another name, up to 100 times; other errors end the save at once.
    for (int attempt = 0; attempt < 100 && !temp; ++attempt) {
        std::string candidate = temp_name();
        file.reset(
            ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
        if (file.valid()) {
            temp.emplace(dir.get(), std::move(candidate));
        } else if (errno != EEXIST) {
            return std::unexpected(IoError::last_os_error());
        }
    }
    if (!temp) {
        return std::unexpected(IoError::from_errno(EEXIST));
    }

    // The mode given to open is reduced by the umask, so the old bits are set explicitly. The mask
    // drops the file type: 0100644 becomes 0644. Until this point the replacement has at most mode
    // 0600.
    if (existed && ::fchmod(file.get(), old.st_mode & 07777) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    // The early returns from here on need no clean-up of their own, because the destructor of temp
    // unlinks the unfinished file.
    if (auto written = ventocore::write_all(file.get(), content); !written) {
        return std::unexpected(written.error());
    }
    // The data has to be on disk before the rename. Otherwise a crash could leave the target's
    // name on a file whose content was not yet stored.
    if (::fsync(file.get()) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    file.reset();
    if (::renameat(dir.get(), temp->name().c_str(), dir.get(), name.c_str()) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    // This must wait for the rename to succeed; set earlier, a failed rename would leave the
    // temporary file behind.
    temp->keep();
    // The new content is in place; a failed directory flush only weakens durability, not the save.
    (void)::fsync(dir.get());
    return {};
}

// Binding fails when the path already exists, so the caller has to remove an old socket file
// first.
std::expected<UniqueFd, IoError> listen_on(const std::string& path) {
    UniqueFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!socket.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit as well: with the 108 bytes of Linux a path may have 107
    // characters, and 108 are refused rather than cut short.
    if (path.size() >= sizeof address.sun_path) {
        return std::unexpected(IoError::from_errno(ENAMETOOLONG));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), LISTEN_BACKLOG) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    return socket;
}

// Carries out a decoded command and sends one reply for it. The branches that do not shut the
// connection down leave that to the end of serve, where the Service is destroyed.
void handle(Service& service, const Command& command) {
    std::visit(Overloaded{
                   [&](const Command::ReloadConfig& reload) {
                       // kill takes zero and negative numbers to mean groups of processes, so just
                       // a positive value may go further.
                       if (reload.pid.value > 0) {
                           const auto pids = read_fan_services();
                           // The directory is read afresh, and SIGHUP goes out only if the pid is
                           // listed there at this moment. For other processes that signal would by
                           // default mean their end.
                           if (std::ranges::find(pids, reload.pid) != pids.end()) {
                               log::info(TARGET, "Reloading config file for pid {}", debug(reload.pid));
                               (void)::kill(reload.pid.value, SIGHUP);
                           }
                       }
                       // The reply is the same whether or not a signal was sent, so the client
                       // cannot tell an unknown pid from a reload.
                       service.write_response(Response::NoOp{});
                       service.shutdown();
                   },
                   [&](const Command::FanServices&) {
                       log::info(TARGET, "Loading fan services");
                       auto pids = read_fan_services();
                       // Logging has to come before the reply, which takes the list over by move.
                       log::info(TARGET, "Loaded fan services pid {}", ventocore::debug(pids));
                       service.write_response(Response::Services{std::move(pids)});
                   },
                   [&](const Command::SaveFanConfig& save) {
                       service.write_response(save_fan_config(save.path, save.content));
                   },
               },
               command.value);
}

} // namespace

std::string debug(const Error& error) {
    return std::visit(Overloaded{
                          [](const Error::Io& e) { return "Io(" + ventocore::debug(e.failure) + ")"; },
                          [](const Error::Lock& e) { return "Lock(" + ventocore::debug(e.error) + ")"; },
                      },
                      error.value);
}

void Service::write_response(const Response& response) {
    // Encoding these messages cannot fail, so there is no serialisation failure to report.
    const std::string text = ventocore::helper_cmd::encode(response);
    // A failure is not returned, so callers carry on as if the reply had gone out and the next
    // client gets its turn.
    if (auto written = ventocore::write_all(stream_.get(), text); written) {
        log::info(TARGET, "Response successfully written");
    } else {
        log::warn(TARGET, "Failed to write response. {}", ventocore::debug(written.error()));
    }
}

// Ends both directions at once, while the descriptor itself stays open until the Service is
// destroyed.
void Service::shutdown() {
    (void)::shutdown(stream_.get(), SHUT_RDWR);
}

Request read_request(int fd) {
    // The deadline is set once for the whole request. A client that sends one byte every 4 seconds
    // is still dropped after 5.
    const auto deadline = Clock::now() + REQUEST_TIMEOUT;
    std::string line;
    line.reserve(100);
    std::array<char, 4096> buffer{};
    for (;;) {
        const Wait wait = wait_readable(fd, deadline);
        if (wait == Wait::TimedOut) {
            return {Request::TimedOut{}};
        }
        if (wait == Wait::Failed) {
            return {Request::Line{std::move(line)}};
        }
        // Readiness from poll is no promise that data is there, so the call must not block; it
        // would then ignore the deadline. With nothing to read, the loop goes back to waiting.
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            // The end of the stream or a read error: what came so far is the request.
            return {Request::Line{std::move(line)}};
        }
        // Byte by byte, as if each had been read alone: the first line feed or high byte decides.
        for (ssize_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
            // Bytes after the line feed are dropped with the buffer, so a connection carries one
            // request.
            if (byte == '\n') {
                return {Request::Line{std::move(line)}};
            }
            if (byte >= 0x80) {
                return {Request::NotAscii{utf8_error(byte)}};
            }
            // The line feed is tested first, so a line of exactly 1048576 bytes is still accepted
            // and one more byte is too many.
            if (line.size() == MAX_REQUEST_BYTES) {
                return {Request::TooLong{}};
            }
            line.push_back(static_cast<char>(byte));
        }
    }
}

std::vector<Pid> read_fan_services() {
    const std::string dir_path(DAEMON_PID_DIR);
    std::unique_ptr<DIR, CloseDir> dir{::opendir(dir_path.c_str())};
    // A missing directory counts as no daemons: callers get an empty list and no error.
    if (!dir) {
        log::warn(TARGET, "Directory /var/lib/ventord not found");
        return {};
    }
    std::vector<Pid> pids;
    while (const dirent* entry = ::readdir(dir.get())) {
        // The view points into the entry, which the next readdir may overwrite, so the path below
        // takes a copy.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const auto ext = extension(name);
        log::info(TARGET, "Extension is {}", ventocore::debug(ext));
        // A name without an extension is unequal to "pid" as well and is skipped here.
        if (ext != "pid") {
            continue;
        }
        const std::string path = dir_path + "/" + std::string(name);
        log::info(TARGET, "Found entry Ok(DirEntry({}))", ventocore::quote(path));
        const auto pid = read_pid_file(path);
        // Signal 0 delivers nothing and just tests whether the process can be signalled, which
        // leaves out files of daemons that are gone. Two files with the same pid give two entries.
        if (pid && ::kill(*pid, 0) == 0) {
            pids.push_back(Pid{*pid});
        }
    }
    return pids;
}

// Works on the text alone and does not ask the file system. "/etc/ventord/./a/../config.toml"
// becomes "/etc/ventord/config.toml", while "/etc/ventord/../passwd" becomes /etc/passwd and is
// refused.
std::optional<std::string> allowed_save_path(std::string_view path) {
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Equality is allowed so that a path ending in a slash gets one last, empty part, which is
    // skipped; the next start then lies past the end.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            // At the root there is nothing to go up from, so a surplus ".." is dropped, as the
            // kernel does.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Three parts are needed because the directory itself is not a file to write. Comparing whole
    // parts also keeps out "/etc/ventord2/config.toml", which a plain prefix test would let
    // through.
    if (parts.size() < 3 || parts[0] != "etc" || parts[1] != "ventord") {
        return std::nullopt;
    }
    std::string resolved;
    for (const auto part : parts) {
        resolved += '/';
        resolved += part;
    }
    return resolved;
}

Response save_fan_config(std::string_view path, std::string_view content) {
    // The resolved path is the one written, so no ".." reaches the kernel, where it would follow
    // whatever a symbolic link below /etc/ventord points at.
    const auto target = allowed_save_path(path);
    if (!target) {
        return Response::ConfigFileSaveFailed{std::string(REFUSAL)};
    }
    // The client gets the system error as text in the same kind of reply as a refusal.
    if (auto saved = replace_file(*target, content); !saved) {
        return Response::ConfigFileSaveFailed{ventocore::debug(saved.error())};
    }
    return Response::ConfigFileSaved{};
}

// The connection is taken by value, so it is closed on return from whichever branch is taken.
void serve(Service service) {
    log::info(TARGET, "Reading stream...");
    Request request = read_request(service.fd());

    // A request that was cut off or is not ASCII ends without a reply, whereas an empty or
    // undecodable line below is answered with NoOp.
    if (std::holds_alternative<Request::TimedOut>(request.value)) {
        log::warn(TARGET, "Dropping client: no line feed within {} seconds", REQUEST_TIMEOUT.count());
        service.shutdown();
        return;
    }
    if (std::holds_alternative<Request::TooLong>(request.value)) {
        log::warn(TARGET, "Dropping client: request longer than {} bytes", MAX_REQUEST_BYTES);
        service.shutdown();
        return;
    }
    if (const auto* bad = std::get_if<Request::NotAscii>(&request.value)) {
        log::error(TARGET, "Failed to read from client. {}", bad->error);
        service.shutdown();
        return;
    }

    // The other three outcomes have returned by now, so the line is what remains. The reference
    // stays valid because request lives until the end of the function.
    const std::string& line = std::get<Request::Line>(request.value).text;
    // A client that closes without sending anything ends up here too, not just one that sends a
    // bare line feed.
    if (line.empty()) {
        service.write_response(Response::NoOp{});
        service.shutdown();
        return;
    }
    log::info(TARGET, "Incoming {}", debug_quote(line));
    // The line is ASCII, so the white space trimmed is exactly the bytes 0x09 to 0x0D and 0x20.
    auto command = ventocore::helper_cmd::decode_command(ventocore::trim(line));
    if (!command) {
        log::warn(TARGET, "Invalid message {}. {}", debug_quote(line),
                  ventocore::notation::debug(command.error()));
        service.write_response(Response::NoOp{});
        service.shutdown();
        return;
    }
    handle(service, *command);
}

std::expected<void, Error> main() {
    log::init_default();

    auto lock = ventocore::PidLock::create("ventoscope", "helper");
    if (!lock) {
        return std::unexpected(Error::Lock{std::move(lock.error())});
    }
    // From here on a second helper fails at this step, before it can touch the socket file of this
    // one.
    if (auto acquired = lock->acquire(); !acquired) {
        return std::unexpected(Error::Lock{std::move(acquired.error())});
    }

    const std::filesystem::path socket_path = ventocore::helper_cmd::sock_file();
    const std::string path = socket_path.string();
    (void)::unlink(path.c_str());
    auto listener = listen_on(path);
    if (!listener) {
        return std::unexpected(Error::Io{ventocore::IoFailure{std::move(listener.error()), socket_path}});
    }
    // The mode of the file that bind creates depends on the umask, so it is set explicitly. If
    // that fails the helper still serves whoever can connect.
    if (::chmod(path.c_str(), SOCKET_MODE) != 0) {
        log::error(TARGET, "Failed to change gui helper socket file mode. {}",
                   ventocore::debug(IoError::last_os_error()));
    }
    // A client that hangs up before its reply must cost a failed write, not the process.
    (void)::signal(SIGPIPE, SIG_IGN);

    for (;;) {
        const int stream = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (stream < 0) {
            // An interrupted accept is simply repeated; any other failure leaves the loop and ends
            // the service.
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The next accept waits until this call returns, and until then further clients queue in
        // the backlog.
        serve(Service{UniqueFd{stream}});
    }

    // The result is kept until the listener is closed, so a lock that could not be given back does
    // not keep the socket open.
    auto released = lock->release();
    listener->reset();
    if (!released) {
        return std::unexpected(Error::Lock{std::move(released.error())});
    }
    return {};
}

} // namespace ventoscope_helper
