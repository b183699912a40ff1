// The set-up of the window, its Vulkan objects and the GUI toolkit's back ends, in the order drawing needs
// them; then the event loop. Every failed step ends the program with a message naming the step.
#include "render_loop.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>
#include <limits>
#include <memory>

namespace ventoscoped::backend {

namespace {

constexpr std::array<Vertex, 3> kTriangle{{{{-0.5f, -0.25f}}, {{0.0f, 0.5f}}, {{0.25f, -0.1f}}}};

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

// The painter keeps at least this many vertex-buffer slots.
constexpr std::uint32_t kPainterSlots = 8;

std::expected<Instance, StepError> create_instance(std::vector<const char*>& enabled) {
    std::uint32_t count = 0;
    std::vector<VkExtensionProperties> offered;
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) == VK_SUCCESS) {
        offered.resize(count);
        if (vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.data()) != VK_SUCCESS) {
            offered.clear();
        }
        offered.resize(std::min<std::size_t>(count, offered.size()));
    }
    for (const char* name : kWantedInstanceExtensions) {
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
    VkInstance instance = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateInstance(&info, nullptr, &instance); r != VK_SUCCESS) {
        return fail("Failed to create the Vulkan instance", r);
    }
    return Instance(instance);
}

std::expected<VkPhysicalDevice, StepError> first_physical_device(VkInstance instance) {
    constexpr std::string_view step = "Failed to find a physical device";
    std::uint32_t count = 1;
    VkPhysicalDevice device = VK_NULL_HANDLE;
    // Asking for one fills in the first and answers INCOMPLETE when there are more.
    const VkResult r = vkEnumeratePhysicalDevices(instance, &count, &device);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        return fail(step, r);
    }
    if (count == 0 || device == VK_NULL_HANDLE) {
        return fail(step, "the Vulkan instance has no physical device");
    }
    return device;
}

std::expected<std::uint32_t, StepError> pick_queue_family(VkPhysicalDevice physical_device,
                                                          VkSurfaceKHR surface) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, families.data());
    for (std::uint32_t i = 0; i < count; ++i) {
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

std::expected<void, StepError> create_device(RenderLoopState& s) {
    constexpr std::string_view step = "Failed to create the logical device";
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(s.physical_device, &features);
    const float priority = 0.5f;
    const VkDeviceQueueCreateInfo queue_info{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                             .pNext = nullptr,
                                             .flags = 0,
                                             .queueFamilyIndex = s.queue_family,
                                             .queueCount = 1,
                                             .pQueuePriorities = &priority};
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
    s.device = Device(device);
    vkGetDeviceQueue(device, s.queue_family, 0, &s.queue);
    if (s.queue == VK_NULL_HANDLE) {
        return fail(step, "the device handed back no queue");
    }
    const VkCommandPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                            .pNext = nullptr,
                                            .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                            .queueFamilyIndex = s.queue_family};
    VkCommandPool pool = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateCommandPool(device, &pool_info, nullptr, &pool); r != VK_SUCCESS) {
        return fail("Failed to create the command pool", r);
    }
    s.command_pool = CommandPool(device, pool);
    return {};
}

std::expected<VkCompositeAlphaFlagBitsKHR, StepError> pick_composite_alpha(const RenderLoopState& s) {
    constexpr std::string_view step = "Failed to read the surface capabilities";
    VkSurfaceCapabilitiesKHR caps{};
    if (const VkResult r =
            vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physical_device, s.surface.handle.get(), &caps);
        r != VK_SUCCESS) {
        return fail(step, r);
    }
    for (const auto alpha :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR}) {
        if ((caps.supportedCompositeAlpha & alpha) != 0) {
            return alpha;
        }
    }
    return fail(step, "the surface supports none of the composite alpha modes");
}

