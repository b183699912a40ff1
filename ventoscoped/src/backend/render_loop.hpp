// The back end's loop state and the steps its files share: the set-up (wayland.cpp with device.cpp,
// swapchain.cpp, pipeline.cpp, painter.cpp and surface.cpp) and the frame loop (frame.cpp).
#pragma once

#include "handles.hpp"
#include "ventoscoped/backend/wayland.hpp"

#include <SDL.h>
#include <cstdint>
#include <deque>
#include <expected>
#include <imgui.h>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <vulkan/vulkan.h>

namespace ventoscoped::backend {

// ---- Loop state -----------------------------------------------------------------------------------

// The triangle's vertex: a position in normalised device coordinates.
struct Vertex {
    float position[2];
};

// The surface with the window it belongs to (the surface goes first).
struct Surface {
    Window window;
    SurfaceHandle handle;
};

struct Swapchain {
    SwapchainHandle handle;
    // Everything it was made with; a re-creation changes the extent and the old swapchain only.
    VkSwapchainCreateInfoKHR info{};
    std::vector<VkImage> images;
    // Per image: signalled when its drawing is done, waited for by its presentation. Reused when the image
    // comes back from acquisition, which is after that presentation.
    std::vector<Semaphore> rendered;
};

struct Framebuffers {
    std::vector<ImageView> views;
    std::vector<Framebuffer> framebuffers;
};

// A replaced swapchain with its framebuffers, kept until the frames that used it are done.
struct Retired {
    Swapchain swapchain;
    Framebuffers framebuffers;
};

// One submitted frame: what its GPU work uses, released once `done` is signalled.
struct InFlightFrame {
    Fence done;
    CommandBuffer commands;
    Semaphore image_ready;
    std::vector<Retired> retired;
};

// The completion chain of the submitted frames, oldest first. Frames are submitted to one queue, so the
// front completes first.
struct PendingFrames {
    std::deque<InFlightFrame> frames;
    // Replaced since the last submission; handed to the next submitted frame.
    std::vector<Retired> retired;
    // Semaphores whose acquisition signal was never waited for (a failed submission); only safe to destroy
    // once the device is idle, at the end.
    std::vector<Semaphore> stranded;
};

// The GUI toolkit's context.
class GuiContext {
  public:
    GuiContext() = default;
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;
    ~GuiContext();
    void create();

  private:
    bool created_ = false;
};

// The toolkit's window-event input adapter (its SDL2 back end).
class InputAdapter {
  public:
    InputAdapter() = default;
    InputAdapter(const InputAdapter&) = delete;
    InputAdapter& operator=(const InputAdapter&) = delete;
    ~InputAdapter();
    [[nodiscard]] std::expected<void, StepError> create(SDL_Window* window);

  private:
    bool created_ = false;
};

// The toolkit's Vulkan painter (its Vulkan back end) with the pipeline it draws with: the same stages as
// the back end's own, plus the decoding of the toolkit's sRGB colours for the sRGB attachment. The
// pipeline has its own layout, so its own descriptor set for the font atlas is bound by a draw callback at
// the start of every frame's draw data.
class Painter {
  public:
    Painter() = default;
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    ~Painter();

    DescriptorPool descriptor_pool;
    Sampler sampler;
    DescriptorSetLayout set_layout;
    PipelineLayout layout;
    Pipeline pipeline;
    ImageView font_view;
    VkDescriptorSet font_set = VK_NULL_HANDLE;
    // The command buffer being recorded, for the draw callback.
    VkCommandBuffer recording = VK_NULL_HANDLE;
    // The painter's buffer slots: the painter rewrites a slot's vertex buffers when it comes round again,
    // so fewer frames than this may be in flight.
    std::uint32_t slots = 0;
    bool initialised = false;
};

// What the GUI's widgets ask of the back end during a frame; reached through ImGuiIO::UserData.
struct FrameRequests {
    bool crosshair = false;
};

// Everything the event loop's callback owns. Members are released in reverse order, after the device
// has finished all submitted work.
struct RenderLoopState {
    RenderLoopState() = default;
    RenderLoopState(const RenderLoopState&) = delete;
    RenderLoopState& operator=(const RenderLoopState&) = delete;
    ~RenderLoopState();

