/*
 * Turns strings, doubles and integer-parse errors into text, and checks or trims text that may not
 * be valid UTF-8. quote, is_valid_utf8 and trim walk their input with decode_utf8, where a length
 * of 0 means that no valid character starts at that byte, and each decides for itself what a bad
 * byte means. display_f64 and debug_f64 deal with NaN and infinities first, then share
 * shortest_digits for the digits and plain_layout for placing the decimal point. Nothing here
 * keeps state between calls.
 */
#include "ventocore/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <utf8proc.h>

namespace ventocore {

// The caller must pass a Unicode scalar value: the ranges pick the byte count, and nothing here
// rejects a surrogate or a value past U+10FFFF. U+00E9 takes the two-byte branch: 0xC0 | 3 gives
// C3, 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    // The end of the text gives the same result as a malformed sequence, so callers test pos
    // against the size themselves. A real NUL character comes back as code 0 with length 1; the
    // length tells them apart.
    if (pos >= text.size()) {
        return {0, 0};
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // Allowed range of the second byte. Some lead bytes narrow it below, which is how overlong
    // forms and surrogates are caught without checking the finished code point.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // After E0 a second byte below A0 would encode something under U+0800; after ED one above
        // 9F would land in the surrogates, which start at U+D800.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        // After F0 a second byte below 90 would encode something under U+10000; after F4 one above
        // 8F would pass U+10FFFF.
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {0, 0};
    }
    // Must come before the loop, which reads length bytes without looking at the size again.
    if (pos + length > text.size()) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return {0, 0};
        }
        // Each continuation byte adds six bits. E2 82 AC starts with code 2, becomes 0x82, then
        // 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    return {code, length};
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Shortest round-trip digits of a finite value, and the decimal exponent of the first digit.
struct Digits {
    bool negative;
    std::string digits;
    int exponent;
};

// The value must be finite, since the parsing below relies on an exponent being present. 1234.5 is
// written as 1.2345e+03 and becomes digits "12345" with exponent 3; zero becomes "0" with exponent
// 0.
Digits shortest_digits(double value) {
    // The shortest scientific form of a double takes at most 24 characters, so the conversion
    // cannot run out of room.
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string_view text(buffer.data(), result.ptr);
    Digits out{false, {}, 0};
    if (!text.empty() && text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            out.digits += c;
        }
    }
    std::string_view exponent = text.substr(e + 1);
    // from_chars accepts a minus sign but not a plus, so "+03" would otherwise fail to parse and
    // leave the exponent at 0.
    if (!exponent.empty() && exponent.front() == '+') {
        exponent.remove_prefix(1);
    }
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
    return out;
}

std::string plain_layout(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    const long point = static_cast<long>(d.exponent) + 1; // digits before the decimal point
    const auto count = static_cast<long>(d.digits.size());
    // Digits "12" with exponent -4 give point -3, hence three zeros after "0." and the result
    // 0.00012.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    } else if (point >= count) {
        out += d.digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(point));
    }
    return out;
}

// An empty result means the value is finite and may go on to shortest_digits.
std::optional<std::string> non_finite(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    return std::nullopt;
}

} // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char d = decode_utf8(text, pos);
        if (d.length == 0) {
            // An undecodable byte is shown as two hex digits and skipped alone, so decoding
            // resumes at the very next byte and later valid text stays readable.
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        switch (d.code) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            if (needs_unicode_escape(d.code)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code));
            } else {
                out.append(text.substr(pos, d.length));
            }
            break;
        }
        pos += d.length;
    }
    out += '"';
    return out;
}

// A std::string converts equally well to a string_view and to a path, so without this exact match
// the call would be ambiguous.
std::string quote(const std::string& text) {
    return quote(std::string_view(text));
}

std::string quote(const char* text) {
    return quote(std::string_view(text));
}

std::string quote(const std::filesystem::path& path) {
    return quote(std::string_view(path.native()));
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char d = decode_utf8(text, pos);
        if (d.length == 0) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    // Starting values mean that nothing worth keeping was found yet. Text made up of white space
    // leaves them so, and begin >= end then yields an empty view.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char d = decode_utf8(text, pos);
        const std::size_t length = d.length == 0 ? 1 : d.length;
        // A malformed byte counts as content, so trim never drops it. For "  a b " begin stops at
        // 2 and end finishes at 5, keeping the inner space.
        if (d.length == 0 || !is_white_space(d.code)) {
            if (begin == text.size()) {
                begin = pos;
            }
            end = pos + length;
        }
        pos += length;
    }
    if (begin >= end) {
        return text.substr(0, 0);
    }
    return text.substr(begin, end - begin);
}

