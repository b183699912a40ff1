#include "ventocore/notation.hpp"

#include "ventocore/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <vector>

namespace ventocore::notation {

namespace {

// Selects which quote characters get a backslash: Double escapes only ", Single escapes only ',
// and Both escapes the two of them.
enum class Quote : std::uint8_t { Double, Single, Both };

// The longest text one ASCII character becomes: a control, such as \u{1b}.
constexpr std::size_t MAX_ASCII_ESCAPE = 6;

// "\u{1b}" without a formatting call: a request of a million control bytes quotes them all. Returns
// the length written at `to`, which has room for 12 characters.
std::size_t write_unicode_escape(char* to, std::uint32_t code) {
    constexpr std::string_view hex = "0123456789abcdef";
    std::size_t digits = 1;
    for (auto rest = code >> 4; rest != 0; rest >>= 4) {
        ++digits;
    }
    to[0] = '\\';
    to[1] = 'u';
    to[2] = '{';
    for (std::size_t i = digits; i > 0; --i, code >>= 4) {
        to[2 + i] = hex[code & 0xF];
    }
    to[3 + digits] = '}';
    return digits + 4;
}

// Writes one ASCII character, escaped as needed, at `to`; returns its length.
std::size_t write_ascii(char* to, char c, Quote quote) {
    const auto escaped = [&](char letter) {
        to[0] = '\\';
        to[1] = letter;
        return std::size_t{2};
    };
    switch (c) {
    case '\t':
        return escaped('t');
    case '\n':
        return escaped('n');
    case '\r':
        return escaped('r');
    case '\\':
        return escaped('\\');
    case '"':
        if (quote != Quote::Single) {
            return escaped('"');
        }
        break;
    case '\'':
        if (quote != Quote::Double) {
            return escaped('\'');
        }
        break;
    default:
        if (c < 0x20 || c == 0x7F) {
            return write_unicode_escape(to, static_cast<std::uint32_t>(c));
        }
        break;
    }
    to[0] = c;
    return 1;
}

void escape_char(std::string& out, char32_t c, Quote quote) {
    std::array<char, 12> escape{};
    if (c < 0x80) {
        out.append(escape.data(), write_ascii(escape.data(), static_cast<char>(c), quote));
    } else if (needs_unicode_escape(c)) {
        out.append(escape.data(), write_unicode_escape(escape.data(), static_cast<std::uint32_t>(c)));
    } else {
        append_utf8(out, c);
    }
}

void escape_text(std::string& out, std::string_view text, Quote quote) {
    out += '"';
    // ASCII needs no decoding and no character table; it is written in blocks, so that a request of
    // a million bytes is quoted in one quick pass.
    std::array<char, 4096> block{};
    std::size_t used = 0;
    const auto flush = [&] {
        out.append(block.data(), used);
        used = 0;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (used + MAX_ASCII_ESCAPE > block.size()) {
                flush();
            }
            used += write_ascii(block.data() + used, c, quote);
            ++at;
            continue;
        }
        flush();
        auto [code, length] = decode_utf8(text, at);
        if (length == 0) {
            code = 0xFFFD;
            length = 1;
        }
        escape_char(out, code, quote);
        at += length;
    }
    flush();
    out += '"';
}

// These character tests take an int so that the -1 from peek_at at the end of input can be passed
// straight in. It matches none of them, so a loop such as while (is_digit(peek_at(0))) needs no
// separate end check.
bool is_ws(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ident_first(int c) {
    return is_ascii_alpha(c) || c == '_';
}
bool is_ident_other(int c) {
    return is_ident_first(c) || is_digit(c);
}
// The wider set allowed in names written with the r# prefix. The same test tells r#name from a raw
// text such as r#"...".
bool is_ident_raw(int c) {
    return is_ident_other(c) || c == '.' || c == '+' || c == '-';
}

int hex_value(int c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Accepts hex digits whatever the base. With 12a the a is thus still seen as part of the number
// and refused as too large a digit, instead of quietly ending the number after 12.
bool is_int_char(int c) {
    return hex_value(c) >= 0 || c == '_';
}

constexpr std::array<std::string_view, 3> EXTENSIONS = {"unwrap_newtypes", "implicit_some",
                                                        "unwrap_variant_newtypes"};

// Indexed by the index of the active variant alternative, so the names must stay in the order of
// ErrorCode::Variant. Too many names fail to compile, but an alternative added without a name only
// leaves an empty entry at the end.
constexpr std::array<std::string_view, std::variant_size_v<ErrorCode::Variant>> CODE_NAMES = {
    "Eof",
    "ExceededRecursionLimit",
    "ExpectedArray",
    "ExpectedArrayEnd",
    "ExpectedAttribute",
    "ExpectedAttributeEnd",
    "ExpectedBoolean",
    "ExpectedComma",
    "ExpectedChar",
    "ExpectedFloat",
    "ExpectedInteger",
    "ExpectedOption",
    "ExpectedOptionEnd",
    "ExpectedMap",
    "ExpectedMapColon",
    "ExpectedMapEnd",
    "ExpectedStruct",
    "ExpectedStructEnd",
    "ExpectedUnit",
    "ExpectedString",
    "ExpectedStringEnd",
    "ExpectedIdentifier",
    "InvalidEscape",
    "IntegerOutOfBounds",
    "NoSuchExtension",
    "UnclosedBlockComment",
    "UnderscoreAtBeginning",
    "UnexpectedByte",
    "Utf8Error",
    "TrailingCharacters",
    "Message",
};

// The character at pos for an UnexpectedByte error, or the byte itself when no valid one starts there.
char32_t shown_at(std::string_view input, std::size_t pos) {
    const Utf8Char decoded = decode_utf8(input, pos);
    // The caller must make sure that pos is inside the input. The cast through unsigned char keeps
    // a byte such as 0xFF at U+00FF instead of sign-extending it.
    return decoded.length == 0 ? static_cast<unsigned char>(input[pos]) : decoded.code;
}

// These errors concern names rather than a place in the input. error_at counts lines and columns
// from 1, so position 0, 0 cannot be confused with a real one.
Error message_error(std::string text) {
    return Error{ErrorCode::Message{std::move(text)}, Position{0, 0}};
}

} // namespace

std::string debug(const Position& position) {
    return fmt::format("Position {{ line: {}, col: {} }}", position.line, position.col);
}

std::string debug(const ErrorCode& code) {
    std::string out(CODE_NAMES[code.value.index()]);
    // Alternatives that carry data show it in parentheses, as in NoSuchExtension("foo"). Texts go
    // through debug_quote, and the single character of UnexpectedByte is escaped for single
    // quotes.
    if (const auto* escape = std::get_if<ErrorCode::InvalidEscape>(&code.value)) {
        out += '(';
        out += debug_quote(escape->text);
        out += ')';
    } else if (const auto* extension = std::get_if<ErrorCode::NoSuchExtension>(&code.value)) {
        out += '(';
        out += debug_quote(extension->name);
        out += ')';
    } else if (const auto* message = std::get_if<ErrorCode::Message>(&code.value)) {
        out += '(';
        out += debug_quote(message->text);
        out += ')';
    } else if (const auto* byte = std::get_if<ErrorCode::UnexpectedByte>(&code.value)) {
        out += "('";
        escape_char(out, byte->character, Quote::Single);
        out += "')";
    }
    return out;
}

std::string debug(const Error& error) {
    return fmt::format("Error {{ code: {}, position: {} }}", debug(error.code), debug(error.position));
}

// A name that is empty or does not fit the plain identifier rules gets the r# prefix: max_size is
// written as it is, max-size as r#max-size. identifier() drops the prefix again when reading.
void write_identifier(std::string& out, std::string_view name) {
    bool plain = !name.empty() && is_ident_first(static_cast<unsigned char>(name.front()));
    for (const char c : name) {
        plain = plain && is_ident_other(static_cast<unsigned char>(c));
    }
    if (!plain) {
        out += "r#";
    }
    out += name;
}

void write_i32(std::string& out, std::int32_t value) {
    out += std::to_string(value);
}

// Escapes both kinds of quote, unlike debug_quote, which leaves ' alone. Reader::escape() accepts
// either form.
void write_text(std::string& out, std::string_view text) {
    escape_text(out, text, Quote::Both);
}

std::string debug_quote(std::string_view text) {
    std::string out;
    escape_text(out, text, Quote::Double);
    return out;
}

// For name x and expected names A and B the text is: unknown variant `x`, expected one of `A`,
// `B`.
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    std::string text = fmt::format("unknown variant `{}`, expected one of ", name);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        text += fmt::format("{}`{}`", i == 0 ? "" : ", ", expected[i]);
    }
    return message_error(std::move(text));
}

