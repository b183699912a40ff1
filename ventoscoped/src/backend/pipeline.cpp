// The render pass, the graphics pipelines drawn in it, and the triangle's vertex buffer.
#include "render_loop.hpp"

#include <array>
#include <cstring>
#include <limits>

namespace ventoscoped::backend {

namespace {

// The three corners as x and y. The buffer's size and the number of copied bytes are both taken
// from this array, so its values can be edited here alone.
constexpr std::array<Vertex, 3> kTriangle{{{{-0.5f, -0.25f}}, {{0.0f, 0.5f}}, {{0.25f, -0.1f}}}};

// Shared by the three steps of create_vertex_buffer; the cause in the error tells which kind of
// failure it was.
constexpr std::string_view kVertexBufferStep = "Failed to allocate the vertex buffer";

// Takes the wishes in order of preference and, for each one, the lowest allowed type that has all
// `must` flags and no `must_not` flag. Because the wishes form the outer loop, a better match at a
// higher index beats a weaker match at a lower one. If nothing matches, the result is the largest
// 32-bit value.
std::uint32_t
find_memory_type(VkPhysicalDevice physical_device, std::uint32_t allowed,
                 std::initializer_list<std::pair<VkMemoryPropertyFlags, VkMemoryPropertyFlags>> wishes) {
    VkPhysicalDeviceMemoryProperties props{};
    vkGetPhysicalDeviceMemoryProperties(physical_device, &props);
    for (const auto& [must, must_not] : wishes) {
        for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
            const VkMemoryPropertyFlags flags = props.memoryTypes[i].propertyFlags;
            // Bit i of `allowed` stands for type i. With allowed = 6 (binary 110), type 0 is
            // skipped; if type 1 is cached and type 2 is not, a wish that excludes cached memory
            // rejects 1 and returns 2. Vulkan has at most 32 memory types, so the shift stays
            // within the 32 bits.
            if ((allowed & (1u << i)) != 0 && (flags & must) == must && (flags & must_not) == 0) {
                return i;
            }
        }
    }
    // No real index can equal this value, so callers can test for it.
    return std::numeric_limits<std::uint32_t>::max();
}

// Makes the buffer object alone. It has no storage behind it until bind_host_memory has run.
std::expected<void, StepError> create_triangle_buffer(RenderLoopState& s) {
    // Every usage of a Vulkan 1.0 device; the shader-device-address usage needs a feature this device
    // is not created with.
    constexpr VkBufferUsageFlags usage =
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
        VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
        VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
        VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
        VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    // Exclusive sharing means one queue family at a time owns the buffer, and the family list is
    // ignored.
    const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  .pNext = nullptr,
                                  .flags = 0,
                                  .size = sizeof(kTriangle),
                                  .usage = usage,
                                  .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                                  .queueFamilyIndexCount = 0,
                                  .pQueueFamilyIndices = nullptr};
    return keep(in_step(create_object<Buffer>(s.device.get(), &vkCreateBuffer, info), kVertexBufferStep),
                s.vertex_buffer);
}

