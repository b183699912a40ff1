// Reading a TOML configuration file, and writing the default one where there is none.
#pragma once

#include "ventocore/error.hpp"
#include "ventocore/log.hpp"
#include "ventocore/text.hpp"
#include "ventocore/utils.hpp"

#include <cerrno>
#include <concepts>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ventocore {

// A configuration record that read_or_create_config can load. C provides, as static members:
//   C::Error                                  its load error, constructible from an IoError;
//   C::default_config() -> C                  the value written when the file is missing;
//   C::from_toml(std::string_view) -> std::expected<C, C::Error>
//   C::to_toml(const C&) -> std::expected<std::string, C::Error>
template <class C>
concept TomlConfig = std::constructible_from<typename C::Error, IoError> &&
    requires(std::string_view text, const C& config) {
    { C::default_config() } -> std::same_as<C>;
    { C::from_toml(text) } -> std::same_as<std::expected<C, typename C::Error>>;
    { C::to_toml(config) } -> std::same_as<std::expected<std::string, typename C::Error>>;
};

// Reads the configuration at path. A missing file is created with the default configuration's text
// and that configuration is returned; any other read failure is logged and returned.
template <TomlConfig C>
[[nodiscard]] std::expected<C, typename C::Error> read_or_create_config(const std::filesystem::path& path) {
    using Error = typename C::Error;
    auto text = read_file_with_path(path);
    if (text) {
        return C::from_toml(*text);
    }
    if (text.error().template is<FileError::FileNotFound>()) {
        C config = C::default_config();
        auto toml = C::to_toml(config);
        if (!toml) {
            return std::unexpected(std::move(toml.error()));
        }
        auto written = write_file_with_path(path, *toml);
        if (!written) {
            if (auto* write = std::get_if<FileError::Write>(&written.error().value)) {
                return std::unexpected(Error(std::move(write->io)));
            }
            // Not-found is the only kind that FileNotFound stands for.
            return std::unexpected(Error(IoError::from_errno(ENOENT)));
        }
        return config;
    }
    // Not-found was handled above, so the failure carries its system error.
    auto& failure = text.error().value;
    IoError io = std::holds_alternative<FileError::Read>(failure)
                     ? std::move(std::get<FileError::Read>(failure).io)
                     : std::move(std::get<FileError::Write>(failure).io);
    // Under utils' target still, so that log filters that name it keep matching.
    log::error("ventocore::utils", "{}", debug(io));
    return std::unexpected(Error(std::move(io)));
}

} // namespace ventocore