std::expected<void, StepError> check_format(const RenderLoopState& s) {
    constexpr std::string_view step = "Failed to find the surface format (B8G8R8A8_SRGB, SRGB_NONLINEAR)";
    std::uint32_t count = 0;
    VkResult r =
        vkGetPhysicalDeviceSurfaceFormatsKHR(s.physical_device, s.surface.handle.get(), &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    if (r == VK_SUCCESS) {
        r = vkGetPhysicalDeviceSurfaceFormatsKHR(s.physical_device, s.surface.handle.get(), &count,
                                                 formats.data());
    }
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        return fail(step, r);
    }
    formats.resize(std::min<std::size_t>(count, formats.size()));
    const bool found = std::ranges::any_of(formats, [](const VkSurfaceFormatKHR& f) {
        return f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    });
    if (!found) {
        return fail(step, "the surface does not offer it");
    }
    return {};
}

std::expected<void, StepError> create_swapchain(RenderLoopState& s, VkCompositeAlphaFlagBitsKHR alpha) {
    constexpr std::string_view step = "Failed to create the swapchain";
    VkSurfaceCapabilitiesKHR caps{};
    if (const VkResult r =
            vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physical_device, s.surface.handle.get(), &caps);
        r != VK_SUCCESS) {
        return fail(step, r);
    }
    // SDL learns of a size the window manager gave the window on mapping (tiling ones do) only from its
    // events; the events stay queued for the loop.
    SDL_PumpEvents();
    const VkExtent2D extent = drawable_extent(s.surface.window.get());
    if (!extent_supported(extent, caps)) {
        return fail(step, fmt::format("the surface does not support the window's size {} x {}", extent.width,
                                      extent.height));
    }
    s.swapchain.info = VkSwapchainCreateInfoKHR{.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
                                                .pNext = nullptr,
                                                .flags = 0,
                                                .surface = s.surface.handle.get(),
                                                .minImageCount = caps.minImageCount,
                                                .imageFormat = VK_FORMAT_B8G8R8A8_SRGB,
                                                .imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
                                                .imageExtent = extent,
                                                .imageArrayLayers = 1,
                                                .imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                                .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
                                                .queueFamilyIndexCount = 0,
                                                .pQueueFamilyIndices = nullptr,
                                                .preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
                                                .compositeAlpha = alpha,
                                                .presentMode = VK_PRESENT_MODE_FIFO_KHR,
                                                .clipped = VK_TRUE,
                                                .oldSwapchain = VK_NULL_HANDLE};
    auto made = make_swapchain(s.device.get(), s.swapchain.info);
    if (!made) {
        return fail(step, made.error());
    }
    s.swapchain = std::move(*made);
    return {};
}

std::uint32_t
find_memory_type(VkPhysicalDevice physical_device, std::uint32_t allowed,
                 std::initializer_list<std::pair<VkMemoryPropertyFlags, VkMemoryPropertyFlags>> wishes) {
    VkPhysicalDeviceMemoryProperties props{};
    vkGetPhysicalDeviceMemoryProperties(physical_device, &props);
    for (const auto& [must, must_not] : wishes) {
        for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
            const VkMemoryPropertyFlags flags = props.memoryTypes[i].propertyFlags;
            if ((allowed & (1u << i)) != 0 && (flags & must) == must && (flags & must_not) == 0) {
                return i;
            }
        }
    }
    return std::numeric_limits<std::uint32_t>::max();
}

