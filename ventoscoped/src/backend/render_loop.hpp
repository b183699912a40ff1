// The back end's own pieces, shared by the set-up (wayland.cpp), the surface (surface.cpp) and the frame
// loop (frame.cpp): owning wrappers of the Vulkan and SDL objects, the step errors and the loop state.
#pragma once

#include "ventoscoped/backend/wayland.hpp"

#include <SDL.h>
#include <cstdint>
#include <deque>
#include <expected>
#include <imgui.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <vulkan/vulkan.h>

namespace ventoscoped::backend {

// ---- Errors ---------------------------------------------------------------------------------------

// A Vulkan call answered with this result.
struct VulkanError {
    VkResult result;
};
// SDL refused, with its error text.
struct SdlError {
    std::string message;
};
// Something the step needs is not there, e.g. "the instance has no physical device".
struct Missing {
    std::string what;
};
using Cause = std::variant<VulkanError, SdlError, Missing>;

// A failed step of the set-up or of a frame: `step` is the start of the message ("Failed to create the
// render pass"), the cause its detail.
struct StepError {
    std::string_view step;
    Cause cause;
};

// The result's name as the headers spell it, without "VK_": ERROR_OUT_OF_DATE_KHR.
[[nodiscard]] std::string debug(VkResult result);
[[nodiscard]] std::string debug(const Cause& cause);
// "{step}: {debug(cause)}".
[[nodiscard]] std::string display(const StepError& error);

[[nodiscard]] inline std::unexpected<StepError> fail(std::string_view step, VkResult result) {
    return std::unexpected(StepError{step, VulkanError{result}});
}
[[nodiscard]] inline std::unexpected<StepError> fail(std::string_view step, std::string what) {
    return std::unexpected(StepError{step, Missing{std::move(what)}});
}
[[nodiscard]] std::unexpected<StepError> fail_sdl(std::string_view step);

// ---- Owning wrappers ------------------------------------------------------------------------------

// A handle made from a device and destroyed with it; move-only.
template <typename T, void (*Destroy)(VkDevice, T, const VkAllocationCallbacks*)> class DeviceObject {
  public:
    DeviceObject() = default;
    DeviceObject(VkDevice device, T handle) : device_(device), handle_(handle) {}
    DeviceObject(DeviceObject&& other) noexcept
        : device_(other.device_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
    DeviceObject& operator=(DeviceObject&& other) noexcept {
        if (this != &other) {
            reset();
            device_ = other.device_;
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;
    ~DeviceObject() { reset(); }

    [[nodiscard]] T get() const { return handle_; }
    explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }
    void reset() {
        if (handle_ != VK_NULL_HANDLE) {
            Destroy(device_, handle_, nullptr);
            handle_ = VK_NULL_HANDLE;
        }
    }

  private:
    VkDevice device_ = VK_NULL_HANDLE;
    T handle_ = VK_NULL_HANDLE;
};

using ImageView = DeviceObject<VkImageView, &vkDestroyImageView>;
using Framebuffer = DeviceObject<VkFramebuffer, &vkDestroyFramebuffer>;
using RenderPass = DeviceObject<VkRenderPass, &vkDestroyRenderPass>;
using PipelineLayout = DeviceObject<VkPipelineLayout, &vkDestroyPipelineLayout>;
using Pipeline = DeviceObject<VkPipeline, &vkDestroyPipeline>;
using ShaderModule = DeviceObject<VkShaderModule, &vkDestroyShaderModule>;
using Buffer = DeviceObject<VkBuffer, &vkDestroyBuffer>;
using Memory = DeviceObject<VkDeviceMemory, &vkFreeMemory>;
using CommandPool = DeviceObject<VkCommandPool, &vkDestroyCommandPool>;
using Fence = DeviceObject<VkFence, &vkDestroyFence>;
using Semaphore = DeviceObject<VkSemaphore, &vkDestroySemaphore>;
using SwapchainHandle = DeviceObject<VkSwapchainKHR, &vkDestroySwapchainKHR>;
using DescriptorPool = DeviceObject<VkDescriptorPool, &vkDestroyDescriptorPool>;
using DescriptorSetLayout = DeviceObject<VkDescriptorSetLayout, &vkDestroyDescriptorSetLayout>;
using Sampler = DeviceObject<VkSampler, &vkDestroySampler>;

// A command buffer, given back to its pool when dropped.
class CommandBuffer {
  public:
    CommandBuffer() = default;
    CommandBuffer(VkDevice device, VkCommandPool pool, VkCommandBuffer buffer)
        : device_(device), pool_(pool), buffer_(buffer) {}
    CommandBuffer(CommandBuffer&& other) noexcept
        : device_(other.device_), pool_(other.pool_), buffer_(std::exchange(other.buffer_, VK_NULL_HANDLE)) {}
    CommandBuffer& operator=(CommandBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            device_ = other.device_;
            pool_ = other.pool_;
            buffer_ = std::exchange(other.buffer_, VK_NULL_HANDLE);
        }
        return *this;
    }
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;
    ~CommandBuffer() { reset(); }

    [[nodiscard]] VkCommandBuffer get() const { return buffer_; }
    void reset() {
        if (buffer_ != VK_NULL_HANDLE) {
            vkFreeCommandBuffers(device_, pool_, 1, &buffer_);
            buffer_ = VK_NULL_HANDLE;
        }
    }

  private:
    VkDevice device_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer buffer_ = VK_NULL_HANDLE;
};

// Owns a handle through a destroy function taking only the handle; move-only.
template <typename T, void (*Destroy)(T)> class Owned {
  public:
    Owned() = default;
    explicit Owned(T handle) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, T{})) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, T{});
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    [[nodiscard]] T get() const { return handle_; }
    explicit operator bool() const { return handle_ != T{}; }
    void reset() {
        if (handle_ != T{}) {
            Destroy(std::exchange(handle_, T{}));
        }
    }

  private:
    T handle_{};
};

