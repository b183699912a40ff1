// Naming a configuration key that a TOML text gives twice. toml++ names a redefined key only inside its
// message, and garbles quoted names there, so the key is read from the text itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ventocore_config {

// A line and a column, both from 1; columns count characters, as toml++ counts them.
struct TextPlace {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct DuplicateKey {
    std::string name;
    // Where the key is given the second time.
    TextPlace at;
};

// The root key, or the key of a curve point, that `text` gives a second time on `line`, when that is the
// first key the text gives twice. For text that toml++ rejected on `line`: it reads just enough TOML to
// follow the tables and their keys up to that line, and gives up where toml++ would refuse a string, so
// that a fault earlier on the line keeps toml++'s message.
[[nodiscard]] std::optional<DuplicateKey> duplicate_key_on_line(std::string_view text, std::size_t line);

} // namespace ventocore_config
