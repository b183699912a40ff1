// Shared text forms: quoting, number forms, lists, optionals, the system error and integer parsing.
#pragma once

#include <cerrno>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ventocore {

// A text between double quotes, escaped like a string literal: \" \\ \n \r \t \0, and \u{..} for
// characters that are not printable or that extend a grapheme. Invalid UTF-8 bytes show as \xNN.
[[nodiscard]] std::string quote(std::string_view text);
// Exact matches, so that a std::string or a literal does not weigh the string_view and path overloads.
[[nodiscard]] std::string quote(const std::string& text);
[[nodiscard]] std::string quote(const char* text);

// Whether quoting writes this character as \u{..}: not printable (categories Cc, Cf, Cs, Co, Cn, Zl,
// Zp, and Zs but the space), or extending a grapheme.
[[nodiscard]] bool needs_unicode_escape(char32_t c);

// A path in quoted form (its bytes, as quote does).
[[nodiscard]] std::string quote(const std::filesystem::path& path);

// One UTF-8 character starting at pos: no overlong forms, no surrogates, nothing above U+10FFFF.
// Its length is 0 when no valid character starts there (or pos is at the end).
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;
};
[[nodiscard]] Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 bytes of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Whether the bytes are valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text without Unicode white space at both ends (White_Space property; invalid UTF-8 is kept).
[[nodiscard]] std::string_view trim(std::string_view text);

// Shortest round-trip digits, no exponent, no forced fraction: 4, -0.5, 55.333333333333336, NaN, inf.
[[nodiscard]] std::string display_f64(double value);

// Shortest round-trip digits with at least one fractional digit (4.0); exponent form (1e16, 1.5e-5)
// when the magnitude is at least 1e16 or non-zero below 1e-4.
[[nodiscard]] std::string debug_f64(double value);

// Overloads for the built-in kinds, so that composite debug texts can call debug() on every part.
[[nodiscard]] std::string debug(const std::string& text);
[[nodiscard]] std::string debug(std::string_view text);
[[nodiscard]] std::string debug(double value);
[[nodiscard]] std::string debug(bool value);
template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] std::string debug(T value) {
    return std::to_string(value);
}

// Declared together so each can print the other (an optional list, a list of optionals).
template <class T> [[nodiscard]] std::string debug(const std::optional<T>& value);
template <class T> [[nodiscard]] std::string debug(const std::vector<T>& values);

template <class T> [[nodiscard]] std::string debug(const std::optional<T>& value) {
    if (!value) {
        return "None";
    }
    return "Some(" + debug(*value) + ")";
}

template <class T> [[nodiscard]] std::string debug(const std::vector<T>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        out += debug(values[i]);
    }
    out += "]";
    return out;
}

// The kind of a system error: one word for a family of error numbers, printed in debug texts so that
// a reader sees the failure without knowing the numbers.
enum class ErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FilesystemQuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    FilenameTooLong,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    InProgress,
    Other,
    Uncategorized,
};

[[nodiscard]] std::string_view kind_name(ErrorKind kind);
[[nodiscard]] ErrorKind kind_of_errno(int code);

// The system error: an OS error number, or a kind with a message.
class IoError {
  public:
    [[nodiscard]] static IoError from_errno(int code);
    [[nodiscard]] static IoError last_os_error() { return from_errno(errno); }
    [[nodiscard]] static IoError with_message(ErrorKind kind, std::string message);

    [[nodiscard]] ErrorKind kind() const;
    // The OS error number, if this is an OS error.
    [[nodiscard]] std::optional<int> raw_os_error() const;

    bool operator==(const IoError&) const = default;

  private:
    IoError() = default;
    int code_ = 0;
    ErrorKind kind_ = ErrorKind::Uncategorized;
    std::string message_;
    bool os_ = false;

    friend std::string display(const IoError& error);
    friend std::string debug(const IoError& error);
};

// "Permission denied (os error 13)", or the message of a kind-and-message error.
[[nodiscard]] std::string display(const IoError& error);
// Os { code: 13, kind: PermissionDenied, message: "Permission denied" }, or
// Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }.
[[nodiscard]] std::string debug(const IoError& error);

enum class IntErrorKind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };

struct ParseIntError {
    IntErrorKind kind;
    bool operator==(const ParseIntError&) const = default;
};

// "invalid digit found in string", "cannot parse integer from empty string", ...
[[nodiscard]] std::string display(const ParseIntError& error);
// ParseIntError { kind: InvalidDigit }
[[nodiscard]] std::string debug(const ParseIntError& error);

namespace detail {
[[nodiscard]] std::expected<std::uint64_t, ParseIntError>
parse_magnitude(std::string_view digits, std::uint64_t limit, IntErrorKind overflow);
}

// Decimal integer over the whole text: one optional leading sign ("+", or "-" for signed types),
// then ASCII digits only. A lone sign is InvalidDigit, an empty text Empty.
template <std::integral T>
requires(!std::same_as<T, bool>)
    [[nodiscard]] std::expected<T, ParseIntError> parse_int(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(ParseIntError{IntErrorKind::Empty});
    }
    bool negative = false;
    if (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) {
            return std::unexpected(ParseIntError{IntErrorKind::InvalidDigit});
        }
    }
    using U = std::make_unsigned_t<T>;
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1
                                         : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    auto magnitude = detail::parse_magnitude(
        text, limit, negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow);
    if (!magnitude) {
        return std::unexpected(magnitude.error());
    }
    if (negative) {
        return static_cast<T>(static_cast<U>(0) - static_cast<U>(*magnitude));
    }
    return static_cast<T>(*magnitude);
}

} // namespace ventocore