inline void destroy_instance(VkInstance instance) {
    vkDestroyInstance(instance, nullptr);
}
inline void destroy_device(VkDevice device) {
    vkDestroyDevice(device, nullptr);
}
using Instance = Owned<VkInstance, &destroy_instance>;
using Device = Owned<VkDevice, &destroy_device>;
using Window = Owned<SDL_Window*, &SDL_DestroyWindow>;
using Cursor = Owned<SDL_Cursor*, &SDL_FreeCursor>;

// SDL's video subsystem, shut down last.
class SdlVideo {
  public:
    SdlVideo() = default;
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    ~SdlVideo() {
        if (started_) {
            SDL_Quit();
        }
    }
    [[nodiscard]] std::expected<void, StepError> start();

  private:
    bool started_ = false;
};

// A Vulkan surface, destroyed before the instance and the window it was made for.
class SurfaceHandle {
  public:
    SurfaceHandle() = default;
    SurfaceHandle(VkInstance instance, VkSurfaceKHR surface) : instance_(instance), surface_(surface) {}
    SurfaceHandle(SurfaceHandle&& other) noexcept
        : instance_(other.instance_), surface_(std::exchange(other.surface_, VK_NULL_HANDLE)) {}
    SurfaceHandle& operator=(SurfaceHandle&& other) noexcept {
        if (this != &other) {
            reset();
            instance_ = other.instance_;
            surface_ = std::exchange(other.surface_, VK_NULL_HANDLE);
        }
        return *this;
    }
    SurfaceHandle(const SurfaceHandle&) = delete;
    SurfaceHandle& operator=(const SurfaceHandle&) = delete;
    ~SurfaceHandle() { reset(); }

    [[nodiscard]] VkSurfaceKHR get() const { return surface_; }
    void reset() {
        if (surface_ != VK_NULL_HANDLE) {
            vkDestroySurfaceKHR(instance_, std::exchange(surface_, VK_NULL_HANDLE), nullptr);
        }
    }

  private:
    VkInstance instance_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
};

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

// ---- Functions ------------------------------------------------------------------------------------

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
