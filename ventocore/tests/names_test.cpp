/*
 * Checks how card names, temperature input names and log levels are read from text and turned back
 * into it. Tables pair an input with either a value or the exact error, and cover the ends of the
 * number ranges, odd bytes and near misses. Log output is part of the contract: card parsing must
 * stay silent, while a temperature name logs an error just when its number fails to parse. Those
 * tests therefore start the logger at debug and capture standard error around the calls.
 */
#include "sandbox/log_lines.hpp"
#include "sandbox/process.hpp"
#include "ventocore/card.hpp"
#include "ventocore/log.hpp"
#include "ventocore/log_level.hpp"
#include "ventocore/temp_input.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using sandbox::LogLine;
using ventocore::Card;
using ventocore::LogLevel;
using ventocore::TempInput;
using ventocore::VentocoreError;

// The prefix is judged before the length: "car" has a bad prefix, while "card" has a good one and
// is too short. What follows must be a whole 32-bit unsigned number, where a plus sign and leading
// zeros are allowed, so "card007" is 7 and "card0-DP-1" fails on its suffix. 4294967295 is the
// largest value; one more overflows.
TEST(Card, FromStr) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> number;
        // Compared just for rows without a number; the default lets the other rows leave it out.
        VentocoreError::Variant error = VentocoreError::CardInvalidPrefix{};
    };
    const std::string invalid_digit = "ParseIntError { kind: InvalidDigit }";
    // The s suffix keeps an embedded NUL. Without it "card1\0" would end at the NUL and parse as
    // card 1.
    const std::vector<Case> cases = {
        {"card0", 0},
        {"card007", 7},
        {"card+3", 3},
        {"card4294967295", 4294967295U},
        {"card", std::nullopt, VentocoreError::CardInputTooShort{}},
        {"", std::nullopt, VentocoreError::CardInvalidPrefix{}},
        {"car", std::nullopt, VentocoreError::CardInvalidPrefix{}},
        {"Card0", std::nullopt, VentocoreError::CardInvalidPrefix{}},
        {"renderD128", std::nullopt, VentocoreError::CardInvalidPrefix{}},
        {" card0", std::nullopt, VentocoreError::CardInvalidPrefix{}},
        {"card0-DP-1", std::nullopt, VentocoreError::CardInvalidSuffix{invalid_digit}},
        {"card-1", std::nullopt, VentocoreError::CardInvalidSuffix{invalid_digit}},
        {"card+", std::nullopt, VentocoreError::CardInvalidSuffix{invalid_digit}},
        {"card-", std::nullopt, VentocoreError::CardInvalidSuffix{invalid_digit}},
        {"card 1", std::nullopt, VentocoreError::CardInvalidSuffix{invalid_digit}},
        {"card1\0"s, std::nullopt, VentocoreError::CardInvalidSuffix{invalid_digit}},
        {"card\xd9\xa3", std::nullopt, VentocoreError::CardInvalidSuffix{invalid_digit}},
        {"card4294967296", std::nullopt,
         VentocoreError::CardInvalidSuffix{"ParseIntError { kind: PosOverflow }"}},
    };

    // A stricter filter left by another test could hide a message and let the silence check pass
    // wrongly.
    ventocore::log::init("debug");
    sandbox::StderrCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto card = Card::from_str(c.text);
        if (c.number) {
            ASSERT_TRUE(card.has_value()) << ventocore::debug(card.error());
            // The first star unwraps the result, the second reads the number from the card.
            EXPECT_EQ(**card, *c.number);
        } else {
            ASSERT_FALSE(card.has_value()) << ventocore::debug(*card);
            EXPECT_EQ(card.error(), VentocoreError(c.error));
        }
    }
    EXPECT_EQ(capture.finish(), "") << "card parsing logs nothing";
}

TEST(Card, TextForms) {
    EXPECT_EQ(ventocore::display(Card(12)), "card12");
    EXPECT_EQ(ventocore::debug(Card(12)), "Card(12)");
    EXPECT_EQ(ventocore::display(Card(4294967295U)), "card4294967295");
    EXPECT_EQ(**Card::from_str(ventocore::display(Card(31))), 31U);
}

