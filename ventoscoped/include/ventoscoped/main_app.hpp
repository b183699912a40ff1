// The start-up of the GUI: the refresh runtime, the logger, the fan configuration, the shared state and
// the window.
#pragma once

namespace ventoscoped {

// The whole program. Returns a failure status when start-up stops (no thread for the refresh, no
// configuration); once the window is open it does not return: closing it ends the process.
[[nodiscard]] int main();

} // namespace ventoscoped