Error missing_field(std::string_view name) {
    return message_error(fmt::format("missing field `{}`", name));
}

Error duplicate_field(std::string_view name) {
    return message_error(fmt::format("duplicate field `{}`", name));
}

Error Reader::error_at(std::size_t offset, ErrorCode code) const {
    Position position{1, 1};
    for (std::size_t i = 0; i < offset && i < input_.size(); ++i) {
        if (input_[i] == '\n') {
            ++position.line;
            position.col = 1;
        } else {
            ++position.col;
        }
    }
    return Error{std::move(code), position};
}

int Reader::peek_at(std::size_t ahead) const {
    const std::size_t at = pos_ + ahead;
    // The cast keeps bytes from 0x80 up positive; with a signed char, 0xFF would otherwise look
    // like the -1 that marks the end.
    return at < input_.size() ? static_cast<unsigned char>(input_[at]) : -1;
}

bool Reader::consume(char c) {
    if (!at_end() && input_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

// The end of input is reported as Eof, whatever code the caller passed for a wrong character. The
// cursor moves only on success.
std::expected<void, Error> Reader::expect(char c, ErrorCode otherwise) {
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    if (input_[pos_] != c) {
        return std::unexpected(error(std::move(otherwise)));
    }
    ++pos_;
    return {};
}

std::expected<void, Error> Reader::skip_ws() {
    // Goes round again after each comment, because more whitespace or another comment may follow.
    // A line comment stops before its newline, which the next round takes as whitespace.
    while (true) {
        while (!at_end() && is_ws(input_[pos_])) {
            ++pos_;
        }
        if (!consume('/')) {
            return {};
        }
        if (at_end()) {
            return std::unexpected(error(ErrorCode::Eof{}));
        }
        if (consume('/')) {
            while (!at_end() && input_[pos_] != '\n') {
                ++pos_;
            }
        } else if (consume('*')) {
            std::size_t level = 1;
            while (level > 0) {
                if (at_end()) {
                    return std::unexpected(error(ErrorCode::UnclosedBlockComment{}));
                }
                if (input_[pos_] == '/' && peek_at(1) == '*') {
                    ++level;
                    pos_ += 2;
                } else if (input_[pos_] == '*' && peek_at(1) == '/') {
                    --level;
                    pos_ += 2;
                } else {
                    ++pos_;
                }
            }
        } else {
            // The slash is already consumed here, so the error shows the character after it.
            return std::unexpected(error(ErrorCode::UnexpectedByte{shown_at(input_, pos_)}));
        }
    }
}

std::expected<void, Error> Reader::begin() {
    if (auto r = skip_ws(); !r) {
        return r;
    }
    // Any number of attributes may stand in front of the value. On success the cursor is on the
    // first character after them and after any whitespace and comments.
    while (peek_at(0) == '#') {
        if (auto r = attribute(); !r) {
            return r;
        }
        if (auto r = skip_ws(); !r) {
            return r;
        }
    }
    return {};
}

// #![enable(name, ...)]
std::expected<void, Error> Reader::attribute() {
    ++pos_;
    if (auto r = expect('!', ErrorCode::ExpectedAttribute{}); !r) {
        return r;
    }
    if (auto r = skip_ws(); !r) {
        return r;
    }
    if (auto r = expect('[', ErrorCode::ExpectedAttribute{}); !r) {
        return r;
    }
    if (auto r = skip_ws(); !r) {
        return r;
    }
    // The end of input is let through on purpose: identifier() then reports Eof, while a wrong
    // character gives ExpectedAttribute rather than the ExpectedIdentifier that identifier() would
    // return.
    if (!at_end() && !is_ident_first(peek_at(0))) {
        return std::unexpected(error(ErrorCode::ExpectedAttribute{}));
    }
    auto word = identifier();
    if (!word) {
        return std::unexpected(word.error());
    }
    if (*word != "enable") {
        return std::unexpected(error(ErrorCode::ExpectedAttribute{}));
    }
    if (auto r = skip_ws(); !r) {
        return r;
    }
    if (auto r = expect('(', ErrorCode::ExpectedAttribute{}); !r) {
        return r;
    }
    while (true) {
        if (auto r = skip_ws(); !r) {
            return r;
        }
        if (!at_end() && !is_ident_first(peek_at(0))) {
            return std::unexpected(error(ErrorCode::ExpectedAttribute{}));
        }
        auto name = identifier();
        if (!name) {
            return std::unexpected(name.error());
        }
        // The name is only compared with the known extensions; it is not stored, and the reader's
        // state does not change apart from the cursor.
        if (std::find(EXTENSIONS.begin(), EXTENSIONS.end(), *name) == EXTENSIONS.end()) {
            return std::unexpected(error(ErrorCode::NoSuchExtension{std::string(*name)}));
        }
        if (auto r = skip_ws(); !r) {
            return r;
        }
        // A comma may be followed by another name or by the closing parenthesis, so
        // (implicit_some,) is accepted. Two names without a comma between them give ExpectedComma.
        if (consume(',')) {
            if (auto r = skip_ws(); !r) {
                return r;
            }
            if (is_ident_first(peek_at(0))) {
                continue;
            }
            break;
        }
        if (is_ident_first(peek_at(0))) {
            return std::unexpected(error(ErrorCode::ExpectedComma{}));
        }
        break;
    }
    if (auto r = expect(')', ErrorCode::ExpectedAttributeEnd{}); !r) {
        return r;
    }
    if (auto r = skip_ws(); !r) {
        return r;
    }
    return expect(']', ErrorCode::ExpectedAttributeEnd{});
}

std::expected<void, Error> Reader::end() {
    if (auto r = skip_ws(); !r) {
        return r;
    }
    if (!at_end()) {
        return std::unexpected(error(ErrorCode::TrailingCharacters{}));
    }
    return {};
}

// Returns a view into the input, without the r# of a raw name. The cursor ends just behind the
// name, and following whitespace is left for the caller.
std::expected<std::string_view, Error> Reader::identifier() {
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    if (!is_ident_first(peek_at(0))) {
        return std::unexpected(error(ErrorCode::ExpectedIdentifier{}));
    }
    // An r needs a look ahead, since it can start a raw text (r"..." or r#"..."#), a raw name
    // (r#max-size) or an ordinary name such as rate.
    if (peek_at(0) == 'r') {
        const int next = peek_at(1);
        if (next < 0) {
            return std::unexpected(error_at(input_.size(), ErrorCode::Eof{}));
        }
        // r" and r## start raw texts, not names.
        if (next == '"' || (next == '#' && !is_ident_raw(peek_at(2)))) {
            return std::unexpected(error(ErrorCode::ExpectedIdentifier{}));
        }
        if (next == '#') {
            // The check above has already seen a valid character after r#, so the name cannot be
            // empty.
            pos_ += 2;
            const std::size_t start = pos_;
            while (is_ident_raw(peek_at(0))) {
                ++pos_;
            }
            return input_.substr(start, pos_ - start);
        }
    }
    const std::size_t start = pos_;
    while (is_ident_other(peek_at(0))) {
        ++pos_;
    }
    return input_.substr(start, pos_ - start);
}

// Steps over 0x, 0o or 0b and returns the base. Without such a prefix nothing is consumed, so in
// 012 the leading zero is read as an ordinary decimal digit.
int Reader::radix_prefix() {
    if (peek_at(0) != '0') {
        return 10;
    }
    const int base = peek_at(1) == 'x' ? 16 : peek_at(1) == 'o' ? 8 : peek_at(1) == 'b' ? 2 : 10;
    if (base != 10) {
        pos_ += 2;
    }
    return base;
}

// Runs after the sign and the base prefix, so 0x with nothing behind it gives Eof and 0x_1 gives
// UnderscoreAtBeginning. It lets through any hex digit; the caller's digit loop compares it with
// the base.
std::expected<void, Error> Reader::first_digit() const {
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    if (!is_int_char(peek_at(0))) {
        return std::unexpected(error(ErrorCode::ExpectedInteger{}));
    }
    if (peek_at(0) == '_') {
        return std::unexpected(error(ErrorCode::UnderscoreAtBeginning{}));
    }
    return {};
}

std::expected<std::int32_t, Error> Reader::i32() {
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    const bool negative = peek_at(0) == '-';
    if (negative || peek_at(0) == '+') {
        ++pos_;
    }
    const int base = radix_prefix();
    if (auto r = first_digit(); !r) {
        return std::unexpected(r.error());
    }
    // The negative range reaches one further, so -2147483648 is accepted while 2147483648 is not.
    // Checking the limit after each digit keeps the 64-bit magnitude far from overflow, since at
    // most 2^31 is multiplied by 16.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    while (is_int_char(peek_at(0))) {
        const int c = peek_at(0);
        if (c != '_') {
            const int digit = hex_value(c);
            // Catches digits too large for the base, such as the 2 in 0b102 or the a in 12a.
            // Underscores between digits are passed over, so 1_000 reads as 1000.
            if (digit >= base) {
                return std::unexpected(error(ErrorCode::ExpectedInteger{}));
            }
            magnitude = magnitude * base + digit;
            if (magnitude > limit) {
                return std::unexpected(error(ErrorCode::IntegerOutOfBounds{}));
            }
        }
        ++pos_;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::expected<std::string, Error> Reader::text() {
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    if (peek_at(0) == '"') {
        return quoted_text();
    }
    if (peek_at(0) == 'r') {
        return raw_text();
    }
    return std::unexpected(error(ErrorCode::ExpectedString{}));
}

// Expects the cursor on the opening quote and leaves it behind the closing one. Line breaks inside
// the quotes are kept as they are.
std::expected<std::string, Error> Reader::quoted_text() {
    ++pos_;
    std::string out;
    while (true) {
        if (at_end()) {
            return std::unexpected(error(ErrorCode::ExpectedStringEnd{}));
        }
        const int c = peek_at(0);
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c == '\\') {
            ++pos_;
            auto escaped = escape();
            if (!escaped) {
                return std::unexpected(escaped.error());
            }
            append_utf8(out, *escaped);
            continue;
        }
        // Copies one whole character at a time, which also checks that the text is valid UTF-8.
        // Quote and backslash are ASCII, so they cannot turn up inside a longer sequence.
        const Utf8Char decoded = decode_utf8(input_, pos_);
        if (decoded.length == 0) {
            return std::unexpected(error(ErrorCode::Utf8Error{}));
        }
        out.append(input_.substr(pos_, decoded.length));
        pos_ += decoded.length;
    }
}

// r#"..."#: no escapes; ends at a quote followed by as many number signs as opened it.
std::expected<std::string, Error> Reader::raw_text() {
    // Expects the cursor on the r. In r##"a"#b"## two signs are counted; the quote after a is
    // followed by only one, so the search goes on, and the result is a"#b. With no signs, the
    // first quote ends the text.
    ++pos_;
    std::size_t hashes = 0;
    while (consume('#')) {
        ++hashes;
    }
    if (auto r = expect('"', ErrorCode::ExpectedString{}); !r) {
        return std::unexpected(r.error());
    }
    const std::size_t start = pos_;
    while (true) {
        if (at_end()) {
            return std::unexpected(error(ErrorCode::ExpectedStringEnd{}));
        }
        if (peek_at(0) == '"') {
            const std::size_t quote = pos_;
            ++pos_;
            std::size_t found = 0;
            // Number signs after a quote that is not the end cannot start the end either: skipping
            // them keeps the search linear.
            while (found < hashes && consume('#')) {
                ++found;
            }
            if (found == hashes) {
                return std::string(input_.substr(start, quote - start));
            }
            continue;
        }
        // The bytes are returned unchanged, but they are still decoded so that invalid UTF-8 is
        // refused here as in quoted texts.
        const Utf8Char decoded = decode_utf8(input_, pos_);
        if (decoded.length == 0) {
            return std::unexpected(error(ErrorCode::Utf8Error{}));
        }
        pos_ += decoded.length;
    }
}

// After the backslash.
std::expected<char32_t, Error> Reader::escape() {
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    auto invalid = [this](const char* text) {
        return std::unexpected(error(ErrorCode::InvalidEscape{text}));
    };
    const int c = peek_at(0);
    switch (c) {
    case '"':
    case '\'':
    case '\\':
        ++pos_;
        return static_cast<char32_t>(c);
    case 'n':
        ++pos_;
        return U'\n';
    case 'r':
        ++pos_;
        return U'\r';
    case 't':
        ++pos_;
        return U'\t';
    case 'x': {
        ++pos_;
        // Takes exactly two hex digits, and they name a code point rather than a raw byte: \xE9
        // returns U+00E9, which quoted_text passes to append_utf8.
        char32_t code = 0;
        for (int i = 0; i < 2; ++i) {
            if (at_end()) {
                return std::unexpected(error(ErrorCode::Eof{}));
            }
            const int digit = hex_value(peek_at(0));
            if (digit < 0) {
                return invalid("Non-hex digit found");
            }
            code = code * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return code;
    }
    case 'u': {
        ++pos_;
        if (at_end()) {
            return std::unexpected(error(ErrorCode::Eof{}));
        }
        if (!consume('{')) {
            return invalid("Missing {");
        }
        char32_t code = 0;
        int digits = 0;
        // Stops at the closing brace or after six digits, so the value stays within 24 bits. A
        // seventh digit is then found where the brace should be and gives the missing brace error.
        while (digits < 6) {
            if (at_end()) {
                return std::unexpected(error(ErrorCode::Eof{}));
            }
            if (peek_at(0) == '}') {
                break;
            }
            const int digit = hex_value(peek_at(0));
            if (digit < 0) {
                return invalid("Non-hex digit found");
            }
            code = code * 16 + static_cast<char32_t>(digit);
            ++digits;
            ++pos_;
        }
        if (digits == 0) {
            return invalid("Expected 1-6 digits, got 0 digits");
        }
        if (at_end()) {
            return std::unexpected(error(ErrorCode::Eof{}));
        }
        if (!consume('}')) {
            return invalid("No } at the end");
        }
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return invalid("Not a valid char");
        }
        return code;
    }
    default:
        return invalid("Unknown escape character");
    }
}

namespace {

// The entries after an opening bracket up to `close`, separated by commas, with an optional comma at the
// end.
template <class Entry>
std::expected<void, Error> entries_until(Reader& reader, char close, const ErrorCode& end_kind,
                                         Entry&& entry) {
    // The caller has already consumed the opening bracket. Looking for the closing one before each
    // entry allows both an empty group and a comma at the end, as in [1,]. A comma is required
    // between entries, so [1 2] fails at the 2 with end_kind.
    while (true) {
        if (auto r = reader.skip_ws(); !r) {
            return r;
        }
        if (reader.consume(close)) {
            return {};
        }
        if (auto r = entry(); !r) {
            return r;
        }
        if (auto r = reader.skip_ws(); !r) {
            return r;
        }
        if (reader.consume(close)) {
            return {};
        }
        if (auto r = reader.expect(',', end_kind); !r) {
            return r;
        }
    }
}

// The colon after a key, then the value.
template <class Value> std::expected<void, Error> colon_and_value(Reader& reader, Value&& value) {
    if (auto r = reader.skip_ws(); !r) {
        return r;
    }
    if (auto r = reader.expect(':', ErrorCode::ExpectedMapColon{}); !r) {
        return r;
    }
    // The value callback must start on the value itself: skip_value, for one, does not skip
    // leading whitespace and would refuse it.
    if (auto r = reader.skip_ws(); !r) {
        return r;
    }
    return value();
}

// `(` value `,`? `)`.
template <class Value>
std::expected<void, Error> one_in_parentheses(Reader& reader, const ErrorCode& open_kind,
                                              const ErrorCode& end_kind, Value&& value) {
    if (auto r = reader.expect('(', open_kind); !r) {
        return r;
    }
    if (auto r = reader.skip_ws(); !r) {
        return r;
    }
    if (auto r = value(); !r) {
        return r;
    }
    if (auto r = reader.skip_ws(); !r) {
        return r;
    }
    // Accepts (5) and (5,). In (5, 6) the comma is taken as the final one, and the 6 then fails
    // with end_kind.
    if (reader.consume(',')) {
        if (auto r = reader.skip_ws(); !r) {
            return r;
        }
    }
    return reader.expect(')', end_kind);
}

} // namespace

// Calls read_item once per item with the cursor on its first character. The callback must consume
// exactly that item, because a comma or the closing bracket is looked for next. Items handed over
// before a failure are not taken back.
std::expected<void, Error> Reader::list(const std::function<std::expected<void, Error>()>& read_item) {
    if (auto r = skip_ws(); !r) {
        return r;
    }
    if (auto r = expect('[', ErrorCode::ExpectedArray{}); !r) {
        return r;
    }
    return entries_until(*this, ']', ErrorCode::ExpectedArrayEnd{}, read_item);
}

std::expected<void, Error>
Reader::single_payload(const std::function<std::expected<void, Error>()>& read_value) {
    if (auto r = skip_ws(); !r) {
        return r;
    }
    return one_in_parentheses(*this, ErrorCode::ExpectedStruct{}, ErrorCode::ExpectedStructEnd{}, read_value);
}

std::expected<void, Error>
Reader::named_fields(std::span<const std::string_view> fields,
                     const std::function<std::expected<void, Error>(std::size_t)>& read_value) {
    if (auto r = skip_ws(); !r) {
        return r;
    }
    if (auto r = expect('(', ErrorCode::ExpectedStruct{}); !r) {
        return r;
    }
    // Fields may come in any order. With fields a and b, the input (b: 2, a: 1) calls read_value
    // with index 1 and then 0. Names that are not in the list have their values skipped.
    std::vector<bool> seen(fields.size(), false);
    const auto field = [&]() -> std::expected<void, Error> {
        auto name = identifier();
        if (!name) {
            return std::unexpected(name.error());
        }
        const auto known = std::find(fields.begin(), fields.end(), *name);
        // Equals fields.size() for an unknown name, so it may be used as an index only after the
        // check of known.
        const auto index = static_cast<std::size_t>(known - fields.begin());
        // Checked as soon as the name is read, so a duplicate is reported whatever follows it.
        if (known != fields.end()) {
            if (seen[index]) {
                return std::unexpected(duplicate_field(*name));
            }
            seen[index] = true;
        }
        return colon_and_value(*this,
                               [&] { return known != fields.end() ? read_value(index) : skip_value(); });
    };
    if (auto r = entries_until(*this, ')', ErrorCode::ExpectedStructEnd{}, field); !r) {
        return r;
    }
    // This check has to wait for the closing parenthesis. If several fields are missing, the first
    // in the order of the list is the one reported.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i]) {
            return std::unexpected(missing_field(fields[i]));
        }
    }
    return {};
}

