// A stand-in GUI on the real back end, for its end-to-end test: a window background of a known colour that
// the style makes nearly transparent, which the panels must still fill opaquely; buttons of a known colour
// in both panels; a click on "Paint" draws a green square at (700, 100)-(780, 180) in every later frame.
#include "ventoscoped/backend/wayland.hpp"

#include <imgui.h>

namespace {

bool painted = false;

void set_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    // rgb(30, 60, 90) at a quarter of full alpha.
    style.Colors[ImGuiCol_WindowBg] = ImVec4(30.0f / 255.0f, 60.0f / 255.0f, 90.0f / 255.0f, 0.25f);
    style.Colors[ImGuiCol_Border] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    // rgb(200, 120, 40); the hovered and pressed states keep it, so the pointer cannot change it.
    const ImVec4 button(200.0f / 255.0f, 120.0f / 255.0f, 40.0f / 255.0f, 1.0f);
    style.Colors[ImGuiCol_Button] = button;
    style.Colors[ImGuiCol_ButtonHovered] = button;
    style.Colors[ImGuiCol_ButtonActive] = button;
}

} // namespace

int main() {
    ventoscoped::backend::FrameUi ui;
    ui.top_panel = [] {
        set_style();
        ImGui::Button("Config");
        ImGui::SameLine();
        ImGui::Button("Monitoring");
    };
    ui.central_panel = [] {
        if (ImGui::Button("Paint", ImVec2(200.0f, 100.0f))) {
            painted = true;
        }
        ImGui::Text("Vento Scope back end");
        if (ImGui::IsItemHovered()) {
            ventoscoped::backend::request_crosshair_cursor();
        }
        if (painted) {
            ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(700.0f, 100.0f), ImVec2(780.0f, 180.0f),
                                                          IM_COL32(0, 255, 0, 255));
        }
    };
    ventoscoped::backend::run_app(std::move(ui));
}
