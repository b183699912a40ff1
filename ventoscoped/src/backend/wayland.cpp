// The set-up of the window, its Vulkan objects and the GUI toolkit's back ends, in the order drawing needs
// them; then the event loop. Every failed step ends the program with a message naming the step.
#include "render_loop.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <imgui.h>
#include <memory>

namespace ventoscoped::backend {

namespace {

std::expected<void, StepError> start_video(RenderLoopState& s) {
    return s.sdl.start();
}

// The window and its surface, which needs the instance's surface extensions.
std::expected<void, StepError> create_window(RenderLoopState& s) {
    SDL_Window* window = SDL_CreateWindow("Vento Scope", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          1024, 768, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        return fail_sdl("Failed to create the window");
    }
    s.surface.window = Window(window);
    return keep(create_surface(s.instance.get(), window, s.instance_extensions), s.surface.handle);
}

// The toolkit comes last: its Vulkan back end draws with the device, queue and render pass.
std::expected<void, StepError> start_gui(RenderLoopState& s) {
    s.gui_context.create();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the toolkit's own settings is stored.
    io.IniFilename = nullptr;
    io.UserData = &s.requests;
    if (auto made = s.input_adapter.create(s.surface.window.get()); !made) {
        return made;
    }
    if (auto made = create_painter(s); !made) {
        return made;
    }
    s.crosshair = Cursor(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR));
    return {};
}

std::expected<void, StepError> set_up(RenderLoopState& s) {
    // Each object is made from the ones before it, so the order is fixed: SDL's video system runs before
    // a window can exist; the device is made with a queue family that can present to the window's
    // surface; the render pass (made with the triangle's pipeline) takes the swapchain's format.
    return run_steps(s, {
                            create_instance,
                            find_physical_device,
                            start_video,
                            create_window,
                            create_device,
                            create_swapchain,
                            create_vertex_buffer,
                            create_triangle_pipeline,
                            create_swapchain_framebuffers,
                            start_gui,
                        });
}

[[noreturn]] void leave(int status) {
    // _Exit does not promise to write out buffered output, so all open streams are flushed first.
    std::fflush(nullptr);
    // Other threads (the refresh task) may still run; static destructors must not race them.
    std::_Exit(status);
}

} // namespace

std::expected<void, StepError> run_steps(RenderLoopState& s, std::initializer_list<Step> steps) {
    for (const Step step : steps) {
        if (auto done = step(s); !done) {
            return done;
        }
    }
    return {};
}

// Starts SDL's video part. The hints are set before SDL_Init, because the choice of the video
// driver and the signal handling are settled during it.
std::expected<void, StepError> SdlVideo::start() {
    // Signals keep their default meaning; only closing the window ends the loop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Wayland on a Wayland desktop, else X11; SDL_VIDEODRIVER in the environment still wins.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // SDL tries the listed drivers from left to right. WAYLAND_DISPLAY=wayland-0 gives
    // "wayland,x11"; an unset or empty variable gives "x11,wayland", so the other system is still
    // tried when the first one fails.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER,
                            wayland != nullptr && *wayland != '\0' ? "wayland,x11" : "x11,wayland",
                            SDL_HINT_DEFAULT);
    // On failure started_ stays false, and the destructor then does not call SDL_Quit.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return fail_sdl("Failed to open the event loop (no Wayland or X11 display)");
    }
    started_ = true;
    return {};
}

// A destructor's body runs before any member is destroyed, which makes this the place for the one
// wait that covers them all.
RenderLoopState::~RenderLoopState() {
    // Empty when the set-up failed before the logical device was made; then there is no GPU work
    // to wait for. The result is dropped because the release goes ahead either way.
    if (device) {
        // Nothing may be released while the GPU still uses it.
        (void)vkDeviceWaitIdle(device.get());
    }
}

// Sets up, loops, tears down and ends the process; both paths end in `leave`, so control does not
// return to the caller. A failed set-up skips the loop but goes through the same teardown as a
// normal end.
void run_app(FrameUi ui) {
    auto state = std::make_unique<RenderLoopState>();
    state->app = std::move(ui);
    std::expected<void, StepError> result = set_up(*state);
    if (result) {
        result = run_event_loop(*state);
    }
    // Has to be explicit: `leave` ends the process without running destructors, so the GPU wait
    // and the ordered release happen here or not at all. The error in `result` is kept outside the
    // state and can still be printed afterwards.
    state.reset();
    if (!result) {
        // Puts earlier normal output ahead of the error message when both streams go to the same
        // place.
        std::fflush(stdout);
        fmt::print(stderr, "{}\n", display(result.error()));
        leave(EXIT_FAILURE);
    }
    leave(EXIT_SUCCESS);
}

// Records a wish in the state's FrameRequests instead of changing the cursor itself, so a widget
// needs no access to SDL or the loop state. Calling it several times in a frame has the same
// effect as calling it once.
void request_crosshair_cursor() {
    // GetIO needs a current context. Without one, as before the set-up or after the teardown, the
    // request is dropped.
    if (ImGui::GetCurrentContext() == nullptr) {
        return;
    }
    // UserData is null until set_up fills it in, and a request made before that is ignored. The
    // cast holds only as long as nothing else is stored there.
    if (auto* requests = static_cast<FrameRequests*>(ImGui::GetIO().UserData); requests != nullptr) {
        requests->crosshair = true;
    }
}

} // namespace ventoscoped::backend