// Host-visible memory bound to the vertex buffer.
std::expected<void, StepError> bind_host_memory(RenderLoopState& s) {
    const VkDevice device = s.device.get();
    // The driver may ask for more bytes than the buffer's own size and accepts only the memory
    // types in memoryTypeBits, so both the allocation and the search go by these values.
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(device, s.vertex_buffer.get(), &needs);
    // Host-visible and preferably neither cached nor incoherent; some devices (lavapipe) only have
    // cached host memory.
    constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    // Includes the host-visible bit, so a wish for coherent memory also guarantees that it can be
    // mapped.
    constexpr VkMemoryPropertyFlags coherent = visible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Being uncached ranks above being coherent: visible uncached memory is tried second, before
    // coherent memory that may be cached. A device whose sole host type is visible, coherent and
    // cached fails the first two wishes and is taken by the third; one that is visible and cached
    // but not coherent is taken by the fourth.
    const std::uint32_t type = find_memory_type(s.physical_device, needs.memoryTypeBits,
                                                {{coherent, VK_MEMORY_PROPERTY_HOST_CACHED_BIT},
                                                 {visible, VK_MEMORY_PROPERTY_HOST_CACHED_BIT},
                                                 {coherent, 0},
                                                 {visible, 0}});
    // Must be checked before allocating, as the value is not a valid memory type index.
    if (type == std::numeric_limits<std::uint32_t>::max()) {
        return fail(kVertexBufferStep, "the device has no host-visible memory for it");
    }
    const VkMemoryAllocateInfo alloc{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                     .pNext = nullptr,
                                     .allocationSize = needs.size,
                                     .memoryTypeIndex = type};
    // The render loop's state owns the memory before it is bound, so a failed bind below does not
    // leak it.
    if (auto kept = keep(in_step(create_object<Memory>(device, &vkAllocateMemory, alloc), kVertexBufferStep),
                         s.vertex_memory);
        !kept) {
        return kept;
    }
    // Offset 0 meets any alignment the buffer may require, and the allocation holds nothing else.
    if (const VkResult r = vkBindBufferMemory(device, s.vertex_buffer.get(), s.vertex_memory.get(), 0);
        r != VK_SUCCESS) {
        return fail(kVertexBufferStep, r);
    }
    return {};
}

// Copies the corners straight into the buffer's memory, with no staging buffer or command buffer.
// This works because bind_host_memory accepts only types that the host can map.
std::expected<void, StepError> upload_triangle(RenderLoopState& s) {
    const VkDevice device = s.device.get();
    const VkDeviceMemory memory = s.vertex_memory.get();
    void* mapped = nullptr;
    // Maps the allocation from its start, which is also where the buffer is bound, so the first
    // mapped byte is the first byte of the buffer.
    if (const VkResult r = vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) {
        return fail(kVertexBufferStep, r);
    }
    std::memcpy(mapped, kTriangle.data(), sizeof(kTriangle));
    // Harmless on coherent memory, needed on the rest.
    const VkMappedMemoryRange range{.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE,
                                    .pNext = nullptr,
                                    .memory = memory,
                                    .offset = 0,
                                    .size = VK_WHOLE_SIZE};
    // The result is held back rather than returned at once, so that the memory is unmapped on
    // failure too. Flushing the whole size also avoids the rule that an explicit flush size must
    // be a multiple of the device's atom size, or reach the end of the allocation.
    const VkResult flushed = vkFlushMappedMemoryRanges(device, 1, &range);
    vkUnmapMemory(device, memory);
    if (flushed != VK_SUCCESS) {
        return fail(kVertexBufferStep, flushed);
    }
    return {};
}

// Builds one pass with two subpasses over the same colour image: subpass 0 for the triangle,
// subpass 1 for the GUI. The swapchain's info must be filled in first, since the attachment takes
// its format.
std::expected<void, StepError> create_render_pass(RenderLoopState& s) {
    // The first and last layouts are equal, so the pass performs no layout change of its own. The
    // image has to be in the colour attachment layout before the pass begins, and has to be moved
    // to the present layout after it. Loading by clearing means that a clear value must be
    // supplied when the pass begins. The stencil operations have no effect on a colour format.
    const VkAttachmentDescription attachment{.flags = 0,
                                             .format = s.swapchain.info.imageFormat,
                                             .samples = VK_SAMPLE_COUNT_1_BIT,
                                             .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                             .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
                                             .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                             .stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE,
                                             .initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                             .finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    // Index 0 is the position in the pass's attachment list and also the fragment shader's output
    // location 0, because this is the first entry of pColorAttachments.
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
    // Both copies point to the same attachment reference, which is why the second subpass draws on
    // top of what the first one left. The clear happens once, at the attachment's first use.
    const VkSubpassDescription subpasses[] = {subpass, subpass};
    // Every access type that the graphics stages can make; transfer and host accesses are not theirs
    // and are invalid in a dependency between graphics stages.
    constexpr VkAccessFlags every_access =
        VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT |
        VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT |
        VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // Subpasses may otherwise overlap in execution, and the GUI's blending could read a pixel
    // before the triangle's write to it is finished. Working by region makes a pixel in subpass 1
    // wait for the same area in subpass 0 rather than for the whole image, which suits tile-based
    // devices.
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
    // Both pipelines and the toolkit's back end are created against this pass, so it has to be
    // stored before any of them is made.
    return keep(in_step(create_object<RenderPass>(s.device.get(), &vkCreateRenderPass, info),
                        "Failed to create the render pass"),
                s.render_pass);
}

// The entry point is fixed to "main", so a shader used here must export a function of that name
// for its stage.
VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, VkShaderModule module) {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .stage = stage,
            .module = module,
            .pName = "main",
            .pSpecializationInfo = nullptr};
}

