// The GUI's side of one exchange with the privileged helper.
#pragma once

#include "ventocore/error.hpp"
#include "ventocore/helper_cmd.hpp"

#include <chrono>
#include <cstddef>
#include <expected>

namespace ventocore::helper_cmd {

// Longest time one exchange may take, connecting included; a stalled helper must not freeze its caller.
inline constexpr std::chrono::seconds EXCHANGE_TIMEOUT{5};
// Longest reply read; a peer that sends more ends the exchange with an error.
inline constexpr std::size_t MAX_REPLY_BYTES = 1024 * 1024;

// Connects to the helper's socket, sends the command on one line and decodes everything the helper
// writes before it closes the connection. Every error is VentocoreError::GuiHelper. A peer that is
// neither root nor this user is UnableToConnect (permission denied); a reply longer than
// MAX_REPLY_BYTES is Serialize. A request that cannot be written and a reply that cannot be read
// (or is not read within the time-out) are not errors of their own: what arrived is decoded.
[[nodiscard]] std::expected<Response, VentocoreError> send_helper_command(Command command);

} // namespace ventocore::helper_cmd
