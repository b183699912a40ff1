/*
 * Pins the exact display and debug text of the error types, and the implicit conversion from
 * IoFailure to VentocoreError. The first test builds a table of errors, renders each one both ways
 * through a shared template and compares the strings in a single loop. Expected texts are
 * assembled from a few constants, so a nested error must read the same inside its wrapper as it
 * does alone.
 */
#include "ventocore/error.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using ventocore::FileError;
using ventocore::IoError;
using ventocore::IoFailure;
using ventocore::PidFileError;
using ventocore::VentocoreError;
using ventocore::helper_cmd::GuiHelperError;

// The numbers and messages are those of Linux, as the message part comes from the system at run
// time. Another platform may number or word them differently.
const std::string NOT_FOUND_DEBUG = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
const std::string DENIED_DEBUG = R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })";
const std::string DENIED_DISPLAY = "Permission denied (os error 13)";
const std::string REFUSED_DEBUG =
    R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })";
const std::string EOF_DEBUG = "Error { code: Eof, position: Position { line: 1, col: 1 } }";
const std::string NOT_FOUND_DISPLAY = "No such file or directory (os error 2)";

// Holds finished strings instead of the error, which lets unrelated error types share one table.
struct Case {
    std::string display;
    std::string debug;
    std::string expected_display;
    std::string expected_debug;
};

// Overload resolution picks display and debug for E, so a type lacking either one fails to compile
// here.
template <class E> Case texts(const E& error, std::string expected_display, std::string expected_debug) {
    return {ventocore::display(error), ventocore::debug(error), std::move(expected_display),
            std::move(expected_debug)};
}

