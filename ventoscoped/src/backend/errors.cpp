// Text forms of the back end's step errors.
#include "render_loop.hpp"

#include <fmt/format.h>

namespace ventoscoped::backend {

// Gives the constant's name without its VK_ prefix and keeps suffixes such as _KHR. Success codes
// are listed as well, since calls can return one other than VK_SUCCESS, as VK_SUBOPTIMAL_KHR
// shows.
std::string debug(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return "SUCCESS";
    case VK_NOT_READY:
        return "NOT_READY";
    case VK_TIMEOUT:
        return "TIMEOUT";
    case VK_EVENT_SET:
        return "EVENT_SET";
    case VK_EVENT_RESET:
        return "EVENT_RESET";
    case VK_INCOMPLETE:
        return "INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
        return "ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return "ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
        return "ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
        return "ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED:
        return "ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT:
        return "ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
        return "ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
        return "ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
        return "ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS:
        return "ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return "ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL:
        return "ERROR_FRAGMENTED_POOL";
    case VK_ERROR_UNKNOWN:
        return "ERROR_UNKNOWN";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
        return "ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_INVALID_EXTERNAL_HANDLE:
        return "ERROR_INVALID_EXTERNAL_HANDLE";
    case VK_ERROR_FRAGMENTATION:
        return "ERROR_FRAGMENTATION";
    case VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS:
        return "ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS";
    case VK_ERROR_SURFACE_LOST_KHR:
        return "ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
        return "ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_SUBOPTIMAL_KHR:
        return "SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR:
        return "ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_INCOMPATIBLE_DISPLAY_KHR:
        return "ERROR_INCOMPATIBLE_DISPLAY_KHR";
    case VK_ERROR_VALIDATION_FAILED_EXT:
        return "ERROR_VALIDATION_FAILED_EXT";
    case VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT:
        return "ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT";
    // A code without a case of its own keeps its number: a value of 7 would read "VkResult(7)".
    default:
        return fmt::format("VkResult({})", static_cast<int>(result));
    }
}

// The visitor needs an overload for each alternative of Cause; a new alternative without one does
// not compile. Only a Vulkan result has to be translated, the other causes already carry their
// text.
std::string debug(const Cause& cause) {
    struct Visitor {
        std::string operator()(const VulkanError& e) const { return debug(e.result); }
        std::string operator()(const SdlError& e) const { return e.message; }
        std::string operator()(const Missing& e) const { return e.what; }
    };
    return std::visit(Visitor{}, cause);
}

// Puts the step before its cause: a lost device during acquisition reads "Failed to acquire next
// image: ERROR_DEVICE_LOST". No newline is added.
std::string display(const StepError& error) {
    return fmt::format("{}: {}", error.step, debug(error.cause));
}

// Call this straight after the SDL call that failed, on the same thread: SDL keeps one message per
// thread, and a later SDL call may overwrite it.
std::unexpected<StepError> fail_sdl(std::string_view step) {
    // SDL reports an empty string when no error is set; the fallback keeps the text after the
    // step's colon from being blank.
    const char* message = SDL_GetError();
    return std::unexpected(
        StepError{step, SdlError{message != nullptr && *message != '\0' ? message : "unknown SDL error"}});
}

} // namespace ventoscoped::backend