    SdlVideo sdl;
    Instance instance;
    // The instance's extensions, which the window's surface is made with.
    std::vector<const char*> instance_extensions;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    Surface surface;
    Device device;
    std::uint32_t queue_family = 0;
    VkQueue queue = VK_NULL_HANDLE;
    CommandPool command_pool;
    Swapchain swapchain;
    Buffer vertex_buffer;
    Memory vertex_memory;
    RenderPass render_pass;
    PipelineLayout pipeline_layout;
    Pipeline pipeline;
    VkViewport viewport{};
    Framebuffers framebuffers;
    PendingFrames pending_frame;
    GuiContext gui_context;
    InputAdapter input_adapter;
    Painter painter;
    // The per-frame GUI: in the product the tab bar and the page, holding the App handle.
    FrameUi app;
    FrameRequests requests;
    Cursor crosshair;
    bool crosshair_shown = false;
    // Where the window's last mouse event put the pointer, in window points; none before the first one.
    std::optional<ImVec2> pointer;
    bool swapchain_outdated = false;
};

// ---- Set-up steps ---------------------------------------------------------------------------------
// Each makes its objects from the ones before it and keeps them in the state.

using Step = std::expected<void, StepError> (*)(RenderLoopState&);
// Runs the steps in order until one fails; the result is the failed one's, or success.
[[nodiscard]] std::expected<void, StepError> run_steps(RenderLoopState& s, std::initializer_list<Step> steps);

// The instance with the wanted extensions that the loader offers (device.cpp).
[[nodiscard]] std::expected<void, StepError> create_instance(RenderLoopState& s);
// The first physical device, whatever it can do.
[[nodiscard]] std::expected<void, StepError> find_physical_device(RenderLoopState& s);
// The queue family that can draw and present to the surface, the device with its queue, the command pool.
[[nodiscard]] std::expected<void, StepError> create_device(RenderLoopState& s);

// The swapchain for the window's size, in the first supported alpha mode (swapchain.cpp).
[[nodiscard]] std::expected<void, StepError> create_swapchain(RenderLoopState& s);
// The framebuffers of the swapchain's images and the viewport.
[[nodiscard]] std::expected<void, StepError> create_swapchain_framebuffers(RenderLoopState& s);
// Builds a swapchain for the window's current size and retires the old one with its framebuffers. False
// when the surface cannot back that size now (a zero size, say): try next pass.
[[nodiscard]] std::expected<bool, StepError> recreate_swapchain(RenderLoopState& s);

// The triangle's vertex buffer in host-visible memory, filled (pipeline.cpp).
[[nodiscard]] std::expected<void, StepError> create_vertex_buffer(RenderLoopState& s);
// The render pass (two subpasses: the triangle, then the GUI) and the triangle's pipeline in it.
[[nodiscard]] std::expected<void, StepError> create_triangle_pipeline(RenderLoopState& s);

// The toolkit's Vulkan painter with its own pipeline and the font atlas uploaded (painter.cpp).
[[nodiscard]] std::expected<void, StepError> create_painter(RenderLoopState& s);

// ---- Pipelines ------------------------------------------------------------------------------------

struct ShaderModules {
    ShaderModule vertex;
    ShaderModule fragment;
};

// A shader's words and the step its failure is reported as.
struct ShaderSource {
    std::span<const std::uint32_t> words;
    std::string_view step;
};

// What the triangle's and the painter's pipelines differ in.
struct PipelineShape {
    std::span<const VkVertexInputAttributeDescription> attributes;
    std::uint32_t stride;
    bool blend;
    bool dynamic_scissor;
    VkPipelineLayout layout;
    std::uint32_t subpass;
};

[[nodiscard]] std::expected<ShaderModule, StepError>
create_shader(VkDevice device, std::span<const std::uint32_t> words, std::string_view step);
[[nodiscard]] std::expected<ShaderModules, StepError> load_shaders(VkDevice device, ShaderSource vertex,
                                                                   ShaderSource fragment);
[[nodiscard]] std::expected<PipelineLayout, StepError>
create_pipeline_layout(VkDevice device, std::span<const VkDescriptorSetLayout> sets,
                       std::span<const VkPushConstantRange> pushes, std::string_view step);
// A pipeline of `shape` in the state's render pass, kept in `place`.
[[nodiscard]] std::expected<void, StepError> create_pipeline(const RenderLoopState& s,
                                                             const ShaderModules& shaders,
                                                             const PipelineShape& shape,
                                                             std::string_view step, Pipeline& place);

// ---- Objects the set-up and the frames both make ---------------------------------------------------

[[nodiscard]] std::expected<Semaphore, VkResult> new_semaphore(VkDevice device);
[[nodiscard]] std::expected<Fence, VkResult> new_fence(VkDevice device);

// The SPIR-V words of the shaders, compiled from ventoscoped/shaders at build time.
[[nodiscard]] std::span<const std::uint32_t> triangle_vertex_shader();
[[nodiscard]] std::span<const std::uint32_t> triangle_fragment_shader();
[[nodiscard]] std::span<const std::uint32_t> gui_vertex_shader();
[[nodiscard]] std::span<const std::uint32_t> gui_fragment_shader();

// The window's surface from its native handles: Wayland when the window has them, else Xlib when the
// instance has VK_KHR_xlib_surface, else XCB.
[[nodiscard]] std::expected<SurfaceHandle, StepError>
create_surface(VkInstance instance, SDL_Window* window, std::span<const char* const> instance_extensions);

// The window's drawable size in pixels.
[[nodiscard]] VkExtent2D drawable_extent(SDL_Window* window);
// Whether the surface can back a swapchain of this extent: not empty and within the surface's limits.
[[nodiscard]] bool extent_supported(VkExtent2D extent, const VkSurfaceCapabilitiesKHR& caps);

// A swapchain made with `info`, its images and their semaphores.
[[nodiscard]] std::expected<Swapchain, VkResult> make_swapchain(VkDevice device,
                                                                const VkSwapchainCreateInfoKHR& info);

// One image view and framebuffer per image, in the images' order; sets the viewport to the first image's
// size (all images of a swapchain share its extent).
[[nodiscard]] std::expected<Framebuffers, StepError>
create_framebuffers(VkDevice device, std::span<const VkImage> images, VkFormat format, VkExtent2D extent,
                    VkRenderPass render_pass, VkViewport& viewport);

// A 2D view of all of a colour image, unswizzled.
[[nodiscard]] std::expected<ImageView, VkResult> create_color_view(VkDevice device, VkImage image,
                                                                   VkFormat format);

// A primary command buffer from the pool, begun for one submission.
[[nodiscard]] std::expected<CommandBuffer, VkResult> begin_one_time_commands(VkDevice device,
                                                                             VkCommandPool pool);

// The event loop's events and modes.
struct NewEvents {};
struct WindowEvent {
    SDL_Event event;
};
struct DeviceEvent {
    SDL_Event event;
};
struct UserEvent {
    SDL_Event event;
};
struct Suspended {};
struct Resumed {};
struct MainEventsCleared {};
struct RedrawRequested {};
struct RedrawEventsCleared {};
struct LoopDestroyed {};
using LoopEvent = std::variant<NewEvents, WindowEvent, DeviceEvent, UserEvent, Suspended, Resumed,
                               MainEventsCleared, RedrawRequested, RedrawEventsCleared, LoopDestroyed>;
// Poll: every pass runs at once, one frame each. Nothing here waits for events.
enum class LoopMode : std::uint8_t { Poll, Exit };

// The callback for each event of the loop; a failed frame step ends the loop with its error.
[[nodiscard]] std::expected<void, StepError> handle_event(RenderLoopState& state, const LoopEvent& event,
                                                          LoopMode& mode);

// Runs the loop until the window is closed or a frame step fails.
[[nodiscard]] std::expected<void, StepError> run_event_loop(RenderLoopState& state);

} // namespace ventoscoped::backend
