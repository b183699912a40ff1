/*
 * Builds a plot's legend from its named items, draws it in a corner over the plot and stores what
 * the user did with it in the plot's memory. try_new groups the items by name, the widget's ui
 * measures and places the rows, and a row flips its own tick when clicked. hidden_items and
 * hovered_entry_name read the flags that the rows leave behind, so show_legend calls them after
 * ui.
 */
#include "ventoscoped/widgets/legend_widget.hpp"

#include <algorithm>
#include <vector>

namespace ventoscoped::widgets {

namespace {

ImVec2 text_size(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

bool right_aligned(Corner corner) {
    return corner == Corner::RightTop || corner == Corner::RightBottom;
}

bool bottom_up(Corner corner) {
    return corner == Corner::LeftBottom || corner == Corner::RightBottom;
}

} // namespace

ImVec2 LegendEntry::row_size(std::string_view name) {
    // Has to give the size that ui allocates for the same name: the widget sizes the frame and
    // places the rows from it before any row is drawn. A text 15 high and 40 wide gives an icon of
    // 15, a gap of 3 and a row of 58 by 15.
    const ImVec2 text = text_size(name);
    const float icon = text.y;
    return {icon + icon / 5.0f + text.x, text.y};
}

Response LegendEntry::ui(std::string_view name, bool label_left) {
    const ImVec2 text = text_size(name);
    const float icon = text.y;
    const float spacing = icon / 5.0f;

    // The rows share one widget label, so the name in the ID stack keeps their clicks and hovering
    // apart.
    ImGui::PushID(name.data(), name.data() + name.size());
    const Response response = allocate_exact_size("##legend-entry", {icon + spacing + text.x, text.y});
    // This asks about the item submitted last, so it has to stay right behind the allocation.
    const bool active = ImGui::IsItemActive();
    ImGui::PopID();
    // ImGui 1.86 has no accessibility output to report the row to.

    const ImU32 background = ImGui::GetColorU32(active             ? ImGuiCol_FrameBgActive
                                                : response.hovered ? ImGuiCol_FrameBgHovered
                                                                   : ImGuiCol_FrameBg);
    const ImU32 outline = ImGui::GetColorU32(ImGuiCol_Border);
    const ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);

    const ScreenRect& row = response.rect;
    const float center_y = (row.min.y + row.max.y) * 0.5f;
    const ImVec2 center{label_left ? row.max.x - icon / 2.0f : row.min.x + icon / 2.0f, center_y};

    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    draw_list.AddCircleFilled(center, icon * 0.5f, background);
    draw_list.AddCircle(center, icon * 0.5f, outline, 0, 1.0f);
    if (ticked) {
        // A name whose items differ in colour gets the plain foreground colour.
        draw_list.AddCircleFilled(center, icon * 0.4f, color != 0 ? color : text_color);
    }
    const float text_x = label_left ? row.max.x - icon - spacing - text.x : row.min.x + icon + spacing;
    draw_list.AddText({text_x, center_y - text.y / 2.0f}, text_color, name.data(), name.data() + name.size());

