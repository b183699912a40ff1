// The GUI's back end: the window "Vento Scope", every Vulkan object that drawing needs, the GUI toolkit's
// input adapter and painter, and the frame loop. Serves X11 and Wayland desktops alike.
#pragma once

#include <functional>

namespace ventoscoped::backend {

// What each frame draws besides the fixed red triangle. Both are called on the main thread inside the
// toolkit's frame (ImGui::NewFrame() ... ImGui::Render()), between Begin() and End() of the panel:
// `top_panel` inside the top panel "menu" (the tab bar), then `central_panel` inside the central panel
// below it (the page). The top panel spans the window's width and takes its content's height (at least
// 20 points), so its content should not ask for "all the remaining height"; the central panel fills the
// rest of the window. The current ImGui context is the GUI's; take the App mutex inside, as the pages
// do. A callable left empty draws nothing. They are released together with the window's other state.
struct FrameUi {
    std::function<void()> top_panel;
    std::function<void()> central_panel;
};

// Opens the window, builds the Vulkan objects and runs the event loop on the calling (main) thread.
// Never returns: closing the window ends the process with status 0; a failed step prints a message
// naming the step and the error on standard error and ends it with status 1.
[[noreturn]] void run_app(FrameUi ui);

// Asks for the crosshair pointer over the window for the frame being built; call it from inside
// FrameUi, in each frame that wants it. Does nothing when no window runs (headless ImGui tests). The back
// end keeps ImGuiIO::UserData for this.
void request_crosshair_cursor();

} // namespace ventoscoped::backend
