#include "ventord/output.hpp"

#include <cstdio>

namespace ventord {

std::expected<void, Error> print_out(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return std::unexpected(Error::Io{ventocore::IoError::last_os_error()});
    }
    return {};
}

} // namespace ventord
