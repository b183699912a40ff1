// Page layout on ImGui 1.86, for the page frame, the Save and Reload sections and the point table:
//
// - A row of interactive-item height, items centred vertically: items joined with SameLine(); labels in a
//   row are aligned to the frame padding, so they sit centred on the height of a button (GetFrameHeight()).
//   ImGui lays rows out left to right only.
// - An area laid out top to bottom, aligned left: ImGui's default flow (BeginGroup() where it must be one
//   item).
// - A separator: 6 points of height across the available width with a 1-point line in its middle, in the
//   Separator colour. ImGui's own Separator() is a bare line followed by the item spacing.
// - The heading text style: the body font at 1.4 times its size, since the GUI loads one font.
// - A child area at an explicit rectangle: a child window placed with SetCursorScreenPos(); the cursor is
//   put back afterwards so placing it does not move the surrounding layout. ImGui reads a child size of 0
//   as "fill the rest", so a rectangle without area gets no child at all.
// - A region that senses clicks: allocate_exact_size() of the plot (an invisible button).
#pragma once

#include "ventoscoped/shared.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <imgui.h>
#include <optional>
#include <string_view>

namespace ventoscoped::widgets {

inline constexpr float kSeparatorSpacing = 6.0f;
inline constexpr float kHeadingScale = 1.4f;

// A label that lines up with the buttons of its row; no colour is the default text colour.
void row_label(std::string_view text, std::optional<ImU32> color = std::nullopt);

// The outcome's label, on the row of the item before it; nothing when there is none.
void state_label(const std::optional<StateLabel>& label);

// A horizontal separator of kSeparatorSpacing points.
void separator();

// A button in the heading text style; true when clicked with the primary button.
[[nodiscard]] bool heading_button(const char* label);

// Runs `body` inside a child window covering `rect` (screen coordinates); does nothing when `rect` has no
// area. The cursor is where it was before.
template <class F> void child_at(const char* id, const ScreenRect& rect, ImGuiWindowFlags flags, F&& body) {
    if (!(rect.width() > 0.0f && rect.height() > 0.0f)) {
        return;
    }
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(rect.min);
    if (ImGui::BeginChild(id, {rect.width(), rect.height()}, false, flags)) {
        body();
    }
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(cursor);
}

} // namespace ventoscoped::widgets
