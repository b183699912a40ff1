// The swapchain, its images' views and framebuffers, and the small objects every frame makes: semaphores,
// fences and one-time command buffers.
#include "render_loop.hpp"

#include <SDL_vulkan.h>
#include <algorithm>
#include <fmt/format.h>

namespace ventoscoped::backend {

namespace {

// Builds the swapchain once at start-up and again when the window's size calls for it. The first
// build checks alpha mode and format against the surface and stores its create info in the state;
// a rebuild copies that info and changes just the extent and the old handle. Both go through the
// same helpers for the swapchain, its views and its framebuffers. The helpers return owning
// objects, so a step that fails halfway drops what it had made, and the state takes over finished
// objects only.
constexpr std::string_view kRecreate = "Failed to recreate swap chain";

// Asked anew at each call, because the extent limits can change with the window's size.
std::expected<VkSurfaceCapabilitiesKHR, VkResult> surface_capabilities(const RenderLoopState& s) {
    VkSurfaceCapabilitiesKHR caps{};
    if (const VkResult r =
            vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physical_device, s.surface.handle.get(), &caps);
        r != VK_SUCCESS) {
        return std::unexpected(r);
    }
    return caps;
}

std::expected<VkCompositeAlphaFlagBitsKHR, StepError> pick_composite_alpha(const RenderLoopState& s) {
    constexpr std::string_view step = "Failed to read the surface capabilities";
    const auto caps = in_step(surface_capabilities(s), step);
    if (!caps) {
        return std::unexpected(caps.error());
    }
    // The order is the preference: opaque first, so the desktop does not show through. A surface
    // that offers only pre-multiplied and inherit gets pre-multiplied.
    for (const auto alpha :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR}) {
        if ((caps->supportedCompositeAlpha & alpha) != 0) {
            return alpha;
        }
    }
    return fail(step, "the surface supports none of the composite alpha modes");
}

// Only this one pair is accepted, with no fallback, since the swapchain info below names the same
// format and colour space.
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
    // VK_INCOMPLETE means the list grew between the two calls; the entries that were written can
    // still be searched.
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        return fail(step, r);
    }
    // The second call may write fewer entries than the first announced: with 5 announced and 3
    // written, the list is cut to 3. The min keeps the resize from ever adding entries.
    formats.resize(std::min<std::size_t>(count, formats.size()));
    const bool found = std::ranges::any_of(formats, [](const VkSurfaceFormatKHR& f) {
        return f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    });
    if (!found) {
        return fail(step, "the surface does not offer it");
    }
    return {};
}

std::expected<void, StepError> create_first_swapchain(RenderLoopState& s, VkCompositeAlphaFlagBitsKHR alpha) {
    constexpr std::string_view step = "Failed to create the swapchain";
    const auto caps = in_step(surface_capabilities(s), step);
    if (!caps) {
        return std::unexpected(caps.error());
    }
    // SDL learns of a size the window manager gave the window on mapping (tiling ones do) only from its
    // events; the events stay queued for the loop.
    SDL_PumpEvents();
    // Must follow the event pump, otherwise it could still be the size from before mapping.
    const VkExtent2D extent = drawable_extent(s.surface.window.get());
    if (!extent_supported(extent, *caps)) {
        return fail(step, fmt::format("the surface does not support the window's size {} x {}", extent.width,
                                      extent.height));
    }
    // This info is also the template for later swapchains, so alpha mode, format and image count
    // stay as chosen here. FIFO needs no support check, as Vulkan requires it wherever presenting
    // to a surface is supported.
    s.swapchain.info = VkSwapchainCreateInfoKHR{.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
                                                .pNext = nullptr,
                                                .flags = 0,
                                                .surface = s.surface.handle.get(),
                                                .minImageCount = caps->minImageCount,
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
    return keep(in_step(make_swapchain(s.device.get(), s.swapchain.info), step), s.swapchain);
}

} // namespace

// Needs the device and the window's surface. The alpha mode is picked before anything is created
// and then handed on, so an unsuitable surface fails without leaving a swapchain behind.
std::expected<void, StepError> create_swapchain(RenderLoopState& s) {
    // The swapchain's alpha mode and format must be ones the surface supports.
    auto alpha = pick_composite_alpha(s);
    if (!alpha) {
        return std::unexpected(alpha.error());
    }
    if (auto checked = check_format(s); !checked) {
        return checked;
    }
    return create_first_swapchain(s, *alpha);
}