    // The flip comes after the drawing: the tick on screen changes with the next frame, while
    // hidden_items sees the new state at once.
    if (response.clicked) {
        ticked = !ticked;
    }
    hovered = response.hovered;
    return response;
}

std::optional<LegendWidget> LegendWidget::try_new(ScreenRect rect, Legend config,
                                                  std::span<const std::unique_ptr<PlotItem>> items,
                                                  const std::set<std::string>& hidden) {
    std::map<std::string, LegendEntry> entries;
    for (const auto& item : items) {
        const std::string_view name = item->name();
        // An unnamed item gets no row, so the legend cannot hide it.
        if (name.empty()) {
            continue;
        }
        auto found = entries.find(std::string(name));
        if (found == entries.end()) {
            const std::string key(name);
            // An entry starts ticked unless its name was hidden before, which carries the user's
            // choice over to a newly built legend.
            entries.emplace(key, LegendEntry{item->color(), !hidden.contains(key), false});
        } else if (found->second.color != item->color()) {
            // Zero marks mixed colours and stays: for red, blue, red the second item sets 0, and
            // the third differs from 0 and sets it again.
            found->second.color = 0;
        }
    }
    if (entries.empty()) {
        return std::nullopt;
    }
    return LegendWidget{rect, std::move(entries), config};
}

Response LegendWidget::ui() {
    if (entries.empty()) {
        return {};
    }
    // The font is pushed before the rows are measured, so that sizes and drawing agree.
    if (config.text_style != nullptr) {
        ImGui::PushFont(config.text_style);
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const ScreenRect area{{rect.min.x + 4.0f, rect.min.y + 4.0f}, {rect.max.x - 4.0f, rect.max.y - 4.0f}};
    const bool right = right_aligned(config.position);
    const bool upwards = bottom_up(config.position);
    const ImVec2 margin{8.0f, 4.0f};
    const float row_gap = style.ItemSpacing.y;

    std::vector<ImVec2> sizes;
    sizes.reserve(entries.size());
    ImVec2 inner{0.0f, 0.0f};
    // The sizes are stored in map order; the drawing loop walks the unchanged map again and picks
    // them up by index.
    for (const auto& [name, entry] : entries) {
        sizes.push_back(LegendEntry::row_size(name));
        inner.x = std::max(inner.x, sizes.back().x);
        inner.y += sizes.back().y;
    }
    // There is one gap fewer than rows, and the early return for an empty map keeps the
    // subtraction from wrapping. Three rows of 13 with a gap of 4 give 47, and the margins make
    // the frame 55 high.
    inner.y += row_gap * static_cast<float>(entries.size() - 1);

    const ImVec2 frame_size{inner.x + 2.0f * margin.x, inner.y + 2.0f * margin.y};
    const ImVec2 frame_min{right ? area.max.x - frame_size.x : area.min.x,
                           upwards ? area.max.y - frame_size.y : area.min.y};
    const ImVec2 frame_max{frame_min.x + frame_size.x, frame_min.y + frame_size.y};

    ImGui::PushClipRect(area.min, area.max, true);
    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    // An opaque colour times an alpha in linear light keeps its channels and scales its alpha.
    ImVec4 fill = ImGui::ColorConvertU32ToFloat4(extreme_bg_color());
    fill.w *= config.background_alpha;
    draw_list.AddRectFilled(frame_min, frame_max, ImGui::GetColorU32(ImGui::ColorConvertFloat4ToU32(fill)),
                            style.WindowRounding);
    draw_list.AddRect(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_Border, config.background_alpha),
                      style.WindowRounding, ImDrawFlags_None, 1.0f);

    // The rows are placed by hand over the plot; the layout after the plot goes on from where it was.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::PushID("legend");
    const float inner_left = frame_min.x + margin.x;
    const float inner_right = frame_max.x - margin.x;
    // In a bottom corner y is the lower edge of the next row and moves up, otherwise it is the
    // upper edge and moves down. The first name in map order therefore lies nearest the corner.
    float y = upwards ? frame_max.y - margin.y : frame_min.y + margin.y;
    std::optional<Response> joined;
    std::size_t index = 0;
    for (auto& [name, entry] : entries) {
        const ImVec2 size = sizes[index++];
        const float top = upwards ? y - size.y : y;
        ImGui::SetCursorScreenPos({right ? inner_right - size.x : inner_left, top});
        const Response row = entry.ui(name, right);
        joined = joined ? union_of(*joined, row) : row;
        y = upwards ? top - row_gap : top + size.y + row_gap;
    }
    ImGui::PopID();
    ImGui::SetCursorScreenPos(cursor);
    ImGui::PopClipRect();
    if (config.text_style != nullptr) {
        ImGui::PopFont();
    }
    // The map is not empty here, so the loop has set a value.
    return *joined;
}

std::set<std::string> LegendWidget::hidden_items() const {
    std::set<std::string> hidden;
    for (const auto& [name, entry] : entries) {
        if (!entry.ticked) {
            hidden.insert(name);
        }
    }
    return hidden;
}

std::optional<std::string> LegendWidget::hovered_entry_name() const {
    for (const auto& [name, entry] : entries) {
        if (entry.hovered) {
            return name;
        }
    }
    return std::nullopt;
}

// Without a legend the memory is left alone, so names hidden earlier stay hidden.
void show_legend(std::optional<LegendWidget>& legend, DragPlotMemory& memory) {
    if (legend) {
        legend->ui();
        memory.hidden_items = legend->hidden_items();
        memory.hovered_entry = legend->hovered_entry_name();
    }
}

} // namespace ventoscoped::widgets
