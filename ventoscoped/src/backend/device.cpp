// The Vulkan instance, the physical device, the logical device with its queue and the command pool.
#include "render_loop.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace ventoscoped::backend {

namespace {

// The instance extensions asked for, each only when the loader offers it.
constexpr std::array<const char*, 10> kWantedInstanceExtensions{
    "VK_KHR_surface",
    "VK_KHR_xlib_surface",
    "VK_KHR_xcb_surface",
    "VK_KHR_wayland_surface",
    "VK_KHR_get_physical_device_properties2",
    "VK_KHR_get_surface_capabilities2",
    "VK_KHR_android_surface",
    "VK_KHR_win32_surface",
    "VK_MVK_ios_surface",
    "VK_MVK_macos_surface",
};

// The instance extensions the loader offers; none when it cannot say.
std::vector<VkExtensionProperties> offered_instance_extensions() {
    std::uint32_t count = 0;
    std::vector<VkExtensionProperties> offered;
    // A null array makes this call write only the number of extensions; the second call then
    // treats that number as the room available.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) == VK_SUCCESS) {
        offered.resize(count);
        // VK_INCOMPLETE counts as a failure here as well: if the set grew between the two calls,
        // the partial list is dropped.
        if (vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.data()) != VK_SUCCESS) {
            offered.clear();
        }
        // The second call may write fewer entries than announced: with 12 announced and 9 written,
        // the list shrinks to 9 and no blank entries remain. After a failure the vector has size
        // 0, and the minimum keeps it empty.
        offered.resize(std::min<std::size_t>(count, offered.size()));
    }
    return offered;
}

// Takes whichever device the loader lists first, without ranking by type or features. Queue family
// and logical device are both chosen on this one.
std::expected<VkPhysicalDevice, StepError> first_physical_device(VkInstance instance) {
    constexpr std::string_view step = "Failed to find a physical device";
    // Read as the capacity of the output and overwritten with the number of handles written, so it
    // must start at 1 for a single `device`.
    std::uint32_t count = 1;
    VkPhysicalDevice device = VK_NULL_HANDLE;
    // Asking for one fills in the first and answers INCOMPLETE when there are more.
    const VkResult r = vkEnumeratePhysicalDevices(instance, &count, &device);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        return fail(step, r);
    }
    // An enumeration can succeed and still find nothing, so success alone does not prove that
    // `device` was filled in.
    if (count == 0 || device == VK_NULL_HANDLE) {
        return fail(step, "the Vulkan instance has no physical device");
    }
    return device;
}

// Returns the lowest index whose family can both draw and present, because the single queue made
// from it submits the frames and presents them. If family 0 only transfers, 1 draws but cannot
// present and 2 does both, the result is 2.
std::expected<std::uint32_t, StepError> pick_queue_family(VkPhysicalDevice physical_device,
                                                          VkSurfaceKHR surface) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, families.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        // Starts at false for each family. The surface is queried only for families with graphics
        // support, and a failed query just moves the search on to the next family.
        VkBool32 present = VK_FALSE;
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 &&
            vkGetPhysicalDeviceSurfaceSupportKHR(physical_device, i, surface, &present) == VK_SUCCESS &&
            present == VK_TRUE) {
            return i;
        }
    }
    return fail("Failed to find a queue family",
                "no queue family of the first physical device can draw and present to the window");
}