// Steps over one value of any kind, with the cursor on its first character. depth counts the
// enclosing groups; each branch that nests compares it with MAX_SKIP_DEPTH, so the recursion stays
// bounded however deeply the input nests.
std::expected<void, Error> Reader::skip_value(int depth) {
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    const int c = peek_at(0);
    switch (c) {
    case '(':
        return skip_parenthesised(depth);
    case '[':
        return skip_group(']', ErrorCode::ExpectedArrayEnd{}, depth, false);
    case '{':
        return skip_group('}', ErrorCode::ExpectedMapEnd{}, depth, true);
    case '"':
        // The decoded text is thrown away; reading it in full still reports bad escapes and
        // invalid UTF-8.
        if (auto r = quoted_text(); !r) {
            return std::unexpected(r.error());
        }
        return {};
    case '\'':
        return skip_char();
    default:
        break;
    }
    if (c == '+' || c == '-' || c == '.' || is_digit(c)) {
        return skip_number();
    }
    // Must come before the call of identifier(), which refuses raw texts. A raw name such as
    // r#max-size fails this test and is read as a name below.
    if (c == 'r' && (peek_at(1) == '"' || (peek_at(1) == '#' && !is_ident_raw(peek_at(2))))) {
        if (auto r = raw_text(); !r) {
            return std::unexpected(r.error());
        }
        return {};
    }
    if (!is_ident_first(c)) {
        return std::unexpected(error(ErrorCode::UnexpectedByte{shown_at(input_, pos_)}));
    }
    auto name = identifier();
    if (!name) {
        return std::unexpected(name.error());
    }
    if (*name == "true" || *name == "false" || *name == "None" || *name == "inf" || *name == "NaN") {
        return {};
    }
    if (auto r = skip_ws(); !r) {
        return r;
    }
    if (*name == "Some") {
        // Some( ) recurses without passing through skip_group or skip_parenthesised, so it needs
        // its own depth check.
        if (depth >= MAX_SKIP_DEPTH) {
            return std::unexpected(error(ErrorCode::ExceededRecursionLimit{}));
        }
        return one_in_parentheses(*this, ErrorCode::ExpectedOption{}, ErrorCode::ExpectedOptionEnd{},
                                  [&] { return skip_value(depth + 1); });
    }
    // A name alone is a unit value; a parenthesised group may follow it.
    if (peek_at(0) == '(') {
        return skip_parenthesised(depth);
    }
    return {};
}

