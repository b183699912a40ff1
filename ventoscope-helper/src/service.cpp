#include "ventoscope_helper/service.hpp"

#include "internal.hpp"
#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"
#include "ventocore/overloaded.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <malloc.h>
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

constexpr std::string_view REFUSAL = "Refusing to write outside /etc/ventord";

// The decoding failure of a lone byte of 0x80 or above: bytes that start a longer character are
// incomplete on their own, the others are invalid.
std::string utf8_error(unsigned char byte) {
    // These are the bytes that can open a multi-byte character in UTF-8. So 0xC3 gives None, while
    // 0x80, 0xC0 and 0xFF give Some(1).
    const bool starts_character = byte >= 0xC2 && byte <= 0xF4;
    return starts_character ? "Utf8Error { valid_up_to: 0, error_len: None }"
                            : "Utf8Error { valid_up_to: 0, error_len: Some(1) }";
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

    IoError stopped = run_server(listener->get());

    auto released = lock->release();
    listener->reset();
    if (!released) {
        return std::unexpected(Error::Lock{std::move(released.error())});
    }
    return std::unexpected(Error::Io{ventocore::IoFailure{std::move(stopped), socket_path}});
}

} // namespace ventoscope_helper
