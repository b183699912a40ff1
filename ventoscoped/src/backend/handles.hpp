// The back end's owning wrappers of the Vulkan and SDL objects and its step errors, shared by every file
// of the back end.
#pragma once

#include <SDL.h>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// A handle made from a parent (a device, an instance) and destroyed with it; move-only.
template <typename Parent, typename T, void (*Destroy)(Parent, T, const VkAllocationCallbacks*)>
class ChildObject {
  public:
    using ParentHandle = Parent;
    using Handle = T;

    ChildObject() = default;
    ChildObject(Parent parent, T handle) : parent_(parent), handle_(handle) {}
    ChildObject(ChildObject&& other) noexcept
        : parent_(other.parent_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
    ChildObject& operator=(ChildObject&& other) noexcept {
        if (this != &other) {
            reset();
            parent_ = other.parent_;
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    ChildObject(const ChildObject&) = delete;
    ChildObject& operator=(const ChildObject&) = delete;
    ~ChildObject() { reset(); }

    [[nodiscard]] T get() const { return handle_; }
    explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }
    void reset() {
        if (handle_ != VK_NULL_HANDLE) {
            Destroy(parent_, std::exchange(handle_, VK_NULL_HANDLE), nullptr);
        }
    }

  private:
    Parent parent_ = VK_NULL_HANDLE;
    T handle_ = VK_NULL_HANDLE;
};

template <typename T, void (*Destroy)(VkDevice, T, const VkAllocationCallbacks*)>
using DeviceObject = ChildObject<VkDevice, T, Destroy>;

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
using SurfaceHandle = ChildObject<VkInstance, VkSurfaceKHR, &vkDestroySurfaceKHR>;

// An object made from its parent by its create call from `info`.
template <typename Object, typename Info>
[[nodiscard]] std::expected<Object, VkResult>
create_object(typename Object::ParentHandle parent,
              VkResult (*create)(typename Object::ParentHandle, const Info*, const VkAllocationCallbacks*,
                                 typename Object::Handle*),
              const Info& info) {
    typename Object::Handle handle = VK_NULL_HANDLE;
    if (const VkResult r = create(parent, &info, nullptr, &handle); r != VK_SUCCESS) {
        return std::unexpected(r);
    }
    return Object(parent, handle);
}

// A Vulkan result's failure as the failure of `step`.
template <typename T>
[[nodiscard]] std::expected<T, StepError> in_step(std::expected<T, VkResult> made, std::string_view step) {
    if (!made) {
        return fail(step, made.error());
    }
    return std::move(*made);
}

// Moves a made object into its place, or hands its failure on.
template <typename T>
[[nodiscard]] std::expected<void, StepError> keep(std::expected<T, StepError> made, T& place) {
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    place = std::move(*made);
    return {};
}

} // namespace ventoscoped::backend
