// The legend of a plot: a framed list in a corner of the plot, one row per item name. Clicking a row switches
// the items of that name off or on; the row under the pointer asks for those items to be highlighted.
#pragma once

#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <cstdint>
#include <imgui.h>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace ventoscoped::widgets {

enum class Corner : std::uint8_t { LeftTop = 0, RightTop = 1, LeftBottom = 2, RightBottom = 3 };

struct Legend {
    float background_alpha = 0.75f;
    // The text style of the rows; null is the body text style (the current font).
    ImFont* text_style = nullptr;
    Corner position = Corner::RightTop;
};

struct LegendEntry {
    // Fully transparent (0) when the items of the name have different colours.
    ImU32 color = 0;
    // The items of this name are shown.
    bool ticked = true;
    // The pointer was over this row in the last drawing.
    bool hovered = false;

    // The height and width of a row for `name` in the current font.
    [[nodiscard]] static ImVec2 row_size(std::string_view name);

    // Draws the row at the cursor, the label left of the icon when `label_left`; flips `ticked` on a click
    // with the primary button and records `hovered`.
    Response ui(std::string_view name, bool label_left);
};

struct LegendWidget {
    ScreenRect rect;
    // Ordered by the bytes of the names.
    std::map<std::string, LegendEntry> entries;
    Legend config;

    // None when no item has a non-empty name. Hidden names start unticked.
    [[nodiscard]] static std::optional<LegendWidget> try_new(ScreenRect rect, Legend config,
                                                             std::span<const std::unique_ptr<PlotItem>> items,
                                                             const std::set<std::string>& hidden);

    // Draws the legend over the plot of the current window. The plot's own item must allow overlap
    // (SetItemAllowOverlap) for the rows to get the pointer.
    Response ui();

    [[nodiscard]] std::set<std::string> hidden_items() const;
    [[nodiscard]] std::optional<std::string> hovered_entry_name() const;
};

// Draws the legend, when the plot has one, and keeps what it hides and hovers in the plot's memory for
// the next frame.
void show_legend(std::optional<LegendWidget>& legend, DragPlotMemory& memory);

} // namespace ventoscoped::widgets