// Runs after the render pass exists, which is why it is a step of its own and not part of
// create_swapchain. The viewport is filled in by the call along with the framebuffers.
std::expected<void, StepError> create_swapchain_framebuffers(RenderLoopState& s) {
    s.viewport = VkViewport{};
    return keep(create_framebuffers(s.device.get(), s.swapchain.images, s.swapchain.info.imageFormat,
                                    s.swapchain.info.imageExtent, s.render_pass.get(), s.viewport),
                s.framebuffers);
}

// Returns true when the swapchain was replaced and false when the window's size cannot be used
// now, for example 0 x 0. In the false case nothing was touched, and the caller may try again
// later. On an error the state's members also stay as they were, since they are replaced only
// after all the new objects exist.
std::expected<bool, StepError> recreate_swapchain(RenderLoopState& s) {
    const VkExtent2D extent = drawable_extent(s.surface.window.get());
    const auto caps = in_step(surface_capabilities(s), kRecreate);
    if (!caps) {
        return std::unexpected(caps.error());
    }
    if (!extent_supported(extent, *caps)) {
        return false;
    }
    // The format is copied unchanged, so the existing render pass still fits the new framebuffers.
    VkSwapchainCreateInfoKHR info = s.swapchain.info;
    info.imageExtent = extent;
    // Naming the old swapchain lets the driver reuse its resources. It also retires it: no new
    // image can be acquired from it, though images already acquired may still be presented.
    info.oldSwapchain = s.swapchain.handle.get();
    auto swapchain = in_step(make_swapchain(s.device.get(), info), kRecreate);
    if (!swapchain) {
        return std::unexpected(swapchain.error());
    }
    // A local copy, because create_framebuffers writes the viewport before it can fail.
    VkViewport viewport = s.viewport;
    auto framebuffers = create_framebuffers(s.device.get(), swapchain->images, info.imageFormat, extent,
                                            s.render_pass.get(), viewport);
    if (!framebuffers) {
        // Keeps the cause but swaps the step's name, so the message speaks of the recreation.
        return std::unexpected(StepError{kRecreate, framebuffers.error().cause});
    }
    // Frames in flight may still draw into or present the old images.
    s.pending_frame.retired.push_back(Retired{std::move(s.swapchain), std::move(s.framebuffers)});
    // The old objects must have been moved to the retired list before this point; assigning first
    // would overwrite handles that frames may still need.
    s.swapchain = std::move(*swapchain);
    s.framebuffers = std::move(*framebuffers);
    s.viewport = viewport;
    return true;
}

// The size in pixels, which is what a swapchain extent counts, not in window units. Negative
// values become 0, since -1 converted to unsigned would be 4294967295.
VkExtent2D drawable_extent(SDL_Window* window) {
    int width = 0;
    int height = 0;
    SDL_Vulkan_GetDrawableSize(window, &width, &height);
    return VkExtent2D{static_cast<std::uint32_t>(std::max(width, 0)),
                      static_cast<std::uint32_t>(std::max(height, 0))};
}

// The limits are inclusive: with a minimum of 1 x 1 and a maximum of 4096 x 4096, 4096 x 768
// passes and 4097 x 768 does not. Zero is tested on its own because a surface may report 0 as its
// minimum, while a swapchain of no size is invalid.
bool extent_supported(VkExtent2D extent, const VkSurfaceCapabilitiesKHR& caps) {
    return extent.width > 0 && extent.height > 0 && extent.width >= caps.minImageExtent.width &&
           extent.height >= caps.minImageExtent.height && extent.width <= caps.maxImageExtent.width &&
           extent.height <= caps.maxImageExtent.height;
}

std::expected<Semaphore, VkResult> new_semaphore(VkDevice device) {
    const VkSemaphoreCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = nullptr, .flags = 0};
    return create_object<Semaphore>(device, &vkCreateSemaphore, info);
}

// Without the signalled flag the fence starts unsignalled, so a wait returns success only after a
// submission using it has finished.
std::expected<Fence, VkResult> new_fence(VkDevice device) {
    const VkFenceCreateInfo info{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, .pNext = nullptr, .flags = 0};
    return create_object<Fence>(device, &vkCreateFence, info);
}

