/*
 * Draws label rows, a separator and an enlarged button with ImGui; a colour or font scale that a
 * helper changes is set back before it returns.
 */
#include "ventoscoped/widgets/layout.hpp"

#include <algorithm>

namespace ventoscoped::widgets {

void row_label(std::string_view text, std::optional<ImU32> color) {
    ImGui::AlignTextToFramePadding();
    if (color) {
        ImGui::PushStyleColor(ImGuiCol_Text, *color);
    }
    // The end pointer is passed because a string_view need not end in a zero.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (color) {
        ImGui::PopStyleColor();
    }
}

void state_label(const std::optional<StateLabel>& label) {
    if (label) {
        ImGui::SameLine();
        row_label(label->text, label->color);
    }
}

void separator() {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x);
    const float y = pos.y + kSeparatorSpacing * 0.5f;
    ImGui::GetWindowDrawList()->AddLine({pos.x, y}, {pos.x + width, y},
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    // Drawing on the draw list does not move the layout, so this item claims the height; the line
    // runs halfway down it.
    ImGui::Dummy({width, kSeparatorSpacing});
}

bool heading_button(const char* label) {
    ImGui::SetWindowFontScale(kHeadingScale);
    const bool clicked = ImGui::Button(label);
    ImGui::SetWindowFontScale(1.0f);
    return clicked;
}

} // namespace ventoscoped::widgets
