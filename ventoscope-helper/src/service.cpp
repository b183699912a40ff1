#include "ventoscope_helper/service.hpp"

#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"
#include "ventocore/overloaded.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <memory>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>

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
constexpr std::string_view CONFIG_DIR = "/etc/ventord";
// How long the listener rests after the descriptor table or memory ran out, so that the loop does not
// spin on a connection it cannot take.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The decoding failure of a lone byte of 0x80 or above: bytes that start a longer character are
// incomplete on their own, the others are invalid.
std::string utf8_error(unsigned char byte) {
    const bool starts_character = byte >= 0xC2 && byte <= 0xF4;
    return starts_character ? "Utf8Error { valid_up_to: 0, error_len: None }"
                            : "Utf8Error { valid_up_to: 0, error_len: Some(1) }";
}

// The part of a file name after its last dot; none without a dot or when the only dot leads.
std::optional<std::string> extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return std::string(name.substr(dot + 1));
}

// The pid a running daemon's file names, read by the lock's own rules.
std::optional<std::int32_t> listed_pid(int dir, const char* name) {
    const auto file = ventocore::read_pid_file(dir, name);
    if (!file || !file->held || !file->content) {
        return std::nullopt;
    }
    // Untrimmed: a pid file that ends in a line feed is not one the lock wrote.
    auto pid = ventocore::parse_int<std::int32_t>(*file->content);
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
    random ^= ++counter;
    return fmt::format(".ventoscope-helper-{:016x}.tmp", random);
}

// Removes the new file unless it was renamed over the target.
class TempFile {
  public:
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

// Looks a path up below `dir` without following any symbolic link in any component, so that no link
// below /etc/ventord carries a save elsewhere; a link fails the lookup with ELOOP.
UniqueFd open_beneath(int dir, const char* path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the lookup.
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) {
            return UniqueFd{static_cast<int>(fd)};
        }
    }
}

