// What the two panels of each frame hold: the tab bar in the top panel and the page in the central panel.
#pragma once

#include "ventoscoped/app.hpp"
#include "ventoscoped/shared.hpp"
#include "ventoscoped/widgets/change_fan_settings.hpp"

#include <vector>

namespace ventoscoped {

// "Config", "Monitoring" and "Settings" in a row; a click stores its page, the App locked only then.
void tab_bar_ui(const SharedApp& app);

// The page of App::page, drawn with the App locked throughout (helper requests of its buttons included).
// Settings is ImGui's own style editor.
void page_ui(const SharedApp& app);

// The curve editor with its Save and Reload sections in the left half of the available rectangle, the point
// table right of it after a gap of 20 points; both columns span the whole height.
void config_page_ui(widgets::ChangeFanSettings& change_fan_settings, std::vector<FanService>& services,
                    widgets::ConfigSave& config_save);

} // namespace ventoscoped