TEST(Error, Texts) {
    const IoError not_found = IoError::from_errno(ENOENT);
    const IoError denied = IoError::from_errno(EACCES);
    // IoFailure is expected to give the same text for display and debug, which is why hwmon_text
    // is passed twice in its row.
    const IoFailure hwmon{not_found, "/sys/class/drm/card1/device/hwmon"};
    const std::string hwmon_text =
        R"(File system error for "/sys/class/drm/card1/device/hwmon". )" + NOT_FOUND_DEBUG;
    // The path holds a real quote and a real newline. The raw string below expects them as the
    // two-character escapes \" and \n, so the message stays on one line.
    const IoFailure quoted{denied, "/etc/ventord/a\"b\nc"};
    const std::string quoted_text = R"(File system error for "/etc/ventord/a\"b\nc". )" + DENIED_DEBUG;
    const IoError refused = IoError::from_errno(ECONNREFUSED);
    const ventocore::notation::Error eof{ventocore::notation::ErrorCode::Eof{}, {1, 1}};
    const std::string pwm_max = "/sys/class/drm/card0/device/hwmon/hwmon2/pwm1_max";

    // Rows go from plain IoError and IoFailure to VentocoreError and then FileError. For a wrapped
    // error, display shows the inner text alone, while debug adds the variant name, as in
    // "LockExists" against "PidFile(LockExists)". The rows with an empty path check that it still
    // prints as a pair of quotes.
    const std::vector<Case> cases = {
        texts(IoError::from_errno(ENOENT), NOT_FOUND_DISPLAY, NOT_FOUND_DEBUG),
        texts(IoError::from_errno(EACCES), DENIED_DISPLAY, DENIED_DEBUG),
        texts(hwmon, hwmon_text, hwmon_text),
        texts(quoted, quoted_text, quoted_text),

        texts(VentocoreError(VentocoreError::CardInvalidPrefix{}), "Card must starts with `card`.",
              "CardInvalidPrefix"),
        texts(VentocoreError(VentocoreError::CardInputTooShort{}),
              "Card must start with `card` and ends with a number. The given name is too short.",
              "CardInputTooShort"),
        texts(VentocoreError(VentocoreError::CardInvalidSuffix{"ParseIntError { kind: PosOverflow }"}),
              "Value after `card` is invalid ParseIntError { kind: PosOverflow }",
              R"(CardInvalidSuffix("ParseIntError { kind: PosOverflow }"))"),
        texts(VentocoreError(VentocoreError::InvalidTempInput{"x\"y"}), "Invalid temperature input",
              R"(InvalidTempInput("x\"y"))"),
        texts(VentocoreError(VentocoreError::FailedReadVendor{}), "Unable to read GPU vendor",
              "FailedReadVendor"),
        texts(VentocoreError(hwmon), hwmon_text, "Io(" + hwmon_text + ")"),
        texts(VentocoreError(VentocoreError::NoAmdHwMon{}), "Card does not have hwmon", "NoAmdHwMon"),
        texts(VentocoreError(VentocoreError::PidFile{PidFileError::LockExists}), "LockExists",
              "PidFile(LockExists)"),
        texts(VentocoreError(VentocoreError::PidFile{PidFileError::InvalidState}), "InvalidState",
              "PidFile(InvalidState)"),
        texts(VentocoreError(VentocoreError::GuiHelper{GuiHelperError::NoSockFile{}}), "NoSockFile",
              "GuiHelper(NoSockFile)"),
        texts(VentocoreError(VentocoreError::GuiHelper{GuiHelperError::UnableToConnect{refused}}),
              "UnableToConnect(" + REFUSED_DEBUG + ")", "GuiHelper(UnableToConnect(" + REFUSED_DEBUG + "))"),
        texts(VentocoreError(VentocoreError::GuiHelper{GuiHelperError::Serialize{eof}}),
              "Serialize(" + EOF_DEBUG + ")", "GuiHelper(Serialize(" + EOF_DEBUG + "))"),

        texts(FileError(FileError::Write{denied, "/sys/class/drm/card0/device/hwmon/hwmon2/pwm1"}),
              R"(Write to "/sys/class/drm/card0/device/hwmon/hwmon2/pwm1" failed. )" + DENIED_DISPLAY,
              "Write { io: " + DENIED_DEBUG + R"(, path: "/sys/class/drm/card0/device/hwmon/hwmon2/pwm1" })"),
        texts(FileError(FileError::Read{denied, pwm_max}),
              "Read from \"" + pwm_max + "\" failed. " + DENIED_DISPLAY,
              "Read { io: " + DENIED_DEBUG + ", path: \"" + pwm_max + "\" }"),
        texts(FileError(FileError::Read{not_found, ""}), R"(Read from "" failed. )" + NOT_FOUND_DISPLAY,
              "Read { io: " + NOT_FOUND_DEBUG + R"(, path: "" })"),
        texts(FileError(FileError::FileNotFound{"/sys/class/drm/card0/device/vendor"}),
              R"(File "/sys/class/drm/card0/device/vendor" does not exists)",
              R"(FileNotFound("/sys/class/drm/card0/device/vendor"))"),
        texts(FileError(FileError::FileNotFound{""}), R"(File "" does not exists)", R"(FileNotFound(""))"),
    };
    // EXPECT_EQ lets the loop carry on after a mismatch, so one run reports every differing row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.display, c.expected_display);
        EXPECT_EQ(c.debug, c.expected_debug);
    }
    // The table reaches PidFileError only through VentocoreError, so its own debug overload is
    // checked here.
    EXPECT_EQ(ventocore::debug(PidFileError::LockExists), "LockExists");
}

// Covers the conversion that open_hw_mon depends on when it returns an IoFailure where a
// VentocoreError is expected.
TEST(Error, IoFailureConvertsToIoVariant) {
    const IoFailure failure{IoError::from_errno(EACCES), "/var/lib/ventord"};
    // Written with = on purpose: this form compiles only while the conversion is implicit.
    const VentocoreError error = failure;
    // Stops the test if another variant is held, since std::get on the next line would throw.
    ASSERT_TRUE(error.is<VentocoreError::Io>());
    // Compares the whole failure, so both the error and its path must survive the conversion.
    EXPECT_EQ(std::get<VentocoreError::Io>(error.value).failure, failure);
}

} // namespace