// Writes the content to a new file beside the target, flushes it and renames it over the target, so
// that a reader (the daemon's reload) sees the old file or the new one, never a part. Only an existing
// regular file is replaced: a save creates nothing, so no client can fill the disk below /etc.
std::expected<void, IoError> replace_file(const std::string& target, std::string_view content) {
    if (target.find('\0') != std::string::npos) {
        return std::unexpected(IoError::from_errno(EINVAL));
    }
    // The target lies below /etc/ventord and holds no "." or ".." (allowed_save_path).
    const std::string below = target.substr(CONFIG_DIR.size() + 1);
    const auto slash = below.rfind('/');
    const std::string dir_path = slash == std::string::npos ? std::string(".") : below.substr(0, slash);
    const std::string name = slash == std::string::npos ? below : below.substr(slash + 1);

    UniqueFd config_dir{::open(std::string(CONFIG_DIR).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!config_dir.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    UniqueFd dir = open_beneath(config_dir.get(), dir_path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!dir.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    const UniqueFd old_file = open_beneath(dir.get(), name.c_str(), O_PATH);
    struct stat old {};
    if (!old_file.valid() || ::fstat(old_file.get(), &old) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    if (!S_ISREG(old.st_mode)) {
        return std::unexpected(IoError::from_errno(S_ISDIR(old.st_mode) ? EISDIR : EINVAL));
    }

    UniqueFd file;
    std::optional<TempFile> temp;
    for (int attempt = 0; attempt < 100 && !temp; ++attempt) {
        std::string candidate = temp_name();
        file.reset(::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.valid()) {
            temp.emplace(dir.get(), std::move(candidate));
        } else if (errno != EEXIST) {
            return std::unexpected(IoError::last_os_error());
        }
    }
    if (!temp) {
        return std::unexpected(IoError::from_errno(EEXIST));
    }

    // The new file is the old one to everyone who may use it: its owner, its group and its permission
    // bits, never its set-id or sticky bits (a set-uid file planted here must not stay set-uid under
    // new content).
    if (::fchown(file.get(), old.st_uid, old.st_gid) != 0 || ::fchmod(file.get(), old.st_mode & 0777) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    if (auto written = ventocore::write_all(file.get(), content); !written) {
        return std::unexpected(written.error());
    }
    if (::fsync(file.get()) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    file.reset();
    if (::renameat(dir.get(), temp->name().c_str(), dir.get(), name.c_str()) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    temp->keep();
    // The new content is in place; a failed directory flush only weakens durability, not the save.
    (void)::fsync(dir.get());
    return {};
}

std::expected<UniqueFd, IoError> listen_on(const std::string& path) {
    // Non-blocking, so that the loop takes every waiting connection and then goes back to polling.
    UniqueFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!socket.valid()) {
        return std::unexpected(IoError::last_os_error());
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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

void handle(Service& service, const Command& command) {
    std::visit(Overloaded{
                   [&](const Command::ReloadConfig& reload) {
                       if (reload.pid.value > 0) {
                           const auto pids = read_fan_services();
                           if (std::ranges::find(pids, reload.pid) != pids.end()) {
                               log::info(TARGET, "Reloading config file for pid {}", debug(reload.pid));
                               (void)::kill(reload.pid.value, SIGHUP);
                           }
                       }
                       service.write_response(Response::NoOp{});
                       service.shutdown();
                   },
                   [&](const Command::FanServices&) {
                       log::info(TARGET, "Loading fan services");
                       auto pids = read_fan_services();
                       log::info(TARGET, "Loaded fan services pid {}", ventocore::debug(pids));
                       service.write_response(Response::Services{std::move(pids)});
                   },
                   [&](const Command::SaveFanConfig& save) {
                       service.write_response(save_fan_config(save.path, save.content));
                   },
               },
               command.value);
}

// A connection whose request is still being read.
struct Connection {
    Service service;
    uid_t uid;
    Clock::time_point deadline;
    RequestReader reader;
    // The request once it is decided, waiting for its turn.
    std::optional<Request> request;
    bool done = false;
};

// Reads what the connection holds now; the request once it is decided.
std::optional<Request> read_available(Connection& connection) {
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::recv(connection.service.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            if (auto request = connection.reader.feed({buffer.data(), static_cast<std::size_t>(n)})) {
                return request;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return std::nullopt;
        }
        return connection.reader.finish();
    }
}

// Descriptors held back for a request's own work, so that clients who fill the descriptor table
// cannot make a listing come back empty or a save fail.
class FdReserve {
  public:
    void fill() {
        while (held_.size() < RESERVED_FDS) {
            UniqueFd fd{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
            if (!fd.valid()) {
                return;
            }
            held_.push_back(std::move(fd));
        }
    }
    void release() { held_.clear(); }

  private:
    std::vector<UniqueFd> held_;
};

// Descriptors the helper holds besides its connections and the reserve (standard streams, the
// listener, the pid lock), with room to spare.
constexpr std::size_t OWN_FDS = 16;

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool accept_may_pass(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
        return true;
    default:
        return false;
    }
}

// Reads from every open connection at once, so that no client holds up another, and handles one
// complete request per round: the one whose user was served longest ago, so that a user with many
// requests waiting delays another user's by one request at most.
class Server {
  public:
    explicit Server(int listener) : listener_(listener), fd_limit_(descriptor_limit()) { reserve_.fill(); }

    // Runs until polling or accepting fails for a reason that does not pass.
    IoError run() {
        std::vector<pollfd> polled;
        for (;;) {
            const bool listening = Clock::now() >= listener_rest_;
            polled.assign(1, pollfd{listener_, static_cast<short>(listening ? POLLIN : 0), 0});
            for (const Connection& connection : open_) {
                polled.push_back(pollfd{connection.service.fd(), POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), poll_timeout()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return IoError::last_os_error();
            }

            for (std::size_t i = 0; i < open_.size(); ++i) {
                advance(open_[i], polled[i + 1].revents != 0);
            }
            if (listening && (polled[0].revents & POLLIN) != 0) {
                if (auto failed = accept_waiting()) {
                    return *failed;
                }
            }
            serve_next();
            const auto before = open_.size();
            std::erase_if(open_, [](const Connection& connection) { return connection.done; });
            if (open_.size() < before) {
                // A descriptor came free: a connection that could not be taken may be now.
                listener_rest_ = {};
                std::erase_if(last_served_, [&](const auto& entry) {
                    return std::ranges::none_of(open_,
                                                [&](const Connection& c) { return c.uid == entry.first; });
                });
            }
        }
    }

  private:
    // Takes the connections waiting now, so that another user's is not queued behind the ones a busy
    // user keeps making; the failure that ends the loop, if any.
    std::optional<IoError> accept_waiting() {
        for (int taken = 0; taken < LISTEN_BACKLOG; ++taken) {
            const int stream = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (stream < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    return std::nullopt;
                }
                if (!accept_may_pass(error)) {
                    return IoError::from_errno(error);
                }
                if (!accept_failing_) {
                    log::warn(TARGET, "Failed to accept a connection. {}",
                              ventocore::debug(IoError::from_errno(error)));
                    accept_failing_ = true;
                }
                if (error != ECONNABORTED && error != EINTR) {
                    listener_rest_ = Clock::now() + ACCEPT_PAUSE;
                }
                return std::nullopt;
            }
            accept_failing_ = false;
            // The request often came with the connection; reading it now saves a round of poll.
            if (Connection* added = admit(UniqueFd{stream})) {
                advance(*added, true);
            }
        }
        return std::nullopt;
    }

    // Opens a slot for a new connection unless all users together, or its own user, hold the most
    // they may.
    Connection* admit(UniqueFd stream) {
        const auto held_by = [&](auto&& counted) {
            return static_cast<std::size_t>(
                std::ranges::count_if(open_, [&](const Connection& c) { return !c.done && counted(c); }));
        };
        if (held_by([](const Connection&) { return true; }) >= MAX_OPEN_CONNECTIONS) {
            log::warn(TARGET, "Dropping client: {} connections already open", MAX_OPEN_CONNECTIONS);
            return nullptr;
        }
        const auto uid = ventocore::peer_uid(stream.get());
        if (!uid) {
            log::warn(TARGET, "Dropping client: no peer credentials. {}", ventocore::debug(uid.error()));
            return nullptr;
        }
        if (held_by([&](const Connection& c) { return c.uid == *uid; }) >= MAX_CONNECTIONS_PER_UID) {
            log::warn(TARGET, "Dropping client: uid {} already holds {} connections", *uid,
                      MAX_CONNECTIONS_PER_UID);
            return nullptr;
        }
        log::info(TARGET, "Reading stream...");
        return &open_.emplace_back(
            Connection{Service{std::move(stream)}, *uid, Clock::now() + REQUEST_TIMEOUT, {}, {}});
    }

    // Takes what the connection sent; its request is decided once it is complete or its time is up.
    static void advance(Connection& connection, bool readable) {
        if (connection.request) {
            return;
        }
        if (readable) {
            connection.request = read_available(connection);
        }
        if (!connection.request && Clock::now() >= connection.deadline) {
            connection.request = Request{Request::TimedOut{}};
        }
    }

    // Handles one decided request, of the user served longest ago (in order of arrival among equals).
    void serve_next() {
        Connection* next = nullptr;
        std::uint64_t next_served = 0;
        for (Connection& connection : open_) {
            if (!connection.request || connection.done) {
                continue;
            }
            const auto found = last_served_.find(connection.uid);
            const std::uint64_t served = found == last_served_.end() ? 0 : found->second;
            if (next == nullptr || served < next_served) {
                next = &connection;
                next_served = served;
            }
        }
        if (next == nullptr) {
            return;
        }
        last_served_[next->uid] = ++served_;
        // Handing the reserve back and taking it again costs two system calls a descriptor: only
        // worth it when the table may be full.
        const bool tight = accept_failing_ || open_.size() + RESERVED_FDS + OWN_FDS >= fd_limit_;
        if (tight) {
            reserve_.release();
        }
        serve(std::move(next->service), std::move(*next->request));
        if (tight) {
            reserve_.fill();
        }
        next->done = true;
    }

    int poll_timeout() const {
        if (std::ranges::any_of(open_, [](const Connection& c) { return c.request.has_value(); })) {
            return 0;
        }
        std::optional<Clock::time_point> next;
        if (!open_.empty()) {
            next = std::ranges::min_element(open_, {}, &Connection::deadline)->deadline;
        }
        if (listener_rest_ > Clock::now()) {
            next = std::min(next.value_or(listener_rest_), listener_rest_);
        }
        if (!next) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        return static_cast<int>(std::max(left, std::chrono::milliseconds{0}).count());
    }

    int listener_;
    std::vector<Connection> open_;
    // When each user with open connections was last served, counted in requests.
    std::unordered_map<uid_t, std::uint64_t> last_served_;
    std::uint64_t served_ = 0;
    FdReserve reserve_;
    std::size_t fd_limit_;
    // Until when the listener is left alone after a failed accept.
    Clock::time_point listener_rest_{};
    // Whether the last accept failed; the failure is logged once until one succeeds again.
    bool accept_failing_ = false;
};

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
    if (auto written = ventocore::write_all(stream_.get(), text); written) {
        log::info(TARGET, "Response successfully written");
    } else {
        log::warn(TARGET, "Failed to write response. {}", ventocore::debug(written.error()));
    }
}

void Service::shutdown() {
    (void)::shutdown(stream_.get(), SHUT_RDWR);
}

std::optional<Request> RequestReader::feed(std::string_view bytes) {
    // As if each byte had been read alone: the first line feed or high byte decides.
    const auto stop = std::ranges::find_if(bytes, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\n' || byte >= 0x80;
    });
    const auto plain = static_cast<std::size_t>(stop - bytes.begin());
    if (plain > MAX_REQUEST_BYTES - line_.size()) {
        return Request{Request::TooLong{}};
    }
    line_.append(bytes.substr(0, plain));
    if (stop == bytes.end()) {
        return std::nullopt;
    }
    const auto byte = static_cast<unsigned char>(*stop);
    if (byte == '\n') {
        return Request{Request::Line{std::move(line_)}};
    }
    return Request{Request::NotAscii{utf8_error(byte)}};
}

Request RequestReader::finish() {
    return Request{Request::Line{std::move(line_)}};
}

std::vector<Pid> read_fan_services() {
    const std::string dir_path(DAEMON_PID_DIR);
    std::unique_ptr<DIR, CloseDir> dir{::opendir(dir_path.c_str())};
    if (!dir) {
        log::warn(TARGET, "Directory /var/lib/ventord not found");
        return {};
    }
    std::vector<Pid> pids;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const auto ext = extension(name);
        log::info(TARGET, "Extension is {}", ventocore::debug(ext));
        if (ext != "pid") {
            continue;
        }
        const std::string path = dir_path + "/" + std::string(name);
        log::info(TARGET, "Found entry Ok(DirEntry({}))", ventocore::quote(path));
        if (const auto pid = listed_pid(::dirfd(dir.get()), entry->d_name)) {
            pids.push_back(Pid{*pid});
        }
    }
    return pids;
}

std::optional<std::string> allowed_save_path(std::string_view path) {
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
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
    if (auto saved = replace_file(*target, content); !saved) {
        return Response::ConfigFileSaveFailed{ventocore::debug(saved.error())};
    }
    return Response::ConfigFileSaved{};
}

void serve(Service service, Request request) {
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

    const std::string& line = std::get<Request::Line>(request.value).text;
    if (line.empty()) {
        service.write_response(Response::NoOp{});
        service.shutdown();
        return;
    }
    // A request may be 1 MiB: it is quoted at most once, and only for a line the filter lets through.
    std::optional<std::string> quoted;
    const auto quoted_line = [&]() -> const std::string& {
        if (!quoted) {
            quoted = debug_quote(line);
        }
        return *quoted;
    };
    if (log::enabled(log::Level::Info, TARGET)) {
        log::info(TARGET, "Incoming {}", quoted_line());
    }
    // The line is ASCII, so the white space trimmed is exactly the bytes 0x09 to 0x0D and 0x20.
    auto command = ventocore::helper_cmd::decode_command(ventocore::trim(line));
    if (!command) {
        if (log::enabled(log::Level::Warn, TARGET)) {
            log::warn(TARGET, "Invalid message {}. {}", quoted_line(),
                      ventocore::notation::debug(command.error()));
        }
        service.write_response(Response::NoOp{});
        service.shutdown();
        return;
    }
    handle(service, *command);
}

std::expected<void, Error> main() {
    // A request may be 1 MiB and its quoted log lines 5 MiB each: freed memory stays for the next
    // request instead of going back to the system and being faulted in again, page by page.
    (void)::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    log::init_default();

    auto lock = ventocore::PidLock::create("ventoscope", "helper");
    if (!lock) {
        return std::unexpected(Error::Lock{std::move(lock.error())});
    }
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
    if (::chmod(path.c_str(), SOCKET_MODE) != 0) {
        log::error(TARGET, "Failed to change gui helper socket file mode. {}",
                   ventocore::debug(IoError::last_os_error()));
    }
    // A client that hangs up before its reply must cost a failed write, not the process.
    (void)::signal(SIGPIPE, SIG_IGN);

    IoError stopped = Server(listener->get()).run();

    auto released = lock->release();
    listener->reset();
    if (!released) {
        return std::unexpected(Error::Lock{std::move(released.error())});
    }
    return std::unexpected(Error::Io{ventocore::IoFailure{std::move(stopped), socket_path}});
}

} // namespace ventoscope_helper