// Never uses an exponent, however large or small the value, and shows 1.0 as "1", where debug_f64
// gives "1.0".
std::string display_f64(double value) {
    if (auto text = non_finite(value)) {
        return *text;
    }
    return plain_layout(shortest_digits(value));
}

std::string debug_f64(double value) {
    if (auto text = non_finite(value)) {
        return *text;
    }
    const Digits d = shortest_digits(value);
    const double magnitude = std::fabs(value);
    // Outside this range the plain form would be mostly zeros: 1e16 stays "1e16" and 0.00001
    // becomes "1e-5". Zero is exempted so that it prints as "0.0".
    if (magnitude >= 1e16 || (magnitude != 0.0 && magnitude < 1e-4)) {
        std::string out = d.negative ? "-" : "";
        out += d.digits.front();
        if (d.digits.size() > 1) {
            out += '.';
            out.append(d.digits, 1);
        }
        out += 'e';
        out += std::to_string(d.exponent);
        return out;
    }
    std::string out = plain_layout(d);
    // Keeps a whole number recognisable as floating point.
    if (out.find('.') == std::string::npos) {
        out += ".0";
    }
    return out;
}

std::string debug(const std::string& text) {
    return quote(text);
}
std::string debug(std::string_view text) {
    return quote(text);
}
std::string debug(double value) {
    return debug_f64(value);
}
std::string debug(bool value) {
    return value ? "true" : "false";
}

namespace {
std::string_view int_kind_name(IntErrorKind kind) {
    switch (kind) {
    case IntErrorKind::Empty:
        return "Empty";
    case IntErrorKind::InvalidDigit:
        return "InvalidDigit";
    case IntErrorKind::PosOverflow:
        return "PosOverflow";
    case IntErrorKind::NegOverflow:
        return "NegOverflow";
    }
    return "InvalidDigit";
}
} // namespace

std::string display(const ParseIntError& error) {
    switch (error.kind) {
    case IntErrorKind::Empty:
        return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit:
        return "invalid digit found in string";
    case IntErrorKind::PosOverflow:
        return "number too large to fit in target type";
    case IntErrorKind::NegOverflow:
        return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

std::string debug(const ParseIntError& error) {
    return fmt::format("ParseIntError {{ kind: {} }}", int_kind_name(error.kind));
}

namespace detail {

// Takes digits without a sign, so a '-' or '+' here is an invalid digit. The overflow argument is
// the kind reported when the limit is passed, which lets the caller tell too large from too small.
std::expected<std::uint64_t, ParseIntError> parse_magnitude(std::string_view digits, std::uint64_t limit,
                                                            IntErrorKind overflow) {
    if (digits.empty()) {
        return std::unexpected(ParseIntError{IntErrorKind::Empty});
    }
    std::uint64_t value = 0;
    // Left to right, the first problem met decides: "99999999999x" overflows before the x is seen.
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::unexpected(ParseIntError{IntErrorKind::InvalidDigit});
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit > limit without computing it, so nothing wraps. With limit 255,
        // "256" reaches value 25 and digit 6: (255 - 6) / 10 is 24, so it overflows, while "255"
        // compares 25 with 25 and passes. Checking digit > limit first keeps the subtraction from
        // wrapping.
        if (digit > limit || value > (limit - digit) / 10) {
            return std::unexpected(ParseIntError{overflow});
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace detail

bool needs_unicode_escape(char32_t c) {
    const auto code = static_cast<utf8proc_int32_t>(c);
    switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    // Spaces that look like an ordinary one, such as U+00A0, are escaped so that the reader can
    // tell them apart.
    case UTF8PROC_CATEGORY_ZS:
        return c != U' ';
    default:
        break;
    }
    // A combining mark would otherwise fuse with the opening quote or the previous escape.
    return utf8proc_get_property(code)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

} // namespace ventocore
