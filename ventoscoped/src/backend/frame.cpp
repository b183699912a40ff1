// The event loop and the frame: window input to the GUI toolkit, then per frame the acquisition (after a
// swapchain re-creation where the window changed), the recording of the blue clear, the triangle and the
// GUI panels, the submission and the presentation.
#include "render_loop.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>
#include <limits>

namespace ventoscoped::backend {

namespace {

// Covers both the creation of the semaphore and the acquisition that signals it.
constexpr std::string_view kAcquire = "Failed to acquire next image";

// Releases what finished frames used; never waits, so a frame still on the device keeps its objects.
void clean_up_finished(PendingFrames& pending, VkDevice device) {
    // Frames are queued in submission order on one queue, so the search can stop at the first
    // unfinished one. An error from the status query also stops it and keeps the resources.
    // Popping an entry releases its fence, command buffer and semaphore, and the old swapchains
    // handed to it.
    while (!pending.frames.empty() &&
           vkGetFenceStatus(device, pending.frames.front().done.get()) == VK_SUCCESS) {
        pending.frames.pop_front();
    }
}

// Records a layout change for a colour image with one mip level and one layer, without a transfer
// between queue families. The stages and accesses on the source side must finish before those on
// the destination side begin. A `from` of VK_IMAGE_LAYOUT_UNDEFINED allows the old contents to be
// discarded.
void image_barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags src_stage, VkAccessFlags src_access, VkPipelineStageFlags dst_stage,
                   VkAccessFlags dst_access) {
    const VkImageMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                       .pNext = nullptr,
                                       .srcAccessMask = src_access,
                                       .dstAccessMask = dst_access,
                                       .oldLayout = from,
                                       .newLayout = to,
                                       .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                       .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                       .image = image,
                                       .subresourceRange = {.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
                                                            .baseMipLevel = 0,
                                                            .levelCount = 1,
                                                            .baseArrayLayer = 0,
                                                            .layerCount = 1}};
    vkCmdPipelineBarrier(commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Binds the painter's font set for its pipeline layout; the back end has just bound its own set, which
// our pipeline cannot use. Runs as a draw callback at the start of the draw data.
void bind_font_set(const ImDrawList*, const ImDrawCmd* command) {
    // The callback is not given a command buffer, so it takes the one draw_frame() stored in
    // `recording`. That must be set before the draw data is rendered.
    const auto* painter = static_cast<const Painter*>(command->UserCallbackData);
    vkCmdBindDescriptorSets(painter->recording, VK_PIPELINE_BIND_POINT_GRAPHICS, painter->layout.get(), 0, 1,
                            &painter->font_set, 0, nullptr);
}

// A panel's Begin with its background opaque, whatever alpha the style gives the window background or the
// whole GUI: the triangle and the clear colour lie under the panels and must not show. Only the fill is
// changed; the panel's content and its popups keep the style as it is.
bool begin_panel(const char* name, ImGuiWindowFlags flags) {
    ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    background.w = 1.0f;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const bool open = ImGui::Begin(name, nullptr, flags);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    return open;
}

// The input adapter reads the pointer from SDL's global mouse state where it can, which on X11 follows
// only raw device motion: after a warp it stays behind, and the next press would count the jump as a drag.
// The position the window's own mouse events carried is the one the GUI works with.
void use_event_pointer(const RenderLoopState& s) {
    ImGuiIO& io = ImGui::GetIO();
    if (s.pointer && ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos = *s.pointer;
    }
}

// The top panel "menu" (its content's height, at least 20 points) and the central panel below it.
void build_gui(RenderLoopState& s) {
    ImGui_ImplVulkan_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    use_event_pointer(s);
    ImGui::NewFrame();

    const ImGuiViewport* screen = ImGui::GetMainViewport();
    constexpr ImGuiWindowFlags panel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;

    ImGui::SetNextWindowPos(screen->WorkPos);
    ImGui::SetNextWindowSizeConstraints(ImVec2(screen->WorkSize.x, 20.0f),
                                        ImVec2(screen->WorkSize.x, FLT_MAX));
    const bool top_open = begin_panel("menu", panel | ImGuiWindowFlags_AlwaysAutoResize);
    if (top_open && s.app.top_panel) {
        s.app.top_panel();
    }
    const float top_height = ImGui::GetWindowHeight();
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(screen->WorkPos.x, screen->WorkPos.y + top_height));
    ImGui::SetNextWindowSize(ImVec2(screen->WorkSize.x, std::max(0.0f, screen->WorkSize.y - top_height)));
    const bool central_open = begin_panel("central", panel);
    if (central_open && s.app.central_panel) {
        s.app.central_panel();
    }
    ImGui::End();

    ImGui::Render();

    // The font set is bound before the first draw of the first list.
    ImDrawData* data = ImGui::GetDrawData();
    if (data != nullptr && data->CmdListsCount > 0) {
        ImDrawCmd bind;
        bind.UserCallback = &bind_font_set;
        bind.UserCallbackData = &s.painter;
        ImVector<ImDrawCmd>& commands = data->CmdLists[0]->CmdBuffer;
        commands.insert(commands.begin(), bind);
    }
}

// The pointer's shape: the toolkit's own choice, or the crosshair that a widget asked for this frame (the
// toolkit has no crosshair of its own). Runs after the GUI is built, once the widgets have asked.
void update_cursor(RenderLoopState& s) {
    // Runs after build_gui(), which is when widgets make their requests. `crosshair_shown`
    // remembers the last state, so the SDL cursor is set only on the change to the crosshair. If
    // no crosshair cursor exists, the request is treated as not made.
    ImGuiIO& io = ImGui::GetIO();
    if (s.requests.crosshair && s.crosshair) {
        if (!s.crosshair_shown) {
            SDL_SetCursor(s.crosshair.get());
            SDL_ShowCursor(SDL_ENABLE);
            s.crosshair_shown = true;
        }
        // Keeps the SDL input adapter from putting its own pointer back at the start of the next
        // frame.
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    } else if (s.crosshair_shown) {
        // The input adapter sets the toolkit's pointer again from the next frame on.
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
        s.crosshair_shown = false;
    }
}

void report_flush_failure(VkResult result) {
    // Failures reported here do not end the event loop. The flush after it makes the line appear
    // at once even when stdout is a pipe or a file, where it would otherwise be buffered.
    fmt::print(stdout, "Failed to flush future: {}\n", debug(result));
    std::fflush(stdout);
}

// A swapchain image taken for drawing and the semaphore its acquisition signals.
struct AcquiredImage {
    Semaphore ready;
    std::uint32_t index = 0;
};

// A frame's recorded commands and the fence that says when the GPU is done with them.
struct RecordedFrame {
    Fence done;
    CommandBuffer commands;
};

// Replaces a swapchain that no longer fits the window, then takes its next image. None when this pass
// draws nothing: the swapchain cannot be replaced yet, or it went out of date.
std::expected<std::optional<AcquiredImage>, StepError> acquire_image(RenderLoopState& s) {
    const VkDevice device = s.device.get();
    // A swapchain that no longer fits the window is replaced before an image is taken from it.
    if (s.swapchain_outdated) {
        auto recreated = recreate_swapchain(s);
        if (!recreated) {
            return std::unexpected(recreated.error());
        }
        if (!*recreated) {
            return std::nullopt;
        }
        s.swapchain_outdated = false;
    }

    auto ready = new_semaphore(device);
    if (!ready) {
        return fail(kAcquire, ready.error());
    }
    std::uint32_t index = 0;
    const VkResult acquired =
        vkAcquireNextImageKHR(device, s.swapchain.handle.get(), std::numeric_limits<std::uint64_t>::max(),
                              ready->get(), VK_NULL_HANDLE, &index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        s.swapchain_outdated = true;
        return std::nullopt;
    }
    if (acquired == VK_SUBOPTIMAL_KHR) {
        s.swapchain_outdated = true;
    } else if (acquired != VK_SUCCESS) {
        return fail(kAcquire, acquired);
    }
    return AcquiredImage{std::move(*ready), index};
}

// The painter reuses its vertex buffers after `slots` frames; the frame that last used this frame's slot
// must be done. With FIFO presentation acquisition blocks long before this bound is reached.
std::expected<void, StepError> wait_for_painter_slot(RenderLoopState& s) {
    while (!s.pending_frame.frames.empty() && s.pending_frame.frames.size() >= s.painter.slots) {
        const VkFence oldest = s.pending_frame.frames.front().done.get();
        if (const VkResult r = vkWaitForFences(s.device.get(), 1, &oldest, VK_TRUE,
                                               std::numeric_limits<std::uint64_t>::max());
            r != VK_SUCCESS) {
            return fail("Failed to wait for an earlier frame", r);
        }
        s.pending_frame.frames.pop_front();
    }
    return {};
}

// The blue clear and the triangle, subpass 0, so that the GUI is painted over them.
void record_triangle(const RenderLoopState& s, VkCommandBuffer raw, std::uint32_t index) {
    const VkClearValue clear{.color = {.float32 = {0.0f, 0.0f, 1.0f, 1.0f}}};
    const VkRenderPassBeginInfo pass{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                     .pNext = nullptr,
                                     .renderPass = s.render_pass.get(),
                                     .framebuffer = s.framebuffers.framebuffers[index].get(),
                                     .renderArea = {.offset = {0, 0}, .extent = s.swapchain.info.imageExtent},
                                     .clearValueCount = 1,
                                     .pClearValues = &clear};
    vkCmdBeginRenderPass(raw, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(raw, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline.get());
    vkCmdSetViewport(raw, 0, 1, &s.viewport);
    const VkBuffer vertex_buffer = s.vertex_buffer.get();
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(raw, 0, 1, &vertex_buffer, &offset);
    vkCmdDraw(raw, 3, 1, 0, 0);
}

// The GUI, built now and painted in subpass 1. The painter sizes its viewport from the window's current
// size.
void record_gui(RenderLoopState& s, VkCommandBuffer raw) {
    // Built after the acquisition, which may block, so the GUI shows the latest input.
    s.requests = FrameRequests{};
    build_gui(s);
    update_cursor(s);

    vkCmdNextSubpass(raw, VK_SUBPASS_CONTENTS_INLINE);
    s.painter.recording = raw;
    ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), raw, s.painter.pipeline.get());
    vkCmdEndRenderPass(raw);
}