// The result points to the binding and the attributes instead of holding copies. Both must stay
// alive until the pipeline has been created, so do not pass a temporary binding.
VkPipelineVertexInputStateCreateInfo
vertex_input_state(const VkVertexInputBindingDescription& binding,
                   std::span<const VkVertexInputAttributeDescription> attributes) {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .vertexBindingDescriptionCount = 1,
            .pVertexBindingDescriptions = &binding,
            .vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size()),
            .pVertexAttributeDescriptions = attributes.data()};
}

// Each group of three vertices is a triangle of its own: 3 vertices give one, 6 give two, and none
// are shared between neighbours except through an index buffer.
VkPipelineInputAssemblyStateCreateInfo triangle_list_state() {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
            .primitiveRestartEnable = VK_FALSE};
}

// One viewport, set when drawing; one scissor, fixed to `scissor` or set when drawing when it is none.
VkPipelineViewportStateCreateInfo viewport_state(const VkRect2D* scissor) {
    // The counts are fixed at 1 even where the pointers are null. Vulkan accepts a null viewport
    // or scissor pointer only if that state is listed as dynamic, so a null `scissor` must go
    // together with VK_DYNAMIC_STATE_SCISSOR.
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .viewportCount = 1,
            .pViewports = nullptr,
            .scissorCount = 1,
            .pScissors = scissor};
}

// With culling off, triangles are drawn whichever way their corners run, so neither the triangle
// nor the GUI has to keep a winding order. The line width stays at 1.0, the one value permitted
// without the wide-lines feature.
VkPipelineRasterizationStateCreateInfo filled_rasterization_state() {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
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
}

// The sample count must equal that of the render pass's attachment, which is also 1. The shading
// fraction is ignored while sample shading is off.
VkPipelineMultisampleStateCreateInfo single_sample_state() {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT,
            .sampleShadingEnable = VK_FALSE,
            .minSampleShading = 1.0f,
            .pSampleMask = nullptr,
            .alphaToCoverageEnable = VK_FALSE,
            .alphaToOneEnable = VK_FALSE};
}

// Alpha blending over what is there, or plain replacement.
VkPipelineColorBlendAttachmentState blend_attachment_state(bool blend) {
    // A channel missing from this mask would keep its old value in the image, whatever the shader
    // writes.
    constexpr VkColorComponentFlags rgba = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // With blending, a red of 1.0 at alpha 0.25 over a red of 0.2 gives 1.0 * 0.25 + 0.2 * 0.75 =
    // 0.4. Alpha uses a source factor of one: 0.25 + 1.0 * 0.75 = 1.0, so an opaque image stays
    // opaque under a translucent GUI. Without blending, the factors one and zero spell out the
    // replacement that happens anyway.
    return {.blendEnable = blend ? VK_TRUE : VK_FALSE,
            .srcColorBlendFactor = blend ? VK_BLEND_FACTOR_SRC_ALPHA : VK_BLEND_FACTOR_ONE,
            .dstColorBlendFactor = blend ? VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA : VK_BLEND_FACTOR_ZERO,
            .colorBlendOp = VK_BLEND_OP_ADD,
            .srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
            .dstAlphaBlendFactor = blend ? VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA : VK_BLEND_FACTOR_ZERO,
            .alphaBlendOp = VK_BLEND_OP_ADD,
            .colorWriteMask = rgba};
}