// Makes the swapchain, fetches its images and adds the semaphores. The images belong to the
// swapchain and are plain handles, never destroyed on their own.
std::expected<Swapchain, VkResult> make_swapchain(VkDevice device, const VkSwapchainCreateInfoKHR& info) {
    auto handle = create_object<SwapchainHandle>(device, &vkCreateSwapchainKHR, info);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    Swapchain swapchain;
    swapchain.handle = std::move(*handle);
    swapchain.info = info;
    // The stored info is reused as a template and outlives the old swapchain, so it must not keep
    // that handle.
    swapchain.info.oldSwapchain = VK_NULL_HANDLE;
    std::uint32_t count = 0;
    if (const VkResult r = vkGetSwapchainImagesKHR(device, swapchain.handle.get(), &count, nullptr);
        r != VK_SUCCESS) {
        return std::unexpected(r);
    }
    swapchain.images.resize(count);
    // Here VK_INCOMPLETE counts as a failure, unlike in the format query: each image needs its
    // view and framebuffer, so a partial list is of no use.
    if (const VkResult r =
            vkGetSwapchainImagesKHR(device, swapchain.handle.get(), &count, swapchain.images.data());
        r != VK_SUCCESS) {
        return std::unexpected(r);
    }
    swapchain.images.resize(count);
    // One semaphore per image, in the same order, so an image index also finds its semaphore.
    for (std::uint32_t i = 0; i < count; ++i) {
        auto semaphore = new_semaphore(device);
        if (!semaphore) {
            return std::unexpected(semaphore.error());
        }
        swapchain.rendered.push_back(std::move(*semaphore));
    }
    return swapchain;
}

// The format must be the one the swapchain was created with. The view only refers to the image, so
// the image's swapchain has to outlive it.
std::expected<ImageView, VkResult> create_color_view(VkDevice device, VkImage image, VkFormat format) {
    const VkImageViewCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .image = image,
        .viewType = VK_IMAGE_VIEW_TYPE_2D,
        .format = format,
        .components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY},
        .subresourceRange = {.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
                             .baseMipLevel = 0,
                             .levelCount = 1,
                             .baseArrayLayer = 0,
                             .layerCount = 1}};
    return create_object<ImageView>(device, &vkCreateImageView, info);
}

// The buffer comes back already recording; the caller adds commands, ends it and submits it once.
// It must be released before the pool is destroyed, and not while the GPU still runs it.
std::expected<CommandBuffer, VkResult> begin_one_time_commands(VkDevice device, VkCommandPool pool) {
    const VkCommandBufferAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                            .pNext = nullptr,
                                            .commandPool = pool,
                                            .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                            .commandBufferCount = 1};
    VkCommandBuffer raw = VK_NULL_HANDLE;
    if (const VkResult r = vkAllocateCommandBuffers(device, &alloc, &raw); r != VK_SUCCESS) {
        return std::unexpected(r);
    }
    // Wrapped before recording begins, so that a failed begin does not lose the buffer.
    CommandBuffer commands(device, pool, raw);
    const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                         .pNext = nullptr,
                                         .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
                                         .pInheritanceInfo = nullptr};
    if (const VkResult r = vkBeginCommandBuffer(raw, &begin); r != VK_SUCCESS) {
        return std::unexpected(r);
    }
    return commands;
}

// Results follow the order of the images: views[i] and framebuffers[i] belong to images[i]. The
// viewport is an output that covers the whole extent, so 1024 x 768 gives a width of 1024.0 and a
// height of 768.0 from the origin.
std::expected<Framebuffers, StepError> create_framebuffers(VkDevice device, std::span<const VkImage> images,
                                                           VkFormat format, VkExtent2D extent,
                                                           VkRenderPass render_pass, VkViewport& viewport) {
    constexpr std::string_view step = "Failed to create the framebuffers";
    if (images.empty()) {
        return fail(step, "the swapchain has no image");
    }
    viewport = VkViewport{.x = 0.0f,
                          .y = 0.0f,
                          .width = static_cast<float>(extent.width),
                          .height = static_cast<float>(extent.height),
                          .minDepth = 0.0f,
                          .maxDepth = 1.0f};
    Framebuffers result;
    for (const VkImage image : images) {
        auto made = create_color_view(device, image, format);
        if (!made) {
            return fail(step, made.error());
        }
        // The raw handle is read before the owner is moved into the result; afterwards the
        // moved-from object can no longer supply it.
        const VkImageView view = made->get();
        result.views.push_back(std::move(*made));
        // The size equals the image's extent, and the single attachment means the render pass must
        // have exactly one, in a matching format.
        const VkFramebufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                                           .pNext = nullptr,
                                           .flags = 0,
                                           .renderPass = render_pass,
                                           .attachmentCount = 1,
                                           .pAttachments = &view,
                                           .width = extent.width,
                                           .height = extent.height,
                                           .layers = 1};
        auto framebuffer = create_object<Framebuffer>(device, &vkCreateFramebuffer, info);
        if (!framebuffer) {
            return fail(step, framebuffer.error());
        }
        result.framebuffers.push_back(std::move(*framebuffer));
    }
    return result;
}

} // namespace ventoscoped::backend
