// The GUI toolkit's context, its SDL2 input adapter and its Vulkan painter with the pipeline it draws with.
#include "render_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

namespace ventoscoped::backend {

namespace {

// Shared by the steps in this file that build the painter, so a reader of the message tells them
// apart by the cause alone. StepError keeps just a view of this text, which stays valid because a
// literal lives for the whole run.
constexpr std::string_view kStep = "Failed to create the GUI painter";

// The painter keeps at least this many vertex-buffer slots.
constexpr std::uint32_t kPainterSlots = 8;

// Stops the program on a failed call inside the toolkit's Vulkan back end, which cannot hand errors back.
void check_painter_result(VkResult result) {
    // Negative results are Vulkan's errors. Zero and the positive status codes, such as
    // VK_NOT_READY, pass through and the program goes on.
    if (result < 0) {
        // Earlier ordinary output goes out first, so the error message follows it in a shared
        // terminal or log.
        std::fflush(stdout);
        fmt::print(stderr, "Failed in the GUI painter: {}\n", debug(result));
        // std::_Exit runs no destructors or exit handlers and need not flush streams, so they are
        // flushed here. Skipping the destructors also means no Vulkan object is torn down in the
        // middle of the toolkit's failed call.
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
}

// This pool serves two users: the toolkit's back end receives it in start_vulkan_backend, and
// create_font_set takes one set from it for our own pipeline.
std::expected<void, StepError> create_descriptor_pool(RenderLoopState& s) {
    // The pool runs out at 16 samplers or 16 sets, whichever comes first. With one sampler in a
    // set, as in the layout below, both limits are reached together.
    const VkDescriptorPoolSize pool_size{.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                         .descriptorCount = 16};
    // The flag lets single sets be handed back with vkFreeDescriptorSets. Without it, sets could
    // be released only by resetting or destroying the whole pool.
    const VkDescriptorPoolCreateInfo info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                          .pNext = nullptr,
                                          .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
                                          .maxSets = 16,
                                          .poolSizeCount = 1,
                                          .pPoolSizes = &pool_size};
    return keep(in_step(create_object<DescriptorPool>(s.device.get(), &vkCreateDescriptorPool, info), kStep),
                s.painter.descriptor_pool);
}

// The sampler is stored in the painter because create_painter_layout builds it into the set layout
// and create_font_set names it again.
std::expected<void, StepError> create_font_sampler(RenderLoopState& s) {
    // Linear filtering blends neighbouring texels when the atlas is drawn scaled. The wide
    // level-of-detail range of -1000 to 1000 leaves the chosen level practically unclamped.
    const VkSamplerCreateInfo info{.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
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
    return keep(in_step(create_object<Sampler>(s.device.get(), &vkCreateSampler, info), kStep),
                s.painter.sampler);
}

// One font sampler set with 16 bytes of vertex push constants.
std::expected<void, StepError> create_painter_layout(RenderLoopState& s) {
    const VkDevice device = s.device.get();
    Painter& p = s.painter;
    // Needs create_font_sampler to have run. The local copy gives the binding below an address to
    // point to, which must hold until the layout is created.
    const VkSampler sampler = p.sampler.get();
    // The sampler is immutable, that is, part of the layout itself. It must therefore outlive the
    // layout and the sets allocated with it.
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
    if (auto kept =
            keep(in_step(create_object<DescriptorSetLayout>(device, &vkCreateDescriptorSetLayout, set_info),
                         kStep),
                 p.set_layout);
        !kept) {
        return kept;
    }
    const VkDescriptorSetLayout set_layout = p.set_layout.get();
    // Four floats of 4 bytes each, from offset 0: room for the two-float scale and the two-float
    // translation that the toolkit's back end pushes before drawing.
    const VkPushConstantRange push{
        .stageFlags = VK_SHADER_STAGE_VERTEX_BIT, .offset = 0, .size = 4 * sizeof(float)};
    return keep(create_pipeline_layout(device, {&set_layout, 1}, {&push, 1}, kStep), p.layout);
}

// The painter's pipeline layout must match the back end's own, because the back end binds its descriptor
// set and pushes its constants with that one.
std::expected<void, StepError> create_painter_pipeline(RenderLoopState& s) {
    // The order matters: the layout embeds the sampler, and the pipeline below needs the finished
    // layout.
    if (auto made = run_steps(s, {create_font_sampler, create_painter_layout}); !made) {
        return made;
    }
    // The modules live in this local and are destroyed on return. Vulkan allows that, since a
    // pipeline no longer needs its modules once it has been created.
    const auto shaders =
        load_shaders(s.device.get(), {gui_vertex_shader(), kStep}, {gui_fragment_shader(), kStep});
    if (!shaders) {
        return std::unexpected(shaders.error());
    }
    // Offsets come from the toolkit's own vertex type, so they follow its field order. The colour
    // is four bytes normalised to floats for the shader: a byte of 255 arrives as 1.0, a byte of 0
    // as 0.0.
    const VkVertexInputAttributeDescription attributes[] = {
        {.location = 0, .binding = 0, .format = VK_FORMAT_R32G32_SFLOAT, .offset = offsetof(ImDrawVert, pos)},
        {.location = 1, .binding = 0, .format = VK_FORMAT_R32G32_SFLOAT, .offset = offsetof(ImDrawVert, uv)},
        {.location = 2,
         .binding = 0,
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .offset = offsetof(ImDrawVert, col)}};
    // Subpass 1 follows the triangle's subpass 0, so the GUI is blended over the triangle. The
    // scissor is dynamic because the toolkit sets a clip rectangle for its draw commands.
    return create_pipeline(s, *shaders,
                           PipelineShape{.attributes = attributes,
                                         .stride = sizeof(ImDrawVert),
                                         .blend = true,
                                         .dynamic_scissor = true,
                                         .layout = s.painter.layout.get(),
                                         .subpass = 1},
                           kStep, s.painter.pipeline);
}

// Needs the descriptor pool and the render pass in place, and a current GUI context, since the
// toolkit's back end registers itself there.
std::expected<void, StepError> start_vulkan_backend(RenderLoopState& s) {
    // The toolkit insists on a minimum of at least 2 images and on an image count no smaller than
    // that minimum. A swapchain minimum of 1 gives 2 and 8 slots; 3 gives 3 and 8 slots; 10 gives
    // 10 and 10 slots.
    const std::uint32_t min_images = std::max<std::uint32_t>(2, s.swapchain.info.minImageCount);
    s.painter.slots = std::max(kPainterSlots, min_images);
    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = s.instance.get();
    info.PhysicalDevice = s.physical_device;
    info.Device = s.device.get();
    info.QueueFamily = s.queue_family;
    info.Queue = s.queue;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = s.painter.descriptor_pool.get();
    // Must name the same subpass as the pipeline made in create_painter_pipeline, because the
    // toolkit's own pipeline and ours are meant for the same part of the render pass.
    info.Subpass = 1;
    info.MinImageCount = min_images;
    info.ImageCount = s.painter.slots;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.Allocator = nullptr;
    info.CheckVkResultFn = &check_painter_result;
    if (!ImGui_ImplVulkan_Init(&info, s.render_pass.get())) {
        return fail(kStep, "the toolkit's Vulkan back end refused to start");
    }
    // Set only after a successful start, so that the destructor does not shut down a back end that
    // never came up.
    s.painter.initialised = true;
    return {};
}

// The font atlas goes up once, before the first frame.
std::expected<void, StepError> upload_font_atlas(RenderLoopState& s) {
    // The command buffer belongs to this local and goes back to its pool on return, also when a
    // later step fails.
    const auto upload = begin_one_time_commands(s.device.get(), s.command_pool.get());
    if (!upload) {
        return fail(kStep, upload.error());
    }
    const VkCommandBuffer raw = upload->get();
    // This records the copy without running it, so it has to come between beginning and ending the
    // command buffer. It also sets the atlas's TexID, which create_font_set reads.
    if (!ImGui_ImplVulkan_CreateFontsTexture(raw)) {
        return fail(kStep, "the font atlas cannot be uploaded");
    }
    if (const VkResult r = vkEndCommandBuffer(raw); r != VK_SUCCESS) {
        return fail(kStep, r);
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
    // No fence is passed, because the wait for the whole queue below takes its place.
    if (const VkResult r = vkQueueSubmit(s.queue, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS) {
        return fail(kStep, r);
    }
    // The copy must have finished before the staging objects are destroyed and the command buffer
    // is freed. Stalling the queue is acceptable for a single upload at start-up.
    if (const VkResult r = vkQueueWaitIdle(s.queue); r != VK_SUCCESS) {
        return fail(kStep, r);
    }
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    return {};
}

// The back end names the atlas by its image; our pipeline samples it through a view and a set of its own.
std::expected<void, StepError> create_font_set(RenderLoopState& s) {
    const VkDevice device = s.device.get();
    Painter& p = s.painter;
    // Valid only after upload_font_atlas, which is where the toolkit creates the image and fills
    // in this value.
    const auto font_image = reinterpret_cast<VkImage>(ImGui::GetIO().Fonts->TexID);
    // The format has to agree with the one the toolkit gives its atlas image, four 8-bit
    // normalised channels.
    if (auto kept = keep(in_step(create_color_view(device, font_image, VK_FORMAT_R8G8B8A8_UNORM), kStep),
                         p.font_view);
        !kept) {
        return kept;
    }
    const VkDescriptorSetLayout set_layout = p.set_layout.get();
    const VkDescriptorSetAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                            .pNext = nullptr,
                                            .descriptorPool = p.descriptor_pool.get(),
                                            .descriptorSetCount = 1,
                                            .pSetLayouts = &set_layout};
    // The set is a plain handle without an owning wrapper; destroying the pool releases it.
    if (const VkResult r = vkAllocateDescriptorSets(device, &alloc, &p.font_set); r != VK_SUCCESS) {
        return fail(kStep, r);
    }
    // The layout is the one in which the toolkit's upload leaves the image. The sampler named here
    // has no effect, because Vulkan uses the immutable one from the set layout.
    const VkDescriptorImageInfo image_info{.sampler = p.sampler.get(),
                                           .imageView = p.font_view.get(),
                                           .imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkWriteDescriptorSet write{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                     .pNext = nullptr,
                                     .dstSet = p.font_set,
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

} // namespace

// Each step relies on earlier ones: the toolkit's back end takes the pool, the atlas upload needs
// that back end running, and the font set needs the pool, the set layout from the pipeline step
// and the uploaded image. The GUI context, the device and the render pass must exist beforehand.
std::expected<void, StepError> create_painter(RenderLoopState& s) {
    return run_steps(s, {create_descriptor_pool, create_painter_pipeline, start_vulkan_backend,
                         upload_font_atlas, create_font_set});
}

// Without the flag, an object whose create() never ran would ask the toolkit to destroy a context
// that does not exist.
GuiContext::~GuiContext() {
    if (created_) {
        ImGui::DestroyContext();
    }
}

void GuiContext::create() {
    // Compares the toolkit's version and struct sizes seen by this file with those its library was
    // built with, and asserts on a mismatch.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    created_ = true;
}

InputAdapter::~InputAdapter() {
    if (created_) {
        ImGui_ImplSDL2_Shutdown();
    }
}

// Call this after GuiContext::create, since the toolkit's SDL2 back end works on the current
// context. If it refuses, the flag stays false and the destructor leaves the back end alone.
std::expected<void, StepError> InputAdapter::create(SDL_Window* window) {
    if (!ImGui_ImplSDL2_InitForVulkan(window)) {
        return fail("Failed to create the GUI input adapter", "the toolkit's SDL2 back end refused to start");
    }
    created_ = true;
    return {};
}

// This body runs before the members' own destructors, so the toolkit shuts down while the
// descriptor pool it was given still exists. The device must still be alive and no longer using
// these objects.
Painter::~Painter() {
    // The view goes before the back end destroys the atlas image.
    font_view.reset();
    if (initialised) {
        ImGui_ImplVulkan_Shutdown();
    }
}

} // namespace ventoscoped::backend
