/*
 * Renders the error types as text in two forms: display gives a sentence to read, debug gives the
 * case name with its payload. For the variant-based errors, std::visit picks the lambda for the
 * case held, and nested errors are rendered by their own display or debug, so a message is built
 * from the inside out. The lambda sets have no catch-all, so a new case does not compile until
 * each visitor handles it.
 */
#include "ventocore/error.hpp"

#include "ventocore/overloaded.hpp"

#include <string>
#include <string_view>

namespace ventocore {

// An IoFailure has a single text, so both forms match and even the displayed one shows the debug
// form of the system error.
std::string display(const IoFailure& failure) {
    return debug(failure);
}

std::string debug(const IoFailure& failure) {
    // For path /a and error number 13: File system error for "/a". Os { code: 13, kind:
    // PermissionDenied, message: "Permission denied" }
    return "File system error for " + quote(failure.path) + ". " + debug(failure.io);
}

std::string debug(PidFileError error) {
    switch (error) {
    case PidFileError::LockExists:
        return "LockExists";
    case PidFileError::InvalidState:
        return "InvalidState";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "InvalidState";
}

// PidFile and GuiHelper errors appear here in their debug form, so a held lock reads just
// LockExists.
std::string display(const VentocoreError& error) {
    return std::visit(
        Overloaded{
            [](const VentocoreError::CardInvalidPrefix&) -> std::string {
                // The lambdas spell out std::string because std::visit needs one common return
                // type, and a bare literal would deduce const char*.
                return "Card must starts with `card`.";
            },
            [](const VentocoreError::CardInputTooShort&) -> std::string {
                return "Card must start with `card` and ends with a number. The given name is too short.";
            },
            [](const VentocoreError::CardInvalidSuffix& e) -> std::string {
                // The text is appended raw, unlike in debug, which quotes and escapes it.
                return "Value after `card` is invalid " + e.text;
            },
            [](const VentocoreError::InvalidTempInput&) -> std::string {
                // The rejected text is left out here; only debug shows it.
                return "Invalid temperature input";
            },
            [](const VentocoreError::FailedReadVendor&) -> std::string {
                return "Unable to read GPU vendor";
            },
            [](const VentocoreError::Io& e) -> std::string { return display(e.failure); },
            [](const VentocoreError::NoAmdHwMon&) -> std::string { return "Card does not have hwmon"; },
            [](const VentocoreError::PidFile& e) -> std::string { return debug(e.error); },
            [](const VentocoreError::GuiHelper& e) -> std::string { return helper_cmd::debug(e.error); },
        },
        error.value);
}

std::string debug(const VentocoreError& error) {
    return std::visit(
        Overloaded{
            [](const VentocoreError::CardInvalidPrefix&) -> std::string { return "CardInvalidPrefix"; },
            [](const VentocoreError::CardInputTooShort&) -> std::string { return "CardInputTooShort"; },
            [](const VentocoreError::CardInvalidSuffix& e) -> std::string {
                return "CardInvalidSuffix(" + quote(e.text) + ")";
            },
            [](const VentocoreError::InvalidTempInput& e) -> std::string {
                return "InvalidTempInput(" + quote(e.text) + ")";
            },
            [](const VentocoreError::FailedReadVendor&) -> std::string { return "FailedReadVendor"; },
            [](const VentocoreError::Io& e) -> std::string { return "Io(" + debug(e.failure) + ")"; },
            [](const VentocoreError::NoAmdHwMon&) -> std::string { return "NoAmdHwMon"; },
            [](const VentocoreError::PidFile& e) -> std::string { return "PidFile(" + debug(e.error) + ")"; },
            [](const VentocoreError::GuiHelper& e) -> std::string {
                return "GuiHelper(" + helper_cmd::debug(e.error) + ")";
            },
        },
        error.value);
}

// The system error uses its display form: Read from "/a" failed. Permission denied (os error 13)
std::string display(const FileError& error) {
    return std::visit(Overloaded{
                          [](const FileError::Write& e) -> std::string {
                              return "Write to " + quote(e.path) + " failed. " + display(e.io);
                          },
                          [](const FileError::Read& e) -> std::string {
                              return "Read from " + quote(e.path) + " failed. " + display(e.io);
                          },
                          [](const FileError::FileNotFound& e) -> std::string {
                              return "File " + quote(e.path) + " does not exists";
                          },
                      },
                      error.value);
}

std::string debug(const FileError& error) {
    return std::visit(Overloaded{
                          [](const FileError::Write& e) -> std::string {
                              return "Write { io: " + debug(e.io) + ", path: " + quote(e.path) + " }";
                          },
                          [](const FileError::Read& e) -> std::string {
                              return "Read { io: " + debug(e.io) + ", path: " + quote(e.path) + " }";
                          },
                          [](const FileError::FileNotFound& e) -> std::string {
                              // This case holds no system error, only the path, hence the tuple
                              // form instead of named fields.
                              return "FileNotFound(" + quote(e.path) + ")";
                          },
                      },
                      error.value);
}

} // namespace ventocore
