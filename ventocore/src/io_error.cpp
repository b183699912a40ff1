/*
 * Represents an I/O failure in one of two forms: an errno number with the kind derived from it, or
 * a chosen kind with its own message. The flag os_ tells them apart, and both renderers branch on
 * it to use either code_ or message_. The system's text for an errno is not stored but looked up
 * at each rendering.
 */
#include "ventocore/text.hpp"

#include <array>
#include <fmt/format.h>
#include <string.h>

namespace ventocore {

namespace {

// glibc offers either strerror_r form depending on feature macros; accept both.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
    // The POSIX form returns a status and puts the text in the buffer. Null tells os_message that
    // no text is available.
    return result == 0 ? buffer : nullptr;
}
// The GNU form returns the text itself, which may be a static string outside the buffer, so the
// buffer must not be read instead.
[[maybe_unused]] const char* strerror_result(const char* result, const char* /*buffer*/) {
    return result;
}

std::string os_message(int code) {
    std::array<char, 256> buffer{};
    // The return type of strerror_r picks the overload at compile time, which leaves the other one
    // unused.
    const char* text = strerror_result(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
    if (text == nullptr) {
        return fmt::format("Unknown error {}", code);
    }
    // The conversion to std::string copies the text before the local buffer goes away.
    return text;
}

} // namespace

// The views point at string literals, so they stay valid for the whole run. With no default label,
// a compiler that checks switches over enums can report a kind that has no name here.
std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::NotFound:
        return "NotFound";
    case ErrorKind::PermissionDenied:
        return "PermissionDenied";
    case ErrorKind::ConnectionRefused:
        return "ConnectionRefused";
    case ErrorKind::ConnectionReset:
        return "ConnectionReset";
    case ErrorKind::HostUnreachable:
        return "HostUnreachable";
    case ErrorKind::NetworkUnreachable:
        return "NetworkUnreachable";
    case ErrorKind::ConnectionAborted:
        return "ConnectionAborted";
    case ErrorKind::NotConnected:
        return "NotConnected";
    case ErrorKind::AddrInUse:
        return "AddrInUse";
    case ErrorKind::AddrNotAvailable:
        return "AddrNotAvailable";
    case ErrorKind::NetworkDown:
        return "NetworkDown";
    case ErrorKind::BrokenPipe:
        return "BrokenPipe";
    case ErrorKind::AlreadyExists:
        return "AlreadyExists";
    case ErrorKind::WouldBlock:
        return "WouldBlock";
    case ErrorKind::NotADirectory:
        return "NotADirectory";
    case ErrorKind::IsADirectory:
        return "IsADirectory";
    case ErrorKind::DirectoryNotEmpty:
        return "DirectoryNotEmpty";
    case ErrorKind::ReadOnlyFilesystem:
        return "ReadOnlyFilesystem";
    case ErrorKind::FilesystemLoop:
        return "FilesystemLoop";
    case ErrorKind::StaleNetworkFileHandle:
        return "StaleNetworkFileHandle";
    case ErrorKind::InvalidInput:
        return "InvalidInput";
    // kind_of_errno never yields this kind, nor WriteZero, UnexpectedEof or Other; they suit
    // errors built with with_message, as write_all does for WriteZero.
    case ErrorKind::InvalidData:
        return "InvalidData";
    case ErrorKind::TimedOut:
        return "TimedOut";
    case ErrorKind::WriteZero:
        return "WriteZero";
    case ErrorKind::StorageFull:
        return "StorageFull";
    case ErrorKind::NotSeekable:
        return "NotSeekable";
    case ErrorKind::FilesystemQuotaExceeded:
        return "FilesystemQuotaExceeded";
    case ErrorKind::FileTooLarge:
        return "FileTooLarge";
    case ErrorKind::ResourceBusy:
        return "ResourceBusy";
    case ErrorKind::ExecutableFileBusy:
        return "ExecutableFileBusy";
    case ErrorKind::Deadlock:
        return "Deadlock";
    case ErrorKind::CrossesDevices:
        return "CrossesDevices";
    case ErrorKind::TooManyLinks:
        return "TooManyLinks";
    case ErrorKind::FilenameTooLong:
        return "FilenameTooLong";
    case ErrorKind::ArgumentListTooLong:
        return "ArgumentListTooLong";
    case ErrorKind::Interrupted:
        return "Interrupted";
    case ErrorKind::Unsupported:
        return "Unsupported";
    case ErrorKind::UnexpectedEof:
        return "UnexpectedEof";
    case ErrorKind::OutOfMemory:
        return "OutOfMemory";
    case ErrorKind::InProgress:
        return "InProgress";
    case ErrorKind::Other:
        return "Other";
    case ErrorKind::Uncategorized:
        return "Uncategorized";
    }
    // Reached only by a value outside the listed kinds, such as one made by a cast.
    return "Uncategorized";
}