std::expected<void, StepError> create_vertex_buffer(RenderLoopState& s) {
    constexpr std::string_view step = "Failed to allocate the vertex buffer";
    const VkDevice device = s.device.get();
    // Every usage of a Vulkan 1.0 device; the shader-device-address usage needs a feature this device
    // is not created with.
    constexpr VkBufferUsageFlags usage =
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
        VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
        VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
        VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
        VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  .pNext = nullptr,
                                  .flags = 0,
                                  .size = sizeof(kTriangle),
                                  .usage = usage,
                                  .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                                  .queueFamilyIndexCount = 0,
                                  .pQueueFamilyIndices = nullptr};
    VkBuffer buffer = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateBuffer(device, &info, nullptr, &buffer); r != VK_SUCCESS) {
        return fail(step, r);
    }
    s.vertex_buffer = Buffer(device, buffer);

    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(device, buffer, &needs);
    // Host-visible and preferably neither cached nor incoherent; some devices (lavapipe) only have
    // cached host memory.
    constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags coherent = visible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const std::uint32_t type = find_memory_type(s.physical_device, needs.memoryTypeBits,
                                                {{coherent, VK_MEMORY_PROPERTY_HOST_CACHED_BIT},
                                                 {visible, VK_MEMORY_PROPERTY_HOST_CACHED_BIT},
                                                 {coherent, 0},
                                                 {visible, 0}});
    if (type == std::numeric_limits<std::uint32_t>::max()) {
        return fail(step, "the device has no host-visible memory for it");
    }
    const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                     .pNext = nullptr,
                                     .allocationSize = needs.size,
                                     .memoryTypeIndex = type};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (const VkResult r = vkAllocateMemory(device, &alloc, nullptr, &memory); r != VK_SUCCESS) {
        return fail(step, r);
    }
    s.vertex_memory = Memory(device, memory);
    if (const VkResult r = vkBindBufferMemory(device, buffer, memory, 0); r != VK_SUCCESS) {
        return fail(step, r);
    }
    void* mapped = nullptr;
    if (const VkResult r = vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) {
        return fail(step, r);
    }
    std::memcpy(mapped, kTriangle.data(), sizeof(kTriangle));
    // Harmless on coherent memory, needed on the rest.
    const VkMappedMemoryRange range{.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE,
                                    .pNext = nullptr,
                                    .memory = memory,
                                    .offset = 0,
                                    .size = VK_WHOLE_SIZE};
    const VkResult flushed = vkFlushMappedMemoryRanges(device, 1, &range);
    vkUnmapMemory(device, memory);
    if (flushed != VK_SUCCESS) {
        return fail(step, flushed);
    }
    return {};
}

std::expected<ShaderModule, StepError> create_shader(VkDevice device, std::span<const std::uint32_t> words,
                                                     std::string_view step) {
    const VkShaderModuleCreateInfo info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                        .pNext = nullptr,
                                        .flags = 0,
                                        .codeSize = words.size_bytes(),
                                        .pCode = words.data()};
    VkShaderModule module = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateShaderModule(device, &info, nullptr, &module); r != VK_SUCCESS) {
        return fail(step, r);
    }
    return ShaderModule(device, module);
}

std::expected<void, StepError> create_render_pass(RenderLoopState& s) {
    const VkAttachmentDescription attachment{.flags = 0,
                                             .format = s.swapchain.info.imageFormat,
                                             .samples = VK_SAMPLE_COUNT_1_BIT,
                                             .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                             .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
                                             .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                             .stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE,
                                             .initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                             .finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference color{.attachment = 0, .layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkSubpassDescription subpass{.flags = 0,
                                       .pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
                                       .inputAttachmentCount = 0,
                                       .pInputAttachments = nullptr,
                                       .colorAttachmentCount = 1,
                                       .pColorAttachments = &color,
                                       .pResolveAttachments = nullptr,
                                       .pDepthStencilAttachment = nullptr,
                                       .preserveAttachmentCount = 0,
                                       .pPreserveAttachments = nullptr};
    const VkSubpassDescription subpasses[] = {subpass, subpass};
    // Every access type that the graphics stages can make; transfer and host accesses are not theirs
    // and are invalid in a dependency between graphics stages.
    constexpr VkAccessFlags every_access =
        VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT |
        VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT |
        VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    const VkSubpassDependency dependency{.srcSubpass = 0,
                                         .dstSubpass = 1,
                                         .srcStageMask = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT,
                                         .dstStageMask = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT,
                                         .srcAccessMask = every_access,
                                         .dstAccessMask = every_access,
                                         .dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT};
    const VkRenderPassCreateInfo info{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                                      .pNext = nullptr,
                                      .flags = 0,
                                      .attachmentCount = 1,
                                      .pAttachments = &attachment,
                                      .subpassCount = 2,
                                      .pSubpasses = subpasses,
                                      .dependencyCount = 1,
                                      .pDependencies = &dependency};
    VkRenderPass render_pass = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateRenderPass(s.device.get(), &info, nullptr, &render_pass);
        r != VK_SUCCESS) {
        return fail("Failed to create the render pass", r);
    }
    s.render_pass = RenderPass(s.device.get(), render_pass);
    return {};
}

struct PipelineStages {
    VkShaderModule vertex;
    VkShaderModule fragment;
};

VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, VkShaderModule module) {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .stage = stage,
            .module = module,
            .pName = "main",
            .pSpecializationInfo = nullptr};
}