// The logical device with every feature of the physical one and the swapchain extension, and its queue.
std::expected<void, StepError> create_logical_device(RenderLoopState& s) {
    constexpr std::string_view step = "Failed to create the logical device";
    // The set the device reports is passed back unchanged as the set to enable, so no feature is
    // requested that the device lacks.
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(s.physical_device, &features);
    // Priorities rank the queues of one device against each other; with a single queue the value
    // decides nothing. It must stay alive until vkCreateDevice returns, since `queue_info` points
    // to it.
    const float priority = 0.5f;
    const VkDeviceQueueCreateInfo queue_info{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                             .pNext = nullptr,
                                             .flags = 0,
                                             .queueFamilyIndex = s.queue_family,
                                             .queueCount = 1,
                                             .pQueuePriorities = &priority};
    // Support is not queried beforehand: a device without the extension makes vkCreateDevice fail,
    // and that result is reported under this step.
    const char* extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    const VkDeviceCreateInfo info{.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                  .pNext = nullptr,
                                  .flags = 0,
                                  .queueCreateInfoCount = 1,
                                  .pQueueCreateInfos = &queue_info,
                                  .enabledLayerCount = 0,
                                  .ppEnabledLayerNames = nullptr,
                                  .enabledExtensionCount = 1,
                                  .ppEnabledExtensionNames = extensions,
                                  .pEnabledFeatures = &features};
    VkDevice device = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateDevice(s.physical_device, &info, nullptr, &device); r != VK_SUCCESS) {
        return fail(step, r);
    }
    // Stored before the queue is fetched, so the state already holds the device if the check below
    // fails.
    s.device = Device(device);
    // Index 0 is the only valid one, as one queue was requested. The queue belongs to the device
    // and is never destroyed separately.
    vkGetDeviceQueue(device, s.queue_family, 0, &s.queue);
    if (s.queue == VK_NULL_HANDLE) {
        return fail(step, "the device handed back no queue");
    }
    return {};
}

// Needs `s.device` and `s.queue_family`. Buffers from this pool may only be submitted to queues of
// that family. The transient flag announces short-lived buffers, which fits record_frame()
// beginning a new one per frame; without the reset flag, a buffer cannot be reset individually.
std::expected<void, StepError> create_command_pool(RenderLoopState& s) {
    const VkCommandPoolCreateInfo info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                       .pNext = nullptr,
                                       .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                       .queueFamilyIndex = s.queue_family};
    return keep(in_step(create_object<CommandPool>(s.device.get(), &vkCreateCommandPool, info),
                        "Failed to create the command pool"),
                s.command_pool);
}

} // namespace

std::expected<void, StepError> create_instance(RenderLoopState& s) {
    const std::vector<VkExtensionProperties> offered = offered_instance_extensions();
    // Appends straight into the state. The stored pointers refer to the string literals of the
    // wanted list, not to `offered`, so they stay valid after this function returns.
    std::vector<const char*>& enabled = s.instance_extensions;
    for (const char* name : kWantedInstanceExtensions) {
        // Requesting an extension the loader lacks would make vkCreateInstance fail, so names for
        // other platforms are silently left out.
        if (std::ranges::any_of(offered,
                                [name](const auto& e) { return std::strcmp(e.extensionName, name) == 0; })) {
            enabled.push_back(name);
        }
    }
    const VkApplicationInfo app_info{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                                     .pNext = nullptr,
                                     .pApplicationName = nullptr,
                                     .applicationVersion = 0,
                                     .pEngineName = nullptr,
                                     .engineVersion = 0,
                                     .apiVersion = VK_API_VERSION_1_0};
    const VkInstanceCreateInfo info{.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
                                    .pNext = nullptr,
                                    .flags = 0,
                                    .pApplicationInfo = &app_info,
                                    .enabledLayerCount = 0,
                                    .ppEnabledLayerNames = nullptr,
                                    .enabledExtensionCount = static_cast<std::uint32_t>(enabled.size()),
                                    .ppEnabledExtensionNames = enabled.data()};
    // `s.instance` is assigned only after success, so a failure leaves it as it was.
    VkInstance instance = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateInstance(&info, nullptr, &instance); r != VK_SUCCESS) {
        return fail("Failed to create the Vulkan instance", r);
    }
    s.instance = Instance(instance);
    return {};
}

// Runs after create_instance(). The handle belongs to the instance and needs no release of its
// own.
std::expected<void, StepError> find_physical_device(RenderLoopState& s) {
    auto physical_device = first_physical_device(s.instance.get());
    if (!physical_device) {
        return std::unexpected(physical_device.error());
    }
    s.physical_device = *physical_device;
    return {};
}

// Needs the physical device and the window's surface, since presentation support is tested against
// that surface.
std::expected<void, StepError> create_device(RenderLoopState& s) {
    auto family = pick_queue_family(s.physical_device, s.surface.handle.get());
    if (!family) {
        return std::unexpected(family.error());
    }
    // Set before the steps run, because both read it; the pool step also reads the device that the
    // first step stores, so their order is fixed.
    s.queue_family = *family;
    return run_steps(s, {create_logical_device, create_command_pool});
}

} // namespace ventoscoped::backend