// Holds a pointer to the caller's attachment state, which must outlive the pipeline's creation.
// The count of 1 has to match the number of colour attachments in the subpass.
VkPipelineColorBlendStateCreateInfo color_blend_state(const VkPipelineColorBlendAttachmentState& attachment) {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .logicOpEnable = VK_FALSE,
            .logicOp = VK_LOGIC_OP_COPY,
            .attachmentCount = 1,
            .pAttachments = &attachment,
            .blendConstants = {0.0f, 0.0f, 0.0f, 0.0f}};
}

// Points into the caller's array, so that array too has to last until the pipeline is created.
VkPipelineDynamicStateCreateInfo dynamic_state(std::span<const VkDynamicState> states) {
    return {.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .dynamicStateCount = static_cast<std::uint32_t>(states.size()),
            .pDynamicStates = states.data()};
}

// Gathers the fixed and the variable state and creates one pipeline. What differs between the
// triangle and the GUI arrives in `shape` and `shaders`; the rest is the same for both. The state
// structs refer to each other by pointer, so they are kept as named locals that live until the
// create call returns.
std::expected<Pipeline, StepError> create_graphics_pipeline(VkDevice device, VkRenderPass render_pass,
                                                            const ShaderModules& shaders,
                                                            const PipelineShape& shape,
                                                            std::string_view step) {
    const VkPipelineShaderStageCreateInfo stage_infos[] = {
        stage_info(VK_SHADER_STAGE_VERTEX_BIT, shaders.vertex.get()),
        stage_info(VK_SHADER_STAGE_FRAGMENT_BIT, shaders.fragment.get())};
    // The attributes in `shape` must use binding 0, the single binding declared here. The stride
    // is the distance in bytes from one vertex to the next.
    const VkVertexInputBindingDescription binding{
        .binding = 0, .stride = shape.stride, .inputRate = VK_VERTEX_INPUT_RATE_VERTEX};
    const VkPipelineVertexInputStateCreateInfo vertex_input = vertex_input_state(binding, shape.attributes);
    const VkPipelineInputAssemblyStateCreateInfo input_assembly = triangle_list_state();
    // A scissor too large to cut anything off. Vulkan requires offset plus extent to fit a signed
    // 32-bit number, and 0 + 2147483647 is exactly the largest one; an unsigned maximum would
    // break that rule.
    const VkRect2D scissor{.offset = {0, 0},
                           .extent = {static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()),
                                      static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())}};
    // The same flag decides here and in the dynamic state list below, and the two must agree: a
    // null scissor goes with the dynamic state, a fixed one without it.
    const VkPipelineViewportStateCreateInfo viewport =
        viewport_state(shape.dynamic_scissor ? nullptr : &scissor);
    const VkPipelineRasterizationStateCreateInfo raster = filled_rasterization_state();
    const VkPipelineMultisampleStateCreateInfo multisample = single_sample_state();
    const VkPipelineColorBlendAttachmentState blend_attachment = blend_attachment_state(shape.blend);
    const VkPipelineColorBlendStateCreateInfo blend = color_blend_state(blend_attachment);
    // The order matters, because the next statement takes a prefix: the first entry alone for a
    // fixed scissor, both entries for a dynamic one. The viewport comes first since it is dynamic
    // either way, so a change of window size does not call for new pipelines.
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    const VkPipelineDynamicStateCreateInfo dynamic =
        dynamic_state(std::span(dynamic_states).first(shape.dynamic_scissor ? 2 : 1));
    // No depth or stencil state is given because the subpasses have no such attachment; adding one
    // would make this state mandatory. The pipeline can be used only in the subpass named here and
    // in render passes compatible with this one.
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
    // This call takes a pipeline cache and an array of infos, so its signature does not fit
    // create_object, and the new handle is wrapped by hand below.
    if (const VkResult r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        r != VK_SUCCESS) {
        return fail(step, r);
    }
    return Pipeline(device, pipeline);
}

} // namespace

// The steps hand their results on through `s`: the memory is chosen from the buffer's
// requirements, and the upload maps that memory. They cannot be reordered.
std::expected<void, StepError> create_vertex_buffer(RenderLoopState& s) {
    return run_steps(s, {create_triangle_buffer, bind_host_memory, upload_triangle});
}