// (), (value, ...) or (name: value, ...): the first entry decides between values and fields.
std::expected<void, Error> Reader::skip_parenthesised(int depth) {
    if (depth >= MAX_SKIP_DEPTH) {
        return std::unexpected(error(ErrorCode::ExceededRecursionLimit{}));
    }
    const std::size_t open = pos_;
    ++pos_;
    if (auto r = skip_ws(); !r) {
        return r;
    }
    bool fields = false;
    if (is_ident_first(peek_at(0))) {
        const std::size_t start = pos_;
        // Looks ahead for a name followed by a colon, then rewinds: (x: 1) holds fields, (Red, 2)
        // holds values. A failure here only means that these are not fields; the same characters
        // are read again below, and errors are reported then.
        fields = identifier().has_value() && skip_ws().has_value() && peek_at(0) == ':';
        pos_ = start;
    }
    if (!fields) {
        // skip_group steps over the opening bracket itself, so the cursor goes back to it. depth
        // is passed on unchanged, so the pair of parentheses counts once.
        pos_ = open;
        return skip_group(')', ErrorCode::ExpectedStructEnd{}, depth, false);
    }
    return entries_until(*this, ')', ErrorCode::ExpectedStructEnd{}, [&]() -> std::expected<void, Error> {
        if (auto r = identifier(); !r) {
            return std::unexpected(r.error());
        }
        return colon_and_value(*this, [&] { return skip_value(depth + 1); });
    });
}

