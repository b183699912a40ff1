// The daemon's entry point: start-up, the command it runs and how a failure ends it.
#pragma once

#include "ventord/options.hpp"

#include <string_view>

namespace ventord {

inline constexpr std::string_view VERSION = "1.0.9";
inline constexpr std::string_view PID_DIR = "ventord";
inline constexpr std::string_view DEFAULT_PID_FILE = "ventord";

// The whole program; returns the exit status.
[[nodiscard]] int main(int argc, char** argv);

} // namespace ventord