// The caller owns the module through the returned wrapper and can drop it once its pipelines have
// been created.
std::expected<ShaderModule, StepError> create_shader(VkDevice device, std::span<const std::uint32_t> words,
                                                     std::string_view step) {
    // Vulkan wants the code size in bytes although the code is passed as 32-bit words: 100 words
    // give a codeSize of 400. Passing the number of words would cut the shader to a quarter.
    const VkShaderModuleCreateInfo info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                        .pNext = nullptr,
                                        .flags = 0,
                                        .codeSize = words.size_bytes(),
                                        .pCode = words.data()};
    return in_step(create_object<ShaderModule>(device, &vkCreateShaderModule, info), step);
}

// Empty spans are allowed and give a layout without sets or push constants, as the triangle uses.
// The spans are read during the call, so one-element views of locals, as the painter passes, are
// enough.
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
    return in_step(create_object<PipelineLayout>(device, &vkCreatePipelineLayout, info), step);
}

// Needs the render pass in `s`. On success, whatever pipeline `place` held is destroyed by the
// move, so the device must no longer be using it; on failure, `place` keeps its old content.
std::expected<void, StepError> create_pipeline(const RenderLoopState& s, const ShaderModules& shaders,
                                               const PipelineShape& shape, std::string_view step,
                                               Pipeline& place) {
    return keep(create_graphics_pipeline(s.device.get(), s.render_pass.get(), shaders, shape, step), place);
}

// Each source brings its own step text, so an error can say which of the two shaders failed.
std::expected<ShaderModules, StepError> load_shaders(VkDevice device, ShaderSource vertex,
                                                     ShaderSource fragment) {
    auto vertex_module = create_shader(device, vertex.words, vertex.step);
    if (!vertex_module) {
        return std::unexpected(vertex_module.error());
    }
    // If this one fails, the vertex module is destroyed on return by its wrapper.
    auto fragment_module = create_shader(device, fragment.words, fragment.step);
    if (!fragment_module) {
        return std::unexpected(fragment_module.error());
    }
    return ShaderModules{std::move(*vertex_module), std::move(*fragment_module)};
}

// Creates the render pass as well as the triangle's pipeline, so it has to run before
// create_painter, which reads the pass from `s`.
std::expected<void, StepError> create_triangle_pipeline(RenderLoopState& s) {
    constexpr std::string_view step = "Failed to create the graphics pipeline";
    const VkDevice device = s.device.get();
    // Held locally and destroyed on return, when the pipeline no longer needs the modules.
    const auto shaders =
        load_shaders(device, {triangle_vertex_shader(), "Failed to create the vertex shader"},
                     {triangle_fragment_shader(), "Failed to create the fragment shader"});
    if (!shaders) {
        return std::unexpected(shaders.error());
    }
    // Must come before create_pipeline below, which builds against the stored pass.
    if (auto made = create_render_pass(s); !made) {
        return made;
    }
    // The triangle's shaders get no descriptors and no push constants, so both lists are empty.
    // Vulkan still requires a layout object, and it is kept in `s` beside the pipeline.
    if (auto kept = keep(create_pipeline_layout(device, {}, {}, step), s.pipeline_layout); !kept) {
        return kept;
    }
    // Two 32-bit floats at shader location 0. The offset is taken from Vertex, so fields may be
    // added around the position without a change here.
    const VkVertexInputAttributeDescription position{
        .location = 0, .binding = 0, .format = VK_FORMAT_R32G32_SFLOAT, .offset = offsetof(Vertex, position)};
    // Subpass 0 runs first and replaces the cleared colour without blending. The fixed scissor
    // means that the drawing commands have to set just the viewport.
    return create_pipeline(s, *shaders,
                           PipelineShape{.attributes = {&position, 1},
                                         .stride = sizeof(Vertex),
                                         .blend = false,
                                         .dynamic_scissor = false,
                                         .layout = s.pipeline_layout.get(),
                                         .subpass = 0},
                           step, s.pipeline);
}

} // namespace ventoscoped::backend
