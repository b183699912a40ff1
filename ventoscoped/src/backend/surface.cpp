// The Vulkan surface of the window, made from the native handles of SDL's window-manager info. Kept apart
// because the platform headers (X11 above all) bring macros that clash with other code.
#include "render_loop.hpp"

#include <SDL_syswm.h>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <xcb/xcb.h>

#define VK_USE_PLATFORM_WAYLAND_KHR
#define VK_USE_PLATFORM_XLIB_KHR
#define VK_USE_PLATFORM_XCB_KHR
#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xcb.h>
#include <vulkan/vulkan_xlib.h>

namespace ventoscoped::backend {

namespace {

// Asks SDL which window system holds the window, then passes the native display and window handles
// to the matching Vulkan call. A Wayland window has one way to a surface. An X11 window has two:
// Xlib when that extension is enabled, otherwise XCB through the connection behind the same
// display. The choice follows the list of extensions the instance was created with, so the caller
// must pass that same list. Failures carry the one step name below, and the cause tells them
// apart.
constexpr std::string_view kStep = "Failed to create the window's surface";

// Compares the characters, not the pointers, since equal names may be stored at different
// addresses.
bool enabled(std::span<const char* const> extensions, const char* name) {
    return std::ranges::any_of(extensions, [name](const char* e) { return std::strcmp(e, name) == 0; });
}

// The entry points are looked up at run time, and the loader answers null for a function it does
// not know, so callers test the result before using it. Fn must match the named function exactly,
// because the cast checks nothing.
template <typename Fn> Fn instance_function(VkInstance instance, const char* name) {
    return reinterpret_cast<Fn>(vkGetInstanceProcAddr(instance, name));
}

#if defined(SDL_VIDEO_DRIVER_WAYLAND)
std::expected<SurfaceHandle, StepError>
wayland_surface(VkInstance instance, std::span<const char* const> exts, const SDL_SysWMinfo& info) {
    auto create = instance_function<PFN_vkCreateWaylandSurfaceKHR>(instance, "vkCreateWaylandSurfaceKHR");
    // A non-null function alone is not enough: the extension must also have been enabled on this
    // instance for the call to be valid.
    if (!enabled(exts, VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME) || create == nullptr) {
        return fail(kStep, "the Vulkan loader offers no VK_KHR_wayland_surface");
    }
    VkWaylandSurfaceCreateInfoKHR create_info{.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR,
                                              .pNext = nullptr,
                                              .flags = 0,
                                              .display = info.info.wl.display,
                                              .surface = info.info.wl.surface};
    return in_step(create_object<SurfaceHandle>(instance, create, create_info), kStep);
}
#endif

#if defined(SDL_VIDEO_DRIVER_X11)
std::expected<SurfaceHandle, StepError> x11_surface(VkInstance instance, std::span<const char* const> exts,
                                                    const SDL_SysWMinfo& info) {
    // Xlib comes first because SDL's handles fit it directly. Once it is enabled the choice is
    // final: a missing function is an error here, not a reason to try XCB.
    if (enabled(exts, VK_KHR_XLIB_SURFACE_EXTENSION_NAME)) {
        auto create = instance_function<PFN_vkCreateXlibSurfaceKHR>(instance, "vkCreateXlibSurfaceKHR");
        if (create == nullptr) {
            return fail(kStep, "the Vulkan loader has no vkCreateXlibSurfaceKHR");
        }
        VkXlibSurfaceCreateInfoKHR create_info{.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
                                               .pNext = nullptr,
                                               .flags = 0,
                                               .dpy = info.info.x11.display,
                                               .window = info.info.x11.window};
        return in_step(create_object<SurfaceHandle>(instance, create, create_info), kStep);
    }

    auto create = instance_function<PFN_vkCreateXcbSurfaceKHR>(instance, "vkCreateXcbSurfaceKHR");
    if (!enabled(exts, VK_KHR_XCB_SURFACE_EXTENSION_NAME) || create == nullptr) {
        return fail(kStep, "the Vulkan loader offers neither VK_KHR_xlib_surface nor VK_KHR_xcb_surface");
    }
    // The XCB connection behind SDL's Xlib display; libX11-xcb is opened only here, so that a system
    // without it still runs the Wayland and Xlib paths.
    void* x11_xcb = dlopen("libX11-xcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (x11_xcb == nullptr) {
        return fail(kStep, "libX11-xcb.so.1 cannot be loaded for the XCB connection");
    }
    using GetConnection = xcb_connection_t* (*)(Display*);
    // A missing symbol gives a null connection below, so both cases end in the same error.
    auto get_connection = reinterpret_cast<GetConnection>(dlsym(x11_xcb, "XGetXCBConnection"));
    xcb_connection_t* connection =
        get_connection != nullptr ? get_connection(info.info.x11.display) : nullptr;
    if (connection == nullptr) {
        return fail(kStep, "the X display has no XCB connection");
    }
    // Xlib and XCB share the server's window ids, so the id is only narrowed to XCB's 32-bit type.
    VkXcbSurfaceCreateInfoKHR create_info{.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR,
                                          .pNext = nullptr,
                                          .flags = 0,
                                          .connection = connection,
                                          .window = static_cast<xcb_window_t>(info.info.x11.window)};
    // libX11-xcb stays loaded: the connection lives in the display, not in the library.
    return in_step(create_object<SurfaceHandle>(instance, create, create_info), kStep);
}
#endif

} // namespace

std::expected<SurfaceHandle, StepError> create_surface(VkInstance instance, SDL_Window* window,
                                                       std::span<const char* const> instance_extensions) {
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to learn which layout the caller was built with, so it
    // must be set before the query.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
        return fail_sdl(kStep);
    }
    // The cases exist only for the drivers SDL was built with; a window of another system reaches
    // the default.
    switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
        return wayland_surface(instance, instance_extensions, info);
#endif
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
        return x11_surface(instance, instance_extensions, info);
#endif
    default:
        return fail(kStep, "the window is neither a Wayland nor an X11 window");
    }
}

} // namespace ventoscoped::backend
