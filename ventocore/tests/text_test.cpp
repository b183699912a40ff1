/*
 * Pins the exact text and results of the helpers for numbers, quoting, UTF-8, trimming, system
 * errors and integer parsing. The tests are tables of inputs and expected results, independent of
 * one another, with rows placed on both sides of a limit. Two text forms recur: display is the
 * plain form for messages, debug shows the structure, with strings quoted and escaped. Inputs that
 * may hold a NUL are std::string, since a plain literal would be cut there.
 */
#include "ventocore/text.hpp"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace ventocore;
using namespace std::string_literals;

namespace {

// One value with both of its text forms; debug keeps a point or an exponent on finite numbers,
// display drops a trailing ".0".
struct FloatCase {
    double value;
    std::string display;
    std::string debug;
};

// Both forms use the shortest digits that read back as the same double, so 0.1 + 0.2 shows its 17
// digits. Display never uses an exponent: 5e-324 becomes "0.", 323 zeros and a 5. Debug switches
// to one from 1e16 upwards and below 1e-4, so 9999999999999998.0 and 0.0001 stay plain. Negative
// zero keeps its sign, NaN loses it.
TEST(TextTest, NumberForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const FloatCase cases[] = {
        {4.0, "4", "4.0"},
        {-0.5, "-0.5", "-0.5"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {166.0 / 3.0, "55.333333333333336", "55.333333333333336"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e16, "10000000000000000", "1e16"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        {1.2345e20, "123450000000000000000", "1.2345e20"},
        {-1.5e300, "-15" + std::string(299, '0'), "-1.5e300"},
        {1e-4, "0.0001", "0.0001"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {1e-7, "0.0000001", "1e-7"},
        {-2.5e-10, "-0.00000000025", "-2.5e-10"},
        {5e-324, ("0." + std::string(323, '0') + "5"), "5e-324"},
        {100.0, "100", "100.0"},
        {127.5, "127.5", "127.5"},
        {std::nan(""), "NaN", "NaN"},
        {-std::nan(""), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_f64(c.value), c.display) << c.debug;
        EXPECT_EQ(debug_f64(c.value), c.debug) << c.display;
        // The general overload must agree with the named function, as containers of doubles are
        // printed through debug.
        EXPECT_EQ(debug(c.value), c.debug);
    }
}

TEST(TextTest, Quote) {
    const struct {
        std::string input;
        const char* quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"it's", R"("it's")"},
        {"a\\b", R"("a\\b")"},
        {"1\n2\r3\t4", R"("1\n2\r3\t4")"},
        {"nul\0end"s, R"("nul\0end")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Combining acute accent (grapheme extend), no-break space, soft hyphen, line separator,
        // zero-width joiner, private use, unassigned.
        {"e\xCC\x81", R"("e\u{301}")"},
        {"a\xC2\xA0"
         "b",
         R"("a\u{a0}b")"},
        {"\xC2\xAD", R"("\u{ad}")"},
        {"\xE2\x80\xA8", R"("\u{2028}")"},
        {"\xE2\x80\x8D", R"("\u{200d}")"},
        {"\xEE\x80\x80", R"("\u{e000}")"},
        {"\xF3\xB0\x80\x80", R"("\u{f0000}")"},
        {"\xCD\xB8", R"("\u{378}")"},
        // Invalid bytes: lone continuation, bad lead, truncated sequence, overlong, surrogate, > U+10FFFF.
        {"a\x80"
         "b",
         R"("a\x80b")"},
        {"\xFF\xFE", R"("\xFF\xFE")"},
        {"\xE2\x82"
         "A",
         R"("\xE2\x82A")"},
        {"\xC0\xAF", R"("\xC0\xAF")"},
        {"\xED\xA0\x80", R"("\xED\xA0\x80")"},
        {"\xF4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
        {"end\xE2", R"("end\xE2")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.input), c.quoted) << c.quoted;
    }
}

TEST(TextTest, QuotePathAndDebugOverloads) {
    EXPECT_EQ(quote(std::filesystem::path("/sys/class/drm/card0/device/hwmon/hwmon2/pwm1_max")),
              R"("/sys/class/drm/card0/device/hwmon/hwmon2/pwm1_max")");
    // A path is raw bytes on Linux and need not be UTF-8; the stray byte must show up escaped
    // instead of failing or vanishing.
    EXPECT_EQ(quote(std::filesystem::path("/tmp/a\"b\n\xFF")), R"("/tmp/a\"b\n\xFF")");
    EXPECT_EQ(debug(std::string("x\"")), R"("x\"")");
    EXPECT_EQ(debug(std::string_view("y")), R"("y")");
    EXPECT_EQ(debug(true), "true");
    EXPECT_EQ(debug(false), "false");
    EXPECT_EQ(debug(std::optional<int>{}), "None");
    // Elements inside a container use their own debug form: the string is quoted here, and 1.0
    // keeps its ".0" in the list below.
    EXPECT_EQ(debug(std::optional<std::string>{"a"}), R"(Some("a"))");
    EXPECT_EQ(debug(std::vector<double>{1.0, 0.5}), "[1.0, 0.5]");
    EXPECT_EQ(debug(std::vector<int>{}), "[]");
}

TEST(TextTest, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("DEBUG"));
    // Ends with F4 8F BF BF, which is U+10FFFF, the highest code point; one step further is
    // refused below.
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
    EXPECT_TRUE(is_valid_utf8("a\0b"s));
    // In order: a lone continuation byte, a cut-off sequence, two overlong forms, a surrogate, a
    // value above U+10FFFF, the five-byte form, and a bad byte after good text.
    for (const char* bad : {"\x80", "\xC3", "\xC1\x81", "\xE0\x80\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80",
                            "\xF8\x88\x80\x80\x80", "ok\xFF"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << quote(bad);
    }
}

// White space means the Unicode set, removed from both ends as whole characters; inner spaces
// stay. The zero-width space shares its first two bytes with real spaces such as U+2000, so a
// match on those bytes alone would remove it wrongly.
TEST(TextTest, Trim) {
    const struct {
        std::string input;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  42\n", "42"},
        {"a b", "a b"},
        {" a b ", "a b"},
        // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8", "x"},
        {"\xE2\x80\xA9\xE2\x80\xAFx y\xE2\x81\x9F\xE3\x80\x80", "x y"},
        // Zero-width space is not white space; invalid bytes are kept.
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {" \xFF ", "\xFF"},
        {"\xC2 x", "\xC2 x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.trimmed) << quote(c.input);
    }
}

// Several codes may share a kind, as EACCES and EPERM do. Codes without a kind of their own, such
// as EIO, zero or an unknown number, become Uncategorized instead of failing.
TEST(TextTest, ErrorKindOfErrno) {
    const struct {
        int code;
        ErrorKind kind;
        const char* name;
    } cases[] = {
        {ENOENT, ErrorKind::NotFound, "NotFound"},
        {EACCES, ErrorKind::PermissionDenied, "PermissionDenied"},
        {EPERM, ErrorKind::PermissionDenied, "PermissionDenied"},
        {EAGAIN, ErrorKind::WouldBlock, "WouldBlock"},
        {EEXIST, ErrorKind::AlreadyExists, "AlreadyExists"},
        {ENOTEMPTY, ErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty"},
        {ESTALE, ErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle"},
        {EDQUOT, ErrorKind::FilesystemQuotaExceeded, "FilesystemQuotaExceeded"},
        {ENAMETOOLONG, ErrorKind::FilenameTooLong, "FilenameTooLong"},
        {EROFS, ErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
        {ENOSPC, ErrorKind::StorageFull, "StorageFull"},
        {EISDIR, ErrorKind::IsADirectory, "IsADirectory"},
        {ENOTDIR, ErrorKind::NotADirectory, "NotADirectory"},
        {ELOOP, ErrorKind::FilesystemLoop, "FilesystemLoop"},
        {EFBIG, ErrorKind::FileTooLarge, "FileTooLarge"},
        {ETXTBSY, ErrorKind::ExecutableFileBusy, "ExecutableFileBusy"},
        {E2BIG, ErrorKind::ArgumentListTooLong, "ArgumentListTooLong"},
        {EDEADLK, ErrorKind::Deadlock, "Deadlock"},
        {EINPROGRESS, ErrorKind::InProgress, "InProgress"},
        {ENOMEM, ErrorKind::OutOfMemory, "OutOfMemory"},
        {EIO, ErrorKind::Uncategorized, "Uncategorized"},
        {0, ErrorKind::Uncategorized, "Uncategorized"},
        {9999, ErrorKind::Uncategorized, "Uncategorized"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_of_errno(c.code), c.kind) << c.code;
        EXPECT_EQ(kind_name(c.kind), c.name);
    }
    // These two kinds have no errno row above, so their names are checked separately.
    EXPECT_EQ(kind_name(ErrorKind::InvalidData), "InvalidData");
    EXPECT_EQ(kind_name(ErrorKind::UnexpectedEof), "UnexpectedEof");
}

// There are two sorts of error. One made from an errno keeps its code, shows it in both texts and
// derives its kind from it; one made from a kind and a message has no code, and its debug form
// starts with "Error" instead of "Os".
TEST(TextTest, IoErrorTexts) {
    const IoError missing = IoError::from_errno(ENOENT);
    EXPECT_EQ(display(missing), "No such file or directory (os error 2)");
    EXPECT_EQ(debug(missing), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
    EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.raw_os_error(), 2);

    const IoError denied = IoError::from_errno(EACCES);
    EXPECT_EQ(display(denied), "Permission denied (os error 13)");
    EXPECT_EQ(debug(denied), R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");

    // An unknown code still gives a usable text: the C library's "Unknown error 9999" with the
    // code appended.
    const IoError unknown = IoError::from_errno(9999);
    EXPECT_EQ(unknown.kind(), ErrorKind::Uncategorized);
    EXPECT_EQ(display(unknown), "Unknown error 9999 (os error 9999)");
    EXPECT_EQ(debug(unknown), R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })");

    // Set right before the call that reads it, since other library calls in between could change
    // errno.
    errno = EISDIR;
    const IoError last = IoError::last_os_error();
    EXPECT_EQ(last, IoError::from_errno(EISDIR));
    EXPECT_EQ(last.kind(), ErrorKind::IsADirectory);

    const IoError custom =
        IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
    EXPECT_EQ(display(custom), "stream did not contain valid UTF-8");
    EXPECT_EQ(debug(custom), R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
    EXPECT_EQ(custom.kind(), ErrorKind::InvalidData);
    EXPECT_EQ(custom.raw_os_error(), std::nullopt);
    // Equality looks at the message as well as the kind.
    EXPECT_NE(custom, IoError::with_message(ErrorKind::InvalidData, "other"));
    EXPECT_NE(missing, denied);
}

// The debug texts matter beyond this test: card suffix errors and the logged temperature errors
// contain them word for word.
TEST(TextTest, ParseIntErrorTexts) {
    const struct {
        IntErrorKind kind;
        const char* display;
        const char* debug;
    } cases[] = {
        {IntErrorKind::Empty, "cannot parse integer from empty string", "ParseIntError { kind: Empty }"},
        {IntErrorKind::InvalidDigit, "invalid digit found in string", "ParseIntError { kind: InvalidDigit }"},
        {IntErrorKind::PosOverflow, "number too large to fit in target type",
         "ParseIntError { kind: PosOverflow }"},
        {IntErrorKind::NegOverflow, "number too small to fit in target type",
         "ParseIntError { kind: NegOverflow }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display(ParseIntError{c.kind}), c.display);
        EXPECT_EQ(debug(ParseIntError{c.kind}), c.debug);
    }
}

// Either the parsed value or the kind of failure, so one table can mix both.
template <class T> struct IntCase {
    std::string text;
    std::expected<T, IntErrorKind> want;
};

// T has to be named by the caller, as it cannot be deduced from a braced list. A failed ASSERT
// leaves this function alone: the rest of that table is skipped, but the caller goes on to its
// next one.
template <class T> void check_parse(const std::vector<IntCase<T>>& cases) {
    for (const auto& c : cases) {
        const auto got = parse_int<T>(c.text);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << quote(c.text) << " " << debug(got.error());
            EXPECT_EQ(*got, *c.want) << quote(c.text);
        } else {
            // The value is read just when the assertion fails, which is when there is one.
            ASSERT_FALSE(got.has_value()) << quote(c.text) << " gave " << *got;
            EXPECT_EQ(got.error().kind, c.want.error()) << quote(c.text);
        }
    }
}

// These convert to the expected type of any IntCase, so the same four names serve all integer
// widths.
constexpr auto Empty = std::unexpected(IntErrorKind::Empty);
constexpr auto Invalid = std::unexpected(IntErrorKind::InvalidDigit);
constexpr auto PosOver = std::unexpected(IntErrorKind::PosOverflow);
constexpr auto NegOver = std::unexpected(IntErrorKind::NegOverflow);

// The first problem from the left decides: "99999999999x" has overflowed before the x is reached,
// while "12x" is an invalid digit. A minus sign is an invalid digit for unsigned types, even in
// "-0", and a sign alone is invalid, not empty.
TEST(TextTest, ParseUnsigned) {
    check_parse<std::uint32_t>({
        {"", Empty},
        {"+", Invalid},
        {"-", Invalid},
        {"0", 0u},
        {"+5", 5u},
        {"-5", Invalid},
        {"-0", Invalid},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"00004294967295", 4294967295u},
        {"4294967296", PosOver},
        {"99999999999x", PosOver},
        {"12x", Invalid},
        {" 1", Invalid},
        {"1 ", Invalid},
        {"1\0"s, Invalid},
        {"++1", Invalid},
        {"0x10", Invalid},
        {"1_000", Invalid},
        {"\xD9\xA1", Invalid}, // Arabic-Indic digit one
    });
    // 100000 modulo 65536 is 34464, a plausible 16-bit value, so a result that was merely cut to
    // size would be caught here.
    check_parse<std::uint16_t>({
        {"65535", 65535},
        {"65536", PosOver},
        {"100000", PosOver},
        {"-1", Invalid},
    });
    // Overflow can come from either step of building the number. 1844674407370955161 times 10
    // still fits and adding 6 goes over; 1844674407370955162 times 10 is already too large.
    // Leading zeros do not count towards the length.
    check_parse<std::uint64_t>({
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", PosOver},
        {"18446744073709551620", PosOver},
        {"99999999999999999999", PosOver},
        {"0000000000000000000000000000001", 1u},
    });
}

// The lowest value has no positive counterpart: -2147483648 must parse although 2147483648
// overflows, so negating a parsed positive number would not do. Going past the low end is
// NegOverflow, and as above it is reported before a later bad character.
TEST(TextTest, ParseSigned) {
    check_parse<std::int32_t>({
        {"", Empty},
        {"+", Invalid},
        {"-", Invalid},
        {"-5", -5},
        {"+5", 5},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"2147483648", PosOver},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-2147483649", NegOver},
        {"-99999999999x", NegOver},
        {"--1", Invalid},
        {"-+1", Invalid},
        {"- 1", Invalid},
    });
    check_parse<std::int64_t>({
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", NegOver},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", PosOver},
    });
    // In the narrowest type, 128 and -129 lie one step outside the range on either side.
    check_parse<std::int8_t>({
        {"-128", -128},
        {"127", 127},
        {"128", PosOver},
        {"-129", NegOver},
    });
}

} // namespace
