/*
 * Pins two contracts of the helper service: which save paths it accepts, with the normalised form
 * it returns, and the exact debug text of its nested errors.
 */
#include "ventoscope_helper/service.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using ventoscope_helper::allowed_save_path;

TEST(AllowedSavePath, ResolvesLexicallyBelowConfigDirectory) {
    struct Case {
        std::string path;
        // Empty when the path must be refused.
        std::optional<std::string> resolved;
    };
    // Dot segments and repeated slashes are folded before the directory check:
    // /etc/ventord/a/../.. becomes /etc and is refused, while ..config is an ordinary name and
    // passes. A .. at the root stays there, and relative paths are refused even if they would
    // match once made absolute.
    const std::vector<Case> cases = {
        {"/etc/ventord/config.toml", "/etc/ventord/config.toml"},
        {"/etc/ventord/sub/dir/a.toml", "/etc/ventord/sub/dir/a.toml"},
        {"//etc/./ventord//config.toml", "/etc/ventord/config.toml"},
        {"/etc/ventord/sub/../config.toml", "/etc/ventord/config.toml"},
        {"/../../etc/ventord/config.toml", "/etc/ventord/config.toml"},
        {"/tmp/../etc/ventord/x", "/etc/ventord/x"},
        {"/etc/ventord/..config", "/etc/ventord/..config"},
        {"/etc/ventord/../shadow", std::nullopt},
        {"/etc/ventord/a/../..", std::nullopt},
        {"/etc/ventord", std::nullopt},
        {"/etc/ventord/", std::nullopt},
        {"/etc/ventord/.", std::nullopt},
        {"/etc/ventordx/a", std::nullopt},
        {"/etc/Ventord/a", std::nullopt},
        {"/etc/ventord.d/a", std::nullopt},
        {"/ventord/etc/a", std::nullopt},
        {"etc/ventord/config.toml", std::nullopt},
        {"./etc/ventord/config.toml", std::nullopt},
        {"../etc/ventord/config.toml", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        // The path is appended because all rows fail at this same line.
        EXPECT_EQ(allowed_save_path(c.path), c.resolved) << c.path;
    }
}

TEST(HelperError, DebugTexts) {
    using ventoscope_helper::Error;
    const Error lock = Error::Lock{ventocore::VentocoreError::PidFile{ventocore::PidFileError::LockExists}};
    EXPECT_EQ(debug(lock), "Lock(PidFile(LockExists))");
    // 98 is EADDRINUSE on Linux; the expected kind and message depend on that platform's
    // numbering.
    const Error io =
        Error::Io{ventocore::IoFailure{ventocore::IoError::from_errno(98), "/run/ventoscope-helper.sock"}};
    EXPECT_EQ(debug(io), R"(Io(File system error for "/run/ventoscope-helper.sock". )"
                         R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" }))");
}

} // namespace