// After "temp" a number character must follow at once; later characters that are not numeric are
// skipped, so "temp1a2_input" gives 12. Numeric characters other than ASCII digits are kept and
// make the parse fail, as the superscript two does. Such failures and overflow past 65535 are
// logged; a name of the wrong shape is refused silently.
TEST(TempInput, FromStr) {
    struct Case {
        std::string text;
        std::optional<std::uint16_t> number;
        // The parse failure named in the one error line, if one is logged.
        std::optional<std::string> logged = std::nullopt;
    };
    const std::string invalid_digit = "Temp input error ParseIntError { kind: InvalidDigit }";
    // Some literals are split because an escape would otherwise swallow the next digit: "\0"
    // followed by 2 would be read as one octal escape.
    const std::vector<Case> cases = {
        {"temp1_input", 1},
        {"temp01_input", 1},
        {"temp1a2_input", 12},
        {"temp0_input", 0},
        {"temp65535_input", 65535},
        {"temp2_input_input", 2},
        {"temp2\xc3\xa9_input", 2}, // é after the digit is skipped
        {"temp1\0"s
         "2_input",
         12}, // NUL after a digit is skipped
        {"temp1\xff"s
         "2_input",
         12}, // so is a byte that is not UTF-8
        {"temp1\xe0\xa5"s
         "2_input",
         12}, // and a cut-off sequence
        {"temp65536_input", std::nullopt, "Temp input error ParseIntError { kind: PosOverflow }"},
        {"temp99999999999999999999_input", std::nullopt,
         "Temp input error ParseIntError { kind: PosOverflow }"},
        {"temp1\xc2\xb2_input", std::nullopt, invalid_digit}, // U+00B2 SUPERSCRIPT TWO (No)
        {"temp\xd9\xa3_input", std::nullopt, invalid_digit},  // U+0663 ARABIC-INDIC DIGIT THREE (Nd)
        {"temp1\xd9\xa3_input", std::nullopt, invalid_digit},
        {"temp\xe2\x85\xab_input", std::nullopt, invalid_digit}, // U+216B ROMAN NUMERAL TWELVE (Nl)
        {"temp+1_input", std::nullopt},
        {"temp-1_input", std::nullopt},
        {"temp1_input ", std::nullopt},
        {" temp1_input", std::nullopt},
        {"Temp1_input", std::nullopt},
        {"temp1_Input", std::nullopt},
        {"temp1", std::nullopt},
        {"temp_input", std::nullopt},
        {"temp", std::nullopt},
        {"tem", std::nullopt},
        {"", std::nullopt},
        {"temp\0"s
         "1_input",
         std::nullopt},
        {"temp\xff"s
         "1_input",
         std::nullopt},
        {"temp\xc3\xa9"
         "1_input",
         std::nullopt},
    };

    ventocore::log::init("debug");
    for (const auto& c : cases) {
        // Escapes NUL and other unprintable bytes, which would garble the trace as raw text.
        SCOPED_TRACE(testing::PrintToString(c.text));
        // A new capture per row ties the logged lines to that one input.
        sandbox::StderrCapture capture;
        const auto input = TempInput::from_str(c.text);
        const auto lines = sandbox::parse_log_lines(capture.finish());
        if (c.number) {
            ASSERT_TRUE(input.has_value()) << ventocore::debug(input.error());
            EXPECT_EQ(input->number(), *c.number);
        } else {
            ASSERT_FALSE(input.has_value()) << ventocore::debug(*input);
            // The error carries the complete input, including bytes that are not valid text.
            EXPECT_EQ(input.error(), VentocoreError(VentocoreError::InvalidTempInput{c.text}));
        }
        if (c.logged) {
            EXPECT_EQ(lines, (std::vector<LogLine>{{"ERROR", "ventocore::temp_input", *c.logged}}));
        } else {
            // The message is evaluated on failure alone, when there is a first line, so front() is
            // not called on an empty list.
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
}

// Number to text and back is exact, at both ends of the 16-bit range too. The other direction is
// not: "temp01_input" also reads as 1 and would come back as "temp1_input".
TEST(TempInput, TextFormsRoundTrip) {
    EXPECT_EQ(TempInput(3).as_string(), "temp3_input");
    EXPECT_EQ(ventocore::debug(TempInput(1)), "TempInput(1)");
    for (const std::uint16_t n : {std::uint16_t{0}, std::uint16_t{3}, std::uint16_t{65535}}) {
        const auto parsed = TempInput::from_str(TempInput(n).as_string());
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, TempInput(n));
    }
}

// A level has an upper case form for output and a capitalised name for lookup. The lookup is
// exact, unlike the logger's own parse_level, which ignores case: "WARN" and "warn" are both
// refused here.
TEST(LogLevel, Names) {
    struct Case {
        LogLevel level;
        std::string_view upper;
        std::string_view name;
        ventocore::log::Level logger;
    };
    using L = ventocore::log::Level;
    const std::vector<Case> cases = {
        {LogLevel::Off, "OFF", "Off", L::Off},         {LogLevel::Error, "ERROR", "Error", L::Error},
        {LogLevel::Warn, "WARN", "Warn", L::Warn},     {LogLevel::Info, "INFO", "Info", L::Info},
        {LogLevel::Debug, "DEBUG", "Debug", L::Debug}, {LogLevel::Trace, "TRACE", "Trace", L::Trace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ventocore::as_str(c.level), c.upper);
        EXPECT_EQ(ventocore::debug(c.level), c.name);
        EXPECT_EQ(ventocore::log_level_from_name(c.name), c.level);
        EXPECT_EQ(ventocore::to_log_level(c.level), c.logger);
        EXPECT_EQ(ventocore::log_level_from_name(c.upper), std::nullopt);
    }
    for (std::string_view name : {"warn", "wARN", " Warn", "Warn ", "", "Warning"}) {
        EXPECT_EQ(ventocore::log_level_from_name(name), std::nullopt) << name;
    }
}

} // namespace
