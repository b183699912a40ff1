// Leaving the cards safe when a command fails.
#pragma once

namespace ventord::panic_handler {

// Sets every accepted card back to automatic fan control; each failed write costs one error line.
void restore_automatic_mode();

} // namespace ventord::panic_handler
