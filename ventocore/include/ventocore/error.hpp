// The library's error values and their texts.
#pragma once

#include "ventocore/helper_cmd.hpp"
#include "ventocore/one_of.hpp"
#include "ventocore/text.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace ventocore {

// A file-system error together with the path it concerns.
struct IoFailure {
    IoError io;
    std::filesystem::path path;
    bool operator==(const IoFailure&) const = default;
};

// File system error for "<path>". <io debug>  (display and debug are the same text)
[[nodiscard]] std::string display(const IoFailure& failure);
[[nodiscard]] std::string debug(const IoFailure& failure);

enum class PidFileError : std::uint8_t { LockExists, InvalidState };

// LockExists, InvalidState
[[nodiscard]] std::string debug(PidFileError error);

struct VentocoreErrorCases {
    struct CardInvalidPrefix {
        bool operator==(const CardInvalidPrefix&) const = default;
    };
    struct CardInputTooShort {
        bool operator==(const CardInputTooShort&) const = default;
    };
    // The debug text of the number-parse failure.
    struct CardInvalidSuffix {
        std::string text;
        bool operator==(const CardInvalidSuffix&) const = default;
    };
    // The rejected input.
    struct InvalidTempInput {
        std::string text;
        bool operator==(const InvalidTempInput&) const = default;
    };
    struct FailedReadVendor {
        bool operator==(const FailedReadVendor&) const = default;
    };
    struct Io {
        IoFailure failure;
        bool operator==(const Io&) const = default;
    };
    struct NoAmdHwMon {
        bool operator==(const NoAmdHwMon&) const = default;
    };
    struct PidFile {
        PidFileError error;
        bool operator==(const PidFile&) const = default;
    };
    // A failed exchange with the privileged helper.
    struct GuiHelper {
        helper_cmd::GuiHelperError error;
        bool operator==(const GuiHelper&) const = default;
    };

    using Variant = std::variant<CardInvalidPrefix, CardInputTooShort, CardInvalidSuffix, InvalidTempInput,
                                 FailedReadVendor, Io, NoAmdHwMon, PidFile, GuiHelper>;
};
struct VentocoreError : OneOf<VentocoreErrorCases> {
    using OneOf::OneOf;
    VentocoreError(IoFailure failure) : OneOf(Io{std::move(failure)}) {}
};

[[nodiscard]] std::string display(const VentocoreError& error);
[[nodiscard]] std::string debug(const VentocoreError& error);

// The error of the library's file helpers. Paths are UTF-8 text, empty when the path is not UTF-8.
struct FileErrorCases {
    struct Write {
        IoError io;
        std::string path;
        bool operator==(const Write&) const = default;
    };
    struct Read {
        IoError io;
        std::string path;
        bool operator==(const Read&) const = default;
    };
    struct FileNotFound {
        std::string path;
        bool operator==(const FileNotFound&) const = default;
    };

    using Variant = std::variant<Write, Read, FileNotFound>;
};
struct FileError : OneOf<FileErrorCases> {
    using OneOf::OneOf;
};

[[nodiscard]] std::string display(const FileError& error);
[[nodiscard]] std::string debug(const FileError& error);

} // namespace ventocore
