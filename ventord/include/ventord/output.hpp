// The daemon's standard output: usage, version and card listings.
#pragma once

#include "ventord/fan.hpp"

#include <expected>
#include <string_view>

namespace ventord {

// Writes and flushes at once, so that each line keeps its place among the log lines when both streams
// go to one file. A closed, full or readerless output is the system error.
[[nodiscard]] std::expected<void, Error> print_out(std::string_view text);

} // namespace ventord