// What the triangle's and the painter's pipelines differ in.
struct PipelineShape {
    std::span<const VkVertexInputAttributeDescription> attributes;
    std::uint32_t stride;
    bool blend;
    bool dynamic_scissor;
    VkPipelineLayout layout;
    std::uint32_t subpass;
};

std::expected<Pipeline, StepError> create_pipeline(VkDevice device, VkRenderPass render_pass,
                                                   PipelineStages stages, const PipelineShape& shape,
                                                   std::string_view step) {
    const VkPipelineShaderStageCreateInfo stage_infos[] = {
        stage_info(VK_SHADER_STAGE_VERTEX_BIT, stages.vertex),
        stage_info(VK_SHADER_STAGE_FRAGMENT_BIT, stages.fragment)};
    const VkVertexInputBindingDescription binding{
        .binding = 0, .stride = shape.stride, .inputRate = VK_VERTEX_INPUT_RATE_VERTEX};
    const VkPipelineVertexInputStateCreateInfo vertex_input{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .vertexBindingDescriptionCount = 1,
        .pVertexBindingDescriptions = &binding,
        .vertexAttributeDescriptionCount = static_cast<std::uint32_t>(shape.attributes.size()),
        .pVertexAttributeDescriptions = shape.attributes.data()};
    const VkPipelineInputAssemblyStateCreateInfo input_assembly{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
        .primitiveRestartEnable = VK_FALSE};
    const VkRect2D scissor{.offset = {0, 0},
                           .extent = {static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()),
                                      static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())}};
    const VkPipelineViewportStateCreateInfo viewport{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .viewportCount = 1,
        .pViewports = nullptr,
        .scissorCount = 1,
        .pScissors = shape.dynamic_scissor ? nullptr : &scissor};
    const VkPipelineRasterizationStateCreateInfo raster{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .depthClampEnable = VK_FALSE,
        .rasterizerDiscardEnable = VK_FALSE,
        .polygonMode = VK_POLYGON_MODE_FILL,
        .cullMode = VK_CULL_MODE_NONE,
        .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE,
        .depthBiasEnable = VK_FALSE,
        .depthBiasConstantFactor = 0.0f,
        .depthBiasClamp = 0.0f,
        .depthBiasSlopeFactor = 0.0f,
        .lineWidth = 1.0f};
    const VkPipelineMultisampleStateCreateInfo multisample{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT,
        .sampleShadingEnable = VK_FALSE,
        .minSampleShading = 1.0f,
        .pSampleMask = nullptr,
        .alphaToCoverageEnable = VK_FALSE,
        .alphaToOneEnable = VK_FALSE};
    constexpr VkColorComponentFlags rgba = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    const VkPipelineColorBlendAttachmentState blend_attachment{
        .blendEnable = shape.blend ? VK_TRUE : VK_FALSE,
        .srcColorBlendFactor = shape.blend ? VK_BLEND_FACTOR_SRC_ALPHA : VK_BLEND_FACTOR_ONE,
        .dstColorBlendFactor = shape.blend ? VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA : VK_BLEND_FACTOR_ZERO,
        .colorBlendOp = VK_BLEND_OP_ADD,
        .srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
        .dstAlphaBlendFactor = shape.blend ? VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA : VK_BLEND_FACTOR_ZERO,
        .alphaBlendOp = VK_BLEND_OP_ADD,
        .colorWriteMask = rgba};
    const VkPipelineColorBlendStateCreateInfo blend{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .logicOpEnable = VK_FALSE,
        .logicOp = VK_LOGIC_OP_COPY,
        .attachmentCount = 1,
        .pAttachments = &blend_attachment,
        .blendConstants = {0.0f, 0.0f, 0.0f, 0.0f}};
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    const VkPipelineDynamicStateCreateInfo dynamic{.sType =
                                                       VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
                                                   .pNext = nullptr,
                                                   .flags = 0,
                                                   .dynamicStateCount = shape.dynamic_scissor ? 2u : 1u,
                                                   .pDynamicStates = dynamic_states};
    const VkGraphicsPipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                            .pNext = nullptr,
                                            .flags = 0,
                                            .stageCount = 2,
                                            .pStages = stage_infos,
                                            .pVertexInputState = &vertex_input,
                                            .pInputAssemblyState = &input_assembly,
                                            .pTessellationState = nullptr,
                                            .pViewportState = &viewport,
                                            .pRasterizationState = &raster,
                                            .pMultisampleState = &multisample,
                                            .pDepthStencilState = nullptr,
                                            .pColorBlendState = &blend,
                                            .pDynamicState = &dynamic,
                                            .layout = shape.layout,
                                            .renderPass = render_pass,
                                            .subpass = shape.subpass,
                                            .basePipelineHandle = VK_NULL_HANDLE,
                                            .basePipelineIndex = -1};
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        r != VK_SUCCESS) {
        return fail(step, r);
    }
    return Pipeline(device, pipeline);
}

