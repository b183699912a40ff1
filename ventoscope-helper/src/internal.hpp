// What the helper's source files share and no client needs.
#pragma once

#include "ventocore/error.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace ventoscope_helper {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view TARGET = "ventoscope_helper";

// Accepts connections on the listening socket and serves their requests; returns the failure of
// polling or accepting that does not pass.
[[nodiscard]] ventocore::IoError run_server(int listener);

// Replaces the existing regular file at an allowed save path atomically, keeping its owner, group and
// permission bits.
[[nodiscard]] std::expected<void, ventocore::IoError> replace_file(const std::string& target,
                                                                   std::string_view content);

} // namespace ventoscope_helper