// A list, a map or a tuple, from its opening bracket on.
std::expected<void, Error> Reader::skip_group(char close, ErrorCode end_kind, int depth, bool map) {
    if (depth >= MAX_SKIP_DEPTH) {
        return std::unexpected(error(ErrorCode::ExceededRecursionLimit{}));
    }
    // The cursor must be on the opening bracket, which is passed over unchecked. With map set,
    // each entry is a key, a colon and a value, and the key may be any value too.
    ++pos_;
    return entries_until(*this, close, end_kind, [&]() -> std::expected<void, Error> {
        if (auto r = skip_value(depth + 1); !r) {
            return r;
        }
        if (!map) {
            return {};
        }
        return colon_and_value(*this, [&] { return skip_value(depth + 1); });
    });
}

// 'c' or an escape as in texts.
std::expected<void, Error> Reader::skip_char() {
    ++pos_;
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    if (consume('\\')) {
        if (auto r = escape(); !r) {
            return std::unexpected(r.error());
        }
    } else if (peek_at(0) == '\'') {
        return std::unexpected(error(ErrorCode::ExpectedChar{}));
    } else {
        const Utf8Char decoded = decode_utf8(input_, pos_);
        if (decoded.length == 0) {
            return std::unexpected(error(ErrorCode::Utf8Error{}));
        }
        pos_ += decoded.length;
    }
    return expect('\'', ErrorCode::ExpectedChar{});
}