std::expected<PipelineLayout, StepError> create_pipeline_layout(VkDevice device,
                                                                std::span<const VkDescriptorSetLayout> sets,
                                                                std::span<const VkPushConstantRange> pushes,
                                                                std::string_view step) {
    const VkPipelineLayoutCreateInfo info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                          .pNext = nullptr,
                                          .flags = 0,
                                          .setLayoutCount = static_cast<std::uint32_t>(sets.size()),
                                          .pSetLayouts = sets.data(),
                                          .pushConstantRangeCount = static_cast<std::uint32_t>(pushes.size()),
                                          .pPushConstantRanges = pushes.data()};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (const VkResult r = vkCreatePipelineLayout(device, &info, nullptr, &layout); r != VK_SUCCESS) {
        return fail(step, r);
    }
    return PipelineLayout(device, layout);
}

std::expected<void, StepError> create_triangle_pipeline(RenderLoopState& s) {
    constexpr std::string_view step = "Failed to create the graphics pipeline";
    const VkDevice device = s.device.get();
    auto vertex = create_shader(device, triangle_vertex_shader(), "Failed to create the vertex shader");
    if (!vertex) {
        return std::unexpected(vertex.error());
    }
    auto fragment = create_shader(device, triangle_fragment_shader(), "Failed to create the fragment shader");
    if (!fragment) {
        return std::unexpected(fragment.error());
    }
    if (auto made = create_render_pass(s); !made) {
        return made;
    }
    auto layout = create_pipeline_layout(device, {}, {}, step);
    if (!layout) {
        return std::unexpected(layout.error());
    }
    s.pipeline_layout = std::move(*layout);
    const VkVertexInputAttributeDescription position{
        .location = 0, .binding = 0, .format = VK_FORMAT_R32G32_SFLOAT, .offset = offsetof(Vertex, position)};
    auto pipeline = create_pipeline(device, s.render_pass.get(), {vertex->get(), fragment->get()},
                                    PipelineShape{.attributes = {&position, 1},
                                                  .stride = sizeof(Vertex),
                                                  .blend = false,
                                                  .dynamic_scissor = false,
                                                  .layout = s.pipeline_layout.get(),
                                                  .subpass = 0},
                                    step);
    if (!pipeline) {
        return std::unexpected(pipeline.error());
    }
    s.pipeline = std::move(*pipeline);
    return {};
}