// Several codes can share a kind, as EACCES and EPERM do, so the number cannot be recovered from
// the kind. That is why from_errno keeps both.
ErrorKind kind_of_errno(int code) {
    switch (code) {
    case ENOENT:
        return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
        return ErrorKind::PermissionDenied;
    case ECONNREFUSED:
        return ErrorKind::ConnectionRefused;
    case ECONNRESET:
        return ErrorKind::ConnectionReset;
    case EHOSTUNREACH:
        return ErrorKind::HostUnreachable;
    case ENETUNREACH:
        return ErrorKind::NetworkUnreachable;
    case ECONNABORTED:
        return ErrorKind::ConnectionAborted;
    case ENOTCONN:
        return ErrorKind::NotConnected;
    case EADDRINUSE:
        return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
        return ErrorKind::AddrNotAvailable;
    case ENETDOWN:
        return ErrorKind::NetworkDown;
    case EPIPE:
        return ErrorKind::BrokenPipe;
    case EEXIST:
        return ErrorKind::AlreadyExists;
    // EWOULDBLOCK has the same value as EAGAIN on Linux; a label of its own would be a duplicate
    // case and fail to compile.
    case EAGAIN:
        return ErrorKind::WouldBlock;
    case ENOTDIR:
        return ErrorKind::NotADirectory;
    case EISDIR:
        return ErrorKind::IsADirectory;
    case ENOTEMPTY:
        return ErrorKind::DirectoryNotEmpty;
    case EROFS:
        return ErrorKind::ReadOnlyFilesystem;
    case ELOOP:
        return ErrorKind::FilesystemLoop;
    case ESTALE:
        return ErrorKind::StaleNetworkFileHandle;
    case EINVAL:
        return ErrorKind::InvalidInput;
    // connect_until turns the EAGAIN of an expired send time-out into this code, so a helper that
    // is too slow shows up as TimedOut and not as WouldBlock.
    case ETIMEDOUT:
        return ErrorKind::TimedOut;
    case ENOSPC:
        return ErrorKind::StorageFull;
    case ESPIPE:
        return ErrorKind::NotSeekable;
    case EDQUOT:
        return ErrorKind::FilesystemQuotaExceeded;
    case EFBIG:
        return ErrorKind::FileTooLarge;
    case EBUSY:
        return ErrorKind::ResourceBusy;
    case ETXTBSY:
        return ErrorKind::ExecutableFileBusy;
    case EDEADLK:
        return ErrorKind::Deadlock;
    case EXDEV:
        return ErrorKind::CrossesDevices;
    case EMLINK:
        return ErrorKind::TooManyLinks;
    case ENAMETOOLONG:
        return ErrorKind::FilenameTooLong;
    case E2BIG:
        return ErrorKind::ArgumentListTooLong;
    case EINTR:
        return ErrorKind::Interrupted;
    case ENOSYS:
        return ErrorKind::Unsupported;
    case ENOMEM:
        return ErrorKind::OutOfMemory;
    case EINPROGRESS:
        return ErrorKind::InProgress;
    // EIO, for one, ends up here. The number still survives in the IoError, so no detail is lost.
    default:
        return ErrorKind::Uncategorized;
    }
}

// Takes the code as it is, without checking that it names an error: 0 would be stored as an OS
// error of kind Uncategorized. A caller passing errno must do so before another call can change
// it.
IoError IoError::from_errno(int code) {
    IoError error;
    error.os_ = true;
    error.code_ = code;
    error.kind_ = kind_of_errno(code);
    return error;
}

// Sets neither os_ nor code_. The message is shown only because os_ keeps its initial value, which
// has to be false.
IoError IoError::with_message(ErrorKind kind, std::string message) {
    IoError error;
    error.kind_ = kind;
    error.message_ = std::move(message);
    return error;
}

ErrorKind IoError::kind() const {
    return kind_;
}

// Empty means that no errno is involved, which keeps such errors distinct from a stored code of 0.
std::optional<int> IoError::raw_os_error() const {
    if (os_) {
        return code_;
    }
    return std::nullopt;
}

// For ENOENT this gives "No such file or directory (os error 2)" in the C locale. An error with
// its own message shows that message alone, without its kind.
std::string display(const IoError& error) {
    if (error.os_) {
        return fmt::format("{} (os error {})", os_message(error.code_), error.code_);
    }
    return error.message_;
}

// Unlike display, this names the kind in both forms and quotes the message. ENOENT starts with "Os
// { code: 2, kind: NotFound", while the zero-length write in write_all starts with "Error { kind:
// WriteZero".
std::string debug(const IoError& error) {
    if (error.os_) {
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", error.code_, kind_name(error.kind_),
                           quote(os_message(error.code_)));
    }
    return fmt::format("Error {{ kind: {}, message: {} }}", kind_name(error.kind_), quote(error.message_));
}

} // namespace ventocore