// Integers as in i32() but of any size, decimal numbers with fraction and exponent, inf and NaN.
std::expected<void, Error> Reader::skip_number() {
    if (peek_at(0) == '+' || peek_at(0) == '-') {
        ++pos_;
    }
    if (at_end()) {
        return std::unexpected(error(ErrorCode::Eof{}));
    }
    if (peek_at(0) == '_') {
        return std::unexpected(error(ErrorCode::UnderscoreAtBeginning{}));
    }
    // Only signed words get here, since skip_value treats a bare inf or NaN as a name. The whole
    // word is read before comparing, so -info is not taken for -inf, and the cursor returns to its
    // start before the error is made.
    if (is_ascii_alpha(peek_at(0))) {
        const std::size_t start = pos_;
        while (is_ident_other(peek_at(0))) {
            ++pos_;
        }
        const std::string_view word = input_.substr(start, pos_ - start);
        if (word == "inf" || word == "NaN") {
            return {};
        }
        pos_ = start;
        return std::unexpected(error(ErrorCode::ExpectedInteger{}));
    }
    const int base = radix_prefix();
    if (base != 10) {
        if (auto r = first_digit(); !r) {
            return r;
        }
        while (is_int_char(peek_at(0))) {
            if (peek_at(0) != '_' && hex_value(peek_at(0)) >= base) {
                return std::unexpected(error(ErrorCode::ExpectedInteger{}));
            }
            ++pos_;
        }
        return {};
    }
    // Counts digits on both sides of the point, so 5. and .5 pass while a lone point does not;
    // 1_000.25 counts six. Underscores are taken only before the point.
    std::size_t digits = 0;
    while (is_digit(peek_at(0)) || peek_at(0) == '_') {
        digits += is_digit(peek_at(0)) ? 1 : 0;
        ++pos_;
    }
    if (consume('.')) {
        while (is_digit(peek_at(0))) {
            ++digits;
            ++pos_;
        }
    }
    if (digits == 0) {
        return std::unexpected(
            error(at_end() ? ErrorCode{ErrorCode::Eof{}} : ErrorCode{ErrorCode::ExpectedFloat{}}));
    }
    // An exponent needs at least one digit after its optional sign: 1e-3 passes, while 1e- at the
    // end of input gives Eof.
    if (peek_at(0) == 'e' || peek_at(0) == 'E') {
        ++pos_;
        if (peek_at(0) == '+' || peek_at(0) == '-') {
            ++pos_;
        }
        if (at_end()) {
            return std::unexpected(error(ErrorCode::Eof{}));
        }
        if (!is_digit(peek_at(0))) {
            return std::unexpected(error(ErrorCode::ExpectedFloat{}));
        }
        while (is_digit(peek_at(0))) {
            ++pos_;
        }
    }
    return {};
}

} // namespace ventocore::notation