// Stops the program on a failed call inside the toolkit's Vulkan back end, which cannot hand errors back.
void check_painter_result(VkResult result) {
    if (result < 0) {
        std::fflush(stdout);
        fmt::print(stderr, "Failed in the GUI painter: {}\n", debug(result));
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
}

// The painter's pipeline layout must match the back end's own (one font sampler set, 16 bytes of vertex
// push constants), because the back end binds its descriptor set and pushes its constants with that one.
std::expected<void, StepError> create_painter_pipeline(RenderLoopState& s) {
    constexpr std::string_view step = "Failed to create the GUI painter";
    const VkDevice device = s.device.get();
    Painter& p = s.painter;
    const VkSamplerCreateInfo sampler_info{.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
                                           .pNext = nullptr,
                                           .flags = 0,
                                           .magFilter = VK_FILTER_LINEAR,
                                           .minFilter = VK_FILTER_LINEAR,
                                           .mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR,
                                           .addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                           .addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                           .addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                           .mipLodBias = 0.0f,
                                           .anisotropyEnable = VK_FALSE,
                                           .maxAnisotropy = 1.0f,
                                           .compareEnable = VK_FALSE,
                                           .compareOp = VK_COMPARE_OP_NEVER,
                                           .minLod = -1000.0f,
                                           .maxLod = 1000.0f,
                                           .borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
                                           .unnormalizedCoordinates = VK_FALSE};
    VkSampler sampler = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateSampler(device, &sampler_info, nullptr, &sampler); r != VK_SUCCESS) {
        return fail(step, r);
    }
    p.sampler = Sampler(device, sampler);
    const VkDescriptorSetLayoutBinding binding{.binding = 0,
                                               .descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                               .descriptorCount = 1,
                                               .stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT,
                                               .pImmutableSamplers = &sampler};
    const VkDescriptorSetLayoutCreateInfo set_info{.sType =
                                                       VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                                                   .pNext = nullptr,
                                                   .flags = 0,
                                                   .bindingCount = 1,
                                                   .pBindings = &binding};
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout);
        r != VK_SUCCESS) {
        return fail(step, r);
    }
    p.set_layout = DescriptorSetLayout(device, set_layout);
    const VkPushConstantRange push{
        .stageFlags = VK_SHADER_STAGE_VERTEX_BIT, .offset = 0, .size = 4 * sizeof(float)};
    auto layout = create_pipeline_layout(device, {&set_layout, 1}, {&push, 1}, step);
    if (!layout) {
        return std::unexpected(layout.error());
    }
    p.layout = std::move(*layout);

    auto vertex = create_shader(device, gui_vertex_shader(), step);
    if (!vertex) {
        return std::unexpected(vertex.error());
    }
    auto fragment = create_shader(device, gui_fragment_shader(), step);
    if (!fragment) {
        return std::unexpected(fragment.error());
    }
    const VkVertexInputAttributeDescription attributes[] = {
        {.location = 0, .binding = 0, .format = VK_FORMAT_R32G32_SFLOAT, .offset = offsetof(ImDrawVert, pos)},
        {.location = 1, .binding = 0, .format = VK_FORMAT_R32G32_SFLOAT, .offset = offsetof(ImDrawVert, uv)},
        {.location = 2,
         .binding = 0,
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .offset = offsetof(ImDrawVert, col)}};
    auto pipeline = create_pipeline(device, s.render_pass.get(), {vertex->get(), fragment->get()},
                                    PipelineShape{.attributes = attributes,
                                                  .stride = sizeof(ImDrawVert),
                                                  .blend = true,
                                                  .dynamic_scissor = true,
                                                  .layout = p.layout.get(),
                                                  .subpass = 1},
                                    step);
    if (!pipeline) {
        return std::unexpected(pipeline.error());
    }
    p.pipeline = std::move(*pipeline);
    return {};
}