std::expected<RecordedFrame, StepError> record_frame(RenderLoopState& s, std::uint32_t index) {
    const VkDevice device = s.device.get();
    constexpr std::string_view command_step = "Failed to create the command buffer";
    auto done = new_fence(device);
    if (!done) {
        return fail(command_step, done.error());
    }
    auto commands = begin_one_time_commands(device, s.command_pool.get());
    if (!commands) {
        return fail(command_step, commands.error());
    }
    const VkCommandBuffer raw = commands->get();

    // The render pass keeps the image in the colour-attachment layout; the image arrives from the
    // presentation engine in any layout and must go back to it in the presentation layout.
    if (index >= s.framebuffers.framebuffers.size() || index >= s.swapchain.images.size()) {
        return fail("Failed to begin the render pass", fmt::format("image {} has no framebuffer", index));
    }
    const VkImage image = s.swapchain.images[index];
    image_barrier(raw, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    record_triangle(s, raw, index);
    record_gui(s, raw);
    image_barrier(raw, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
    if (const VkResult r = vkEndCommandBuffer(raw); r != VK_SUCCESS) {
        return fail("Failed to finish the command buffer", r);
    }
    return RecordedFrame{std::move(*done), std::move(*commands)};
}

// Executes the commands once the image is ready and signals the image's `rendered` semaphore. False when
// the queue refused them: the frame is dropped and the swapchain replaced.
bool submit_frame(RenderLoopState& s, AcquiredImage& image, const RecordedFrame& frame) {
    const VkSemaphore wait = image.ready.get();
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    const VkSemaphore rendered = s.swapchain.rendered[image.index].get();
    const VkCommandBuffer raw = frame.commands.get();
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .pNext = nullptr,
                              .waitSemaphoreCount = 1,
                              .pWaitSemaphores = &wait,
                              .pWaitDstStageMask = &wait_stage,
                              .commandBufferCount = 1,
                              .pCommandBuffers = &raw,
                              .signalSemaphoreCount = 1,
                              .pSignalSemaphores = &rendered};
    if (const VkResult r = vkQueueSubmit(s.queue, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS) {
        report_flush_failure(r);
        // The acquisition's signal is never waited for, so this semaphore can only go once the device is
        // idle; and the image stays acquired until the swapchain is replaced.
        s.pending_frame.stranded.push_back(std::move(image.ready));
        s.swapchain_outdated = true;
        return false;
    }
    return true;
}

// Presents the image once it is drawn and signals the frame's fence after the presentation: the fence then
// says when the frame's objects may be reused.
void present_frame(RenderLoopState& s, AcquiredImage image, RecordedFrame recorded) {
    const VkSemaphore rendered = s.swapchain.rendered[image.index].get();
    const VkSwapchainKHR swapchain = s.swapchain.handle.get();
    const VkPresentInfoKHR present{.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                                   .pNext = nullptr,
                                   .waitSemaphoreCount = 1,
                                   .pWaitSemaphores = &rendered,
                                   .swapchainCount = 1,
                                   .pSwapchains = &swapchain,
                                   .pImageIndices = &image.index,
                                   .pResults = nullptr};
    const VkResult presented = vkQueuePresentKHR(s.queue, &present);
    const VkResult signalled = vkQueueSubmit(s.queue, 0, nullptr, recorded.done.get());

    InFlightFrame frame{.done = std::move(recorded.done),
                        .commands = std::move(recorded.commands),
                        .image_ready = std::move(image.ready),
                        .retired = std::move(s.pending_frame.retired)};
    s.pending_frame.retired.clear();
    if (signalled == VK_SUCCESS) {
        s.pending_frame.frames.push_back(std::move(frame));
    } else {
        // Without the fence there is no telling when the frame is done.
        (void)vkQueueWaitIdle(s.queue);
    }

    if (presented == VK_ERROR_OUT_OF_DATE_KHR) {
        s.swapchain_outdated = true;
    } else if (presented != VK_SUCCESS && presented != VK_SUBOPTIMAL_KHR) {
        report_flush_failure(presented);
    } else if (signalled != VK_SUCCESS) {
        report_flush_failure(signalled);
    }
}

std::expected<void, StepError> draw_frame(RenderLoopState& s) {
    // Finished frames first, so that their objects are free before new ones are made.
    clean_up_finished(s.pending_frame, s.device.get());
    auto image = acquire_image(s);
    if (!image) {
        return std::unexpected(image.error());
    }
    if (!*image) {
        return {};
    }
    if (auto waited = wait_for_painter_slot(s); !waited) {
        return waited;
    }
    auto recorded = record_frame(s, (*image)->index);
    if (!recorded) {
        return std::unexpected(recorded.error());
    }
    if (submit_frame(s, **image, *recorded)) {
        present_frame(s, std::move(**image), std::move(*recorded));
    }
    return {};
}

// Sorts SDL events into the loop's own kinds. handle_event() acts only on WindowEvent among the
// kinds returned here, so an event type has to be in the first group to reach the GUI.
LoopEvent classify(const SDL_Event& event) {
    switch (event.type) {
    case SDL_WINDOWEVENT:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        return WindowEvent{event};
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
        return Suspended{};
    case SDL_APP_WILLENTERFOREGROUND:
    case SDL_APP_DIDENTERFOREGROUND:
        return Resumed{};
    default:
        // SDL hands out application event types from SDL_USEREVENT upwards, so the comparison
        // catches the registered ones too.
        if (event.type >= SDL_USEREVENT) {
            return UserEvent{event};
        }
        return DeviceEvent{event};
    }
}

} // namespace

std::expected<void, StepError> handle_event(RenderLoopState& state, const LoopEvent& event, LoopMode& mode) {
    if (const auto* window_event = std::get_if<WindowEvent>(&event)) {
        const SDL_Event& e = window_event->event;
        if (e.type == SDL_WINDOWEVENT) {
            switch (e.window.event) {
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                state.swapchain_outdated = true;
                return {};
            case SDL_WINDOWEVENT_CLOSE:
                mode = LoopMode::Exit;
                return {};
            default:
                break;
            }
        }
        if (e.type == SDL_MOUSEMOTION) {
            state.pointer = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            state.pointer = ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        }
        // Whether the GUI used the event does not matter here.
        (void)ImGui_ImplSDL2_ProcessEvent(&e);
        return {};
    }
    if (std::holds_alternative<RedrawEventsCleared>(event)) {
        return draw_frame(state);
    }
    return {};
}

// Each pass announces its start, empties the SDL queue, then sends the two closing events, the
// second of which draws. The first error is returned at once, without the final LoopDestroyed.
std::expected<void, StepError> run_event_loop(RenderLoopState& state) {
    LoopMode mode = LoopMode::Poll;
    const auto dispatch = [&](const LoopEvent& event) { return handle_event(state, event, mode); };
    while (true) {
        if (auto handled = dispatch(NewEvents{}); !handled) {
            return handled;
        }
        SDL_Event event;
        // All waiting events are handled before the single frame of the pass, so ten size changes
        // in a row lead to one new swapchain and not ten.
        while (SDL_PollEvent(&event) != 0) {
            if (auto handled = dispatch(classify(event)); !handled) {
                return handled;
            }
        }
        for (const LoopEvent& last : {LoopEvent{MainEventsCleared{}}, LoopEvent{RedrawEventsCleared{}}}) {
            if (auto handled = dispatch(last); !handled) {
                return handled;
            }
        }
        // Poll mode: the next pass starts at once; FIFO acquisition paces the frames.
        if (mode == LoopMode::Exit) {
            break;
        }
    }
    (void)dispatch(LoopDestroyed{});
    return {};
}

} // namespace ventoscoped::backend
