/*
 * Draws the tab row and the page it selects. A click in the row writes App::page under the app
 * lock, and page_ui reads it to pick what to draw. On the config page the plot column and the
 * table column both edit one shared config, so a change made on one side appears on the other.
 */
#include "ventoscoped/pages.hpp"

#include "ventoscoped/widgets/config_file.hpp"
#include "ventoscoped/widgets/layout.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <imgui.h>

namespace ventoscoped {

namespace {

constexpr float COLUMN_GAP = 20.0f;

struct Tab {
    const char* text;
    Page page;
};

constexpr std::array<Tab, 3> TABS{{
    {"Config", Page::Config},
    {"Monitoring", Page::Monitoring},
    {"Settings", Page::Settings},
}};

} // namespace

void tab_bar_ui(const SharedApp& app) {
    // The top panel sizes itself to its content, so the row is a group rather than a child filling it.
    ImGui::BeginGroup();
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        if (i > 0) {
            ImGui::SameLine();
        }
        if (widgets::heading_button(TABS[i].text)) {
            // The temporary lock ends with this statement, so page_ui can take it again
            // afterwards.
            app->lock()->page = TABS[i].page;
        }
    }
    ImGui::EndGroup();
}

void page_ui(const SharedApp& app) {
    // Held for the whole page, because the references handed on below point into the locked App.
    auto locked = app->lock();
    App& state = *locked;
    switch (state.page) {
    case Page::Config:
        config_page_ui(state.change_fan_settings, state.services, state.config_save);
        break;
    case Page::Monitoring:
        state.cooling_performance.ui(state.services);
        break;
    case Page::Settings:
        ImGui::ShowStyleEditor();
        break;
    }
}

void config_page_ui(widgets::ChangeFanSettings& change_fan_settings, std::vector<FanService>& services,
                    widgets::ConfigSave& config_save) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const widgets::ScreenRect page{min, {min.x + avail.x, min.y + avail.y}};
    // On a page 1020 wide, the left column takes 510 and the right one runs from 530 to 1020, so
    // the gap comes out of the right column alone.
    const float half = 0.5f * page.width();

    const widgets::ScreenRect left{page.min, {page.min.x + half, page.max.y}};
    widgets::child_at("left column", left, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
                      [&] {
                          // Scrolling happens in this inner child; the outer one has its scrollbar
                          // off.
                          if (ImGui::BeginChild("plot-and-reload", {0.0f, 0.0f}, false)) {
                              change_fan_settings.ui(page, config_save, services);
                          }
                          // ImGui wants EndChild even when BeginChild returned false.
                          ImGui::EndChild();
                      });

    // No scroll area here: rows past the bottom edge are cut off.
    const widgets::ScreenRect right{{page.min.x + half + COLUMN_GAP, page.min.y}, page.max};
    widgets::child_at("right column", right,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse, [&] {
                          widgets::ConfigFile table{change_fan_settings.config};
                          (void)table.ui();
                      });

    // The row that holds both columns takes the whole page.
    ImGui::Dummy({std::max(0.0f, avail.x), std::max(0.0f, avail.y)});
}

} // namespace ventoscoped