std::expected<void, StepError> create_painter(RenderLoopState& s) {
    constexpr std::string_view step = "Failed to create the GUI painter";
    const VkDevice device = s.device.get();
    const VkDescriptorPoolSize pool_size{.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                         .descriptorCount = 16};
    const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                               .pNext = nullptr,
                                               .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
                                               .maxSets = 16,
                                               .poolSizeCount = 1,
                                               .pPoolSizes = &pool_size};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateDescriptorPool(device, &pool_info, nullptr, &pool); r != VK_SUCCESS) {
        return fail(step, r);
    }
    s.painter.descriptor_pool = DescriptorPool(device, pool);
    if (auto made = create_painter_pipeline(s); !made) {
        return made;
    }

    const std::uint32_t min_images = std::max<std::uint32_t>(2, s.swapchain.info.minImageCount);
    s.painter.slots = std::max(kPainterSlots, min_images);
    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = s.instance.get();
    info.PhysicalDevice = s.physical_device;
    info.Device = device;
    info.QueueFamily = s.queue_family;
    info.Queue = s.queue;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = pool;
    info.Subpass = 1;
    info.MinImageCount = min_images;
    info.ImageCount = s.painter.slots;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.Allocator = nullptr;
    info.CheckVkResultFn = &check_painter_result;
    if (!ImGui_ImplVulkan_Init(&info, s.render_pass.get())) {
        return fail(step, "the toolkit's Vulkan back end refused to start");
    }
    s.painter.initialised = true;

    // The font atlas goes up once, before the first frame.
    const auto upload = begin_one_time_commands(device, s.command_pool.get());
    if (!upload) {
        return fail(step, upload.error());
    }
    const VkCommandBuffer raw = upload->get();
    if (!ImGui_ImplVulkan_CreateFontsTexture(raw)) {
        return fail(step, "the font atlas cannot be uploaded");
    }
    if (const VkResult r = vkEndCommandBuffer(raw); r != VK_SUCCESS) {
        return fail(step, r);
    }
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .pNext = nullptr,
                              .waitSemaphoreCount = 0,
                              .pWaitSemaphores = nullptr,
                              .pWaitDstStageMask = nullptr,
                              .commandBufferCount = 1,
                              .pCommandBuffers = &raw,
                              .signalSemaphoreCount = 0,
                              .pSignalSemaphores = nullptr};
    if (const VkResult r = vkQueueSubmit(s.queue, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS) {
        return fail(step, r);
    }
    if (const VkResult r = vkQueueWaitIdle(s.queue); r != VK_SUCCESS) {
        return fail(step, r);
    }
    ImGui_ImplVulkan_DestroyFontUploadObjects();

    // The back end names the atlas by its image; our pipeline samples it through a view of its own.
    const auto font_image = reinterpret_cast<VkImage>(ImGui::GetIO().Fonts->TexID);
    auto font_view = create_color_view(device, font_image, VK_FORMAT_R8G8B8A8_UNORM);
    if (!font_view) {
        return fail(step, font_view.error());
    }
    s.painter.font_view = std::move(*font_view);
    const VkDescriptorSetLayout set_layout = s.painter.set_layout.get();
    const VkDescriptorSetAllocateInfo set_alloc{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                                .pNext = nullptr,
                                                .descriptorPool = s.painter.descriptor_pool.get(),
                                                .descriptorSetCount = 1,
                                                .pSetLayouts = &set_layout};
    if (const VkResult r = vkAllocateDescriptorSets(device, &set_alloc, &s.painter.font_set);
        r != VK_SUCCESS) {
        return fail(step, r);
    }
    const VkDescriptorImageInfo image_info{.sampler = s.painter.sampler.get(),
                                           .imageView = s.painter.font_view.get(),
                                           .imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkWriteDescriptorSet write{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                     .pNext = nullptr,
                                     .dstSet = s.painter.font_set,
                                     .dstBinding = 0,
                                     .dstArrayElement = 0,
                                     .descriptorCount = 1,
                                     .descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                     .pImageInfo = &image_info,
                                     .pBufferInfo = nullptr,
                                     .pTexelBufferView = nullptr};
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    return {};
}

std::expected<void, StepError> set_up(RenderLoopState& s) {
    // Each object below is made from the ones before it, so the order is fixed.
    std::vector<const char*> extensions;
    auto instance = create_instance(extensions);
    if (!instance) {
        return std::unexpected(instance.error());
    }
    s.instance = std::move(*instance);

    // The first device, whatever it can do.
    auto physical_device = first_physical_device(s.instance.get());
    if (!physical_device) {
        return std::unexpected(physical_device.error());
    }
    s.physical_device = *physical_device;

    // SDL's video system must run before a window can exist.
    if (auto started = s.sdl.start(); !started) {
        return started;
    }

    // The surface needs the window, and the instance's surface extensions.
    SDL_Window* window = SDL_CreateWindow("Vento Scope", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          1024, 768, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        return fail_sdl("Failed to create the window");
    }
    s.surface.window = Window(window);
    auto surface = create_surface(s.instance.get(), window, extensions);
    if (!surface) {
        return std::unexpected(surface.error());
    }
    s.surface.handle = std::move(*surface);

    // The queue family must be able to present to this surface; the device is made with it.
    auto family = pick_queue_family(s.physical_device, s.surface.handle.get());
    if (!family) {
        return std::unexpected(family.error());
    }
    s.queue_family = *family;
    if (auto made = create_device(s); !made) {
        return made;
    }

    // The swapchain's alpha mode and format must be ones the surface supports.
    auto alpha = pick_composite_alpha(s);
    if (!alpha) {
        return std::unexpected(alpha.error());
    }
    if (auto checked = check_format(s); !checked) {
        return checked;
    }
    if (auto made = create_swapchain(s, *alpha); !made) {
        return made;
    }

    // The render pass takes the swapchain's format; the triangle's pipeline is built for that pass.
    if (auto made = create_vertex_buffer(s); !made) {
        return made;
    }
    if (auto made = create_triangle_pipeline(s); !made) {
        return made;
    }

    // One framebuffer per swapchain image.
    s.viewport = VkViewport{};
    auto framebuffers = create_framebuffers(s.device.get(), s.swapchain.images, s.swapchain.info.imageFormat,
                                            s.swapchain.info.imageExtent, s.render_pass.get(), s.viewport);
    if (!framebuffers) {
        return std::unexpected(framebuffers.error());
    }
    s.framebuffers = std::move(*framebuffers);

    // The toolkit comes last: its Vulkan back end draws with the device, queue and render pass.
    s.gui_context.create();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the toolkit's own settings is stored.
    io.IniFilename = nullptr;
    io.UserData = &s.requests;
    if (auto made = s.input_adapter.create(window); !made) {
        return made;
    }
    if (auto made = create_painter(s); !made) {
        return made;
    }
    s.crosshair = Cursor(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR));
    return {};
}

