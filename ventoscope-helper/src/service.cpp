#include "ventoscope_helper/service.hpp"

#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"
#include "ventocore/overloaded.hpp"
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

// Writes the content to a new file beside the target, flushes it and renames it over the target, so
// that a reader (the daemon's reload) sees the old file or the new one, never a part.
std::expected<void, IoError> replace_file(const std::string& target, std::string_view content) {
    if (target.find('\0') != std::string::npos) {
        return std::unexpected(IoError::from_errno(EINVAL));
    }
    const auto slash = target.rfind('/');
    const std::string dir_path = slash == 0 ? std::string("/") : target.substr(0, slash);
    const std::string name = target.substr(slash + 1);

    UniqueFd dir{::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir.valid()) {
        return std::unexpected(IoError::last_os_error());
    }

    // Only an existing regular file hands on its permission bits, and never its set-id or sticky
    // bits: a set-uid file planted here must not stay set-uid under new content. A symbolic link is
    // replaced like a missing file, so its target's mode does not leak into ours.
    struct stat old {};
    bool keep_mode = false;
    if (::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        keep_mode = S_ISREG(old.st_mode);
    } else if (errno != ENOENT) {
        return std::unexpected(IoError::last_os_error());
    }

    // A new file gets 0666 less the umask from open itself.
    const mode_t create_mode = keep_mode ? 0600 : 0666;
    UniqueFd file;
    std::optional<TempFile> temp;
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

    if (keep_mode && ::fchmod(file.get(), old.st_mode & 0777) != 0) {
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
    bool done = false;
};

// Reads what the connection holds now; the request once it is decided.
std::optional<Request> read_available(Connection& connection) {
    std::array<char, 4096> buffer{};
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

// Handles the connection's request once it is complete or its time is up.
void advance(Connection& connection, bool readable) {
    std::optional<Request> request;
    if (readable) {
        request = read_available(connection);
    }
    if (!request && Clock::now() >= connection.deadline) {
        request = Request{Request::TimedOut{}};
    }
    if (request) {
        serve(std::move(connection.service), std::move(*request));
        connection.done = true;
    }
}

// Opens a slot for a new connection unless its user already holds the most it may.
Connection* admit(std::vector<Connection>& open, UniqueFd stream) {
    const auto uid = ventocore::peer_uid(stream.get());
    if (!uid) {
        log::warn(TARGET, "Dropping client: no peer credentials. {}", ventocore::debug(uid.error()));
        return nullptr;
    }
    const auto held = static_cast<std::size_t>(
        std::ranges::count_if(open, [&](const Connection& c) { return !c.done && c.uid == *uid; }));
    if (held >= MAX_CONNECTIONS_PER_UID) {
        log::warn(TARGET, "Dropping client: uid {} already holds {} connections", *uid,
                  MAX_CONNECTIONS_PER_UID);
        return nullptr;
    }
    log::info(TARGET, "Reading stream...");
    return &open.emplace_back(
        Connection{Service{std::move(stream)}, *uid, Clock::now() + REQUEST_TIMEOUT, {}});
}

int poll_timeout(const std::vector<Connection>& open) {
    if (open.empty()) {
        return -1;
    }
    const auto next = std::ranges::min_element(open, {}, &Connection::deadline)->deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    return static_cast<int>(std::max(left, std::chrono::milliseconds{0}).count());
}

// Reads from every open connection at once, so that no client holds up another, and handles each
// request as soon as it is complete, one at a time. Returns when accepting or polling fails.
void serve_connections(int listener) {
    std::vector<Connection> open;
    std::vector<pollfd> polled;
    for (;;) {
        polled.assign(1, pollfd{listener, POLLIN, 0});
        for (const Connection& connection : open) {
            polled.push_back(pollfd{connection.service.fd(), POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), poll_timeout(open)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }

        for (std::size_t i = 0; i < open.size(); ++i) {
            advance(open[i], polled[i + 1].revents != 0);
        }

        if ((polled[0].revents & POLLIN) != 0) {
            const int stream = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (stream >= 0) {
                // The request often came with the connection; reading it now saves a round of poll.
                if (Connection* added = admit(open, UniqueFd{stream})) {
                    advance(*added, true);
                }
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
        }
        std::erase_if(open, [](const Connection& connection) { return connection.done; });
    }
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
    // Byte by byte, as if each had been read alone: the first line feed or high byte decides.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            return Request{Request::Line{std::move(line_)}};
        }
        if (byte >= 0x80) {
            return Request{Request::NotAscii{utf8_error(byte)}};
        }
        if (line_.size() == MAX_REQUEST_BYTES) {
            return Request{Request::TooLong{}};
        }
        line_.push_back(c);
    }
    return std::nullopt;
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

    serve_connections(listener->get());

    auto released = lock->release();
    listener->reset();
    if (!released) {
        return std::unexpected(Error::Lock{std::move(released.error())});
    }
    return {};
}

} // namespace ventoscope_helper
