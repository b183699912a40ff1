/*
 * Reads names of the form temp, number, _input into a TempInput and writes them back. from_str
 * checks both ends, gathers the numeric characters and lets parse_int turn them into a 16-bit
 * number; each failure returns InvalidTempInput with the full original text.
 */
#include "ventocore/temp_input.hpp"

#include "ventocore/log.hpp"
#include "ventocore/text.hpp"

#include <string>
#include <utf8proc.h>

namespace ventocore {

namespace {

constexpr std::string_view LOG_TARGET = "ventocore::temp_input";
constexpr std::string_view PREFIX = "temp";
constexpr std::string_view SUFFIX = "_input";

// Counts letter-like and other Unicode numbers as numeric too, not just decimal digits.
bool is_numeric(char32_t code_point) {
    if (code_point >= U'0' && code_point <= U'9') {
        return true;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

} // namespace

std::expected<TempInput, VentocoreError> TempInput::from_str(std::string_view text) {
    const auto invalid = [text] {
        return std::unexpected(VentocoreError::InvalidTempInput{std::string(text)});
    };

    if (!text.starts_with(PREFIX) || !text.ends_with(SUFFIX)) {
        return invalid();
    }

    // Every numeric character from the first one on; anything else after it is skipped.
    std::string digits;
    digits.reserve(4);
    // The suffix stays in rest; it has no numeric characters and so adds nothing.
    std::string_view rest = text.substr(PREFIX.size());
    while (!rest.empty()) {
        const Utf8Char c = decode_utf8(rest, 0);
        // A byte that does not start valid UTF-8 counts as one non-numeric character.
        const std::size_t length = c.length > 0 ? c.length : 1;
        // The first character after the prefix must be numeric, so tempx1_input and temp_input are
        // refused. Later characters of other kinds are passed over: temp1x2_input gathers 12.
        if (c.length > 0 && is_numeric(c.code)) {
            digits.append(rest.substr(0, length));
        } else if (digits.empty()) {
            return invalid();
        }
        rest.remove_prefix(length);
    }

    auto number = parse_int<std::uint16_t>(digits);
    if (!number) {
        log::error(LOG_TARGET, "Temp input error {}", debug(number.error()));
        return invalid();
    }
    return TempInput(*number);
}

std::string TempInput::as_string() const {
    return "temp" + std::to_string(number_) + "_input";
}

std::string debug(const TempInput& input) {
    return "TempInput(" + std::to_string(input.number()) + ")";
}

} // namespace ventocore