[[noreturn]] void leave(int status) {
    std::fflush(nullptr);
    // Other threads (the refresh task) may still run; static destructors must not race them.
    std::_Exit(status);
}

} // namespace

std::expected<void, StepError> SdlVideo::start() {
    // Signals keep their default meaning; only closing the window ends the loop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Wayland on a Wayland desktop, else X11; SDL_VIDEODRIVER in the environment still wins.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER,
                            wayland != nullptr && *wayland != '\0' ? "wayland,x11" : "x11,wayland",
                            SDL_HINT_DEFAULT);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return fail_sdl("Failed to open the event loop (no Wayland or X11 display)");
    }
    started_ = true;
    return {};
}

GuiContext::~GuiContext() {
    if (created_) {
        ImGui::DestroyContext();
    }
}

void GuiContext::create() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    created_ = true;
}

InputAdapter::~InputAdapter() {
    if (created_) {
        ImGui_ImplSDL2_Shutdown();
    }
}

std::expected<void, StepError> InputAdapter::create(SDL_Window* window) {
    if (!ImGui_ImplSDL2_InitForVulkan(window)) {
        return fail("Failed to create the GUI input adapter", "the toolkit's SDL2 back end refused to start");
    }
    created_ = true;
    return {};
}

Painter::~Painter() {
    // The view goes before the back end destroys the atlas image.
    font_view.reset();
    if (initialised) {
        ImGui_ImplVulkan_Shutdown();
    }
}

RenderLoopState::~RenderLoopState() {
    if (device) {
        // Nothing may be released while the GPU still uses it.
        (void)vkDeviceWaitIdle(device.get());
    }
}

void run_app(FrameUi ui) {
    auto state = std::make_unique<RenderLoopState>();
    state->app = std::move(ui);
    std::expected<void, StepError> result = set_up(*state);
    if (result) {
        result = run_event_loop(*state);
    }
    state.reset();
    if (!result) {
        std::fflush(stdout);
        fmt::print(stderr, "{}\n", display(result.error()));
        leave(EXIT_FAILURE);
    }
    leave(EXIT_SUCCESS);
}

void request_crosshair_cursor() {
    if (ImGui::GetCurrentContext() == nullptr) {
        return;
    }
    if (auto* requests = static_cast<FrameRequests*>(ImGui::GetIO().UserData); requests != nullptr) {
        requests->crosshair = true;
    }
}

} // namespace ventoscoped::backend
