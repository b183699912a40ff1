#include "ventoscoped/backend/wayland.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"
#include "ventoscoped/widgets/legend_widget.hpp"

#include <algorithm>
#include <cmath>
#include <imgui_internal.h>
#include <unordered_map>
#include <utility>

namespace ventoscoped::widgets {

namespace {

// Square of the 16 point radius, so that pick can compare squared distances without taking a root.
constexpr float kPickRadiusSq = 256.0f;
// A fixed step, whatever the scale: the point does not stay under the pointer.
constexpr float kDragStep = 0.18f;
constexpr float kScrollPointsPerStep = 50.0f;

using Memories = std::unordered_map<ImGuiID, DragPlotMemory>;

// The map is built on first use. The outer key separates contexts, because the same widget id can
// occur in several of them.
std::unordered_map<ImGuiContext*, Memories>& all_memories() {
    static std::unordered_map<ImGuiContext*, Memories> memories;
    return memories;
}

void forget_context(ImGuiContext* context, ImGuiContextHook*) {
    all_memories().erase(context);
}

// The plots' memories of the current context, dropped with the context so that a new context at the same
// address starts afresh.
Memories& memories_of_current_context() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    auto [found, inserted] = all_memories().try_emplace(context);
    // The hook is added only when the entry is new; otherwise each call would add another one to
    // the context. ImGui copies the hook, so a local variable is enough.
    if (inserted) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = forget_context;
        ImGui::AddContextHook(context, &hook);
    }
    return found->second;
}

// NaN needs its own test: std::max(NaN, minimum) compares false and would return the NaN as a
// size.
float at_least(float value, float minimum) {
    return std::isnan(value) ? minimum : std::max(value, minimum);
}

// Inverted bounds count as zero length, and so does a NaN difference such as infinity minus
// infinity. A margin taken from them then adds nothing.
double extent(double min, double max) {
    const double e = max - min;
    return std::isnan(e) ? 0.0 : std::max(0.0, e);
}

// Makes the ratio of values per pixel on x to values per pixel on y equal to the aspect. It only
// ever widens one axis around its middle, so nothing that was visible is cut off. With 10 by 10
// values in a 200 by 100 frame the ratio is 0.5; for an aspect of 1, x grows by 5 on both sides
// and becomes 20 wide. The small tolerance leaves bounds that already fit untouched, so rounding
// does not make them creep from frame to frame.
void apply_data_aspect(PlotBounds& bounds, double aspect, const ScreenRect& frame) {
    const double width = bounds.width();
    const double height = bounds.height();
    const double current = (width / frame.width()) / (height / frame.height());
    if (current < aspect - 0.00001) {
        const double widen = (aspect / current - 1.0) * width * 0.5;
        bounds.min[0] -= widen;
        bounds.max[0] += widen;
    } else if (current > aspect + 0.00001) {
        const double widen = (current / aspect - 1.0) * height * 0.5;
        bounds.min[1] -= widen;
        bounds.max[1] += widen;
    }
}

void zoom_and_scroll(PlotBounds& bounds, bool& auto_bounds, const ScreenRect& frame, ImVec2 pointer) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl && io.MouseWheel != 0.0f) {
        // The same factor on both axes, so a data aspect survives zooming.
        const double factor = std::exp(static_cast<double>(io.MouseWheel) / 4.0);
        // The value under the pointer is the fixed point of the zoom. One wheel step gives a
        // factor of about 1.284, so with the pointer at 2 the range 0 to 10 becomes about 0.44 to
        // 8.23.
        const PlotValue at = PlotTransform{bounds, frame}.to_value(pointer);
        const std::array<double, 2> centre{at.x, at.y};
        PlotBounds zoomed = bounds;
        for (std::size_t axis = 0; axis < 2; ++axis) {
            zoomed.min[axis] = centre[axis] + (bounds.min[axis] - centre[axis]) / factor;
            zoomed.max[axis] = centre[axis] + (bounds.max[axis] - centre[axis]) / factor;
        }
        // Repeated zooming can exhaust the precision of the bounds; a result that is not valid is
        // dropped and the old view stays.
        if (zoomed.is_valid()) {
            bounds = zoomed;
        }
        // With automatic bounds left on, the next call would refit the view to the content and
        // lose the zoom. Returning here keeps the same wheel movement from scrolling as well.
        auto_bounds = false;
        return;
    }
    const std::array<float, 2> scroll{io.MouseWheelH * kScrollPointsPerStep,
                                      io.MouseWheel * kScrollPointsPerStep};
    if (scroll[0] != 0.0f || scroll[1] != 0.0f) {
        // The scale is read once, before either axis moves. Both ends of an axis get the same
        // shift, so scrolling keeps the zoom level.
        const std::array<double, 2> vpp = PlotTransform{bounds, frame}.values_per_pixel();
        for (std::size_t axis = 0; axis < 2; ++axis) {
            const double shift = -static_cast<double>(scroll[axis]) * vpp[axis];
            bounds.min[axis] += shift;
            bounds.max[axis] += shift;
        }
        auto_bounds = false;
    }
}

// The value nearest to `pointer` within 16 points, as its index within its own line; the earlier one on a
// tie.
std::optional<std::size_t> pick(const std::vector<DragLine>& lines, const PlotTransform& transform,
                                ImVec2 pointer) {
    float best = kPickRadiusSq;
    std::optional<std::size_t> found;
    for (const DragLine& line : lines) {
        const std::vector<PlotValue>& values = line.values.values;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const ImVec2 p = transform.to_screen(values[i]);
            const float d = (p.x - pointer.x) * (p.x - pointer.x) + (p.y - pointer.y) * (p.y - pointer.y);
            // Strictly less, so a value exactly 16 points away is not picked and an equal distance
            // keeps the earlier find. A NaN position compares false and is never picked.
            if (d < best) {
                best = d;
                found = i;
            }
        }
    }
    return found;
}

} // namespace

// Grows the start bounds to cover all items and lines, then adds the margin on both sides as a
// fraction of the length. A margin of 0.05 turns 0 to 10 into -0.5 to 10.5.
PlotBounds content_bounds(const PlotItems& items, std::span<const DragLine> lines, PlotBounds start,
                          std::array<float, 2> margin) {
    for (const auto& item : items) {
        start.merge(item->bounds());
    }
    for (const DragLine& line : lines) {
        start.merge(line.bounds());
    }
    for (std::size_t axis = 0; axis < 2; ++axis) {
        const double widen = static_cast<double>(margin[axis]) * extent(start.min[axis], start.max[axis]);
        start.min[axis] -= widen;
        start.max[axis] += widen;
    }
    return start;
}

std::optional<DragPlotMemory> load_plot_memory(ImGuiID id) {
    const Memories& memories = memories_of_current_context();
    if (const auto found = memories.find(id); found != memories.end()) {
        return found->second;
    }
    return std::nullopt;
}

void store_plot_memory(ImGuiID id, DragPlotMemory memory) {
    memories_of_current_context().insert_or_assign(id, std::move(memory));
}

void paint_plot_frame(const ScreenRect& rect) {
    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    draw_list.PushClipRect(rect.min, rect.max, true);
    draw_list.AddRectFilled(rect.min, rect.max, ImGui::GetColorU32(extreme_bg_color()), 2.0f);
    draw_list.AddRect(rect.min, rect.max, ImGui::GetColorU32(ImGuiCol_Border), 2.0f, ImDrawFlags_None, 1.0f);
    draw_list.PopClipRect();
}

// Hidden items are removed before the hovered name is matched, and every item of that name is
// highlighted. The stable sort puts highlighted items last and otherwise keeps their order.
void apply_legend_state(const DragPlotMemory& memory, PlotItems& items) {
    std::erase_if(items,
                  [&](const auto& item) { return memory.hidden_items.contains(std::string(item->name())); });
    if (memory.hovered_entry) {
        for (const auto& item : items) {
            if (item->name() == *memory.hovered_entry) {
                item->set_highlight();
            }
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return !a->is_highlighted() && b->is_highlighted();
    });
}

namespace {

// The set width, else the set height through the view aspect, else the available width; the set height,
// else the width through the view aspect, else the available height. Neither below the minimum size.
ImVec2 plot_size(const DragPlot& plot, ImVec2 available) {
    const std::optional<float> set_width = plot.width();
    const std::optional<float> set_height = plot.height();
    const std::optional<float> view_aspect = plot.view_aspect();
    float width = 0.0f;
    if (set_width) {
        width = *set_width;
    } else if (set_height && view_aspect) {
        width = *set_height * *view_aspect;
    } else {
        width = available.x;
    }
    width = at_least(width, plot.min_size()[0]);
    float height = 0.0f;
    if (set_height) {
        height = *set_height;
    } else if (view_aspect) {
        height = width / *view_aspect;
    } else {
        height = available.y;
    }
    return {width, at_least(height, plot.min_size()[1])};
}

// The legend's state for the drag lines: hidden ones go, the hovered one is highlighted and drawn last.
void apply_legend_state(const DragPlotMemory& memory, std::vector<DragLine>& lines) {
    std::erase_if(lines, [&](const DragLine& line) { return memory.hidden_items.contains(line.name); });
    if (memory.hovered_entry) {
        for (DragLine& line : lines) {
            if (line.name == *memory.hovered_entry) {
                line.highlight = true;
            }
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const DragLine& a, const DragLine& b) { return !a.highlight && b.highlight; });
}

// The bounds shown this frame: the remembered ones, or the content's while they follow it or are not
// valid (-1..1 when the content gives none); then widened to the data aspect, and zoomed or scrolled by
// the wheel over the plot.
PlotBounds view_bounds(const DragPlot& plot, DragPlotMemory& memory, const Response& response) {
    PlotBounds bounds = memory.bounds;
    if (memory.auto_bounds || !bounds.is_valid()) {
        bounds =
            content_bounds(plot.items(), plot.drag_lines(), memory.min_auto_bounds, plot.margin_fraction());
    }
    if (!bounds.is_valid()) {
        bounds = PlotBounds{{-1.0, -1.0}, {1.0, 1.0}};
    }
    if (plot.data_aspect()) {
        apply_data_aspect(bounds, *plot.data_aspect(), response.rect);
    }
    if (plot.zooming() && response.hover_pos) {
        zoom_and_scroll(bounds, memory.auto_bounds, response.rect, *response.hover_pos);
    }
    return bounds;
}

void prepare_for_range(PlotItems& items, std::vector<DragLine>& lines, const PlotBounds& bounds) {
    for (const auto& item : items) {
        item->prepare_for_range(bounds.min[0], bounds.max[0]);
    }
    for (DragLine& line : lines) {
        line.prepare_for_range(bounds.min[0], bounds.max[0]);
    }
}

// A press picks the nearest point of the drag lines; a drag moves the picked one by a fixed step.
void report_drags(const PreparedDragPlot& prepared, const Response& response, bool point_dragging,
                  const std::function<void(const PointDrag&)>& on_drag) {
    if (response.hover_pos && ImGui::IsMouseDown(ImGuiMouseButton_Left) && !prepared.drag_lines.empty()) {
        if (const auto index = pick(prepared.drag_lines, prepared.transform, *response.hover_pos)) {
            on_drag(point_drag::Select{*index});
        }
    }
    if (point_dragging && response.dragged) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        // Screen y grows downwards: dragging up raises the value.
        on_drag(point_drag::Move{delta.x * kDragStep, delta.y * -kDragStep});
    }
}

} // namespace

Response DragPlot::show(const std::function<void(const PointDrag&)>& on_drag) && {
    const ImGuiID id = ImGui::GetID(id_source_.c_str());
    DragPlotMemory memory =
        load_plot_memory(id).value_or(DragPlotMemory{.bounds = min_auto_bounds_,
                                                     .auto_bounds = false,
                                                     .hovered_entry = {},
                                                     .hidden_items = {},
                                                     .min_auto_bounds = min_auto_bounds_});

    const Response response =
        allocate_exact_size(id_source_.c_str(), plot_size(*this, ImGui::GetContentRegionAvail()));
    // The legend drawn over the plot gets hovers and clicks too.
    ImGui::SetItemAllowOverlap();
    const ScreenRect& rect = response.rect;
    paint_plot_frame(rect);

    // Before anything is hidden, so that switched-off items keep their rows.
    std::optional<LegendWidget> legend =
        LegendWidget::try_new(rect, Legend{0.75f, nullptr, Corner::RightTop}, items_, memory.hidden_items);
    apply_legend_state(memory, items_);
    apply_legend_state(memory, drag_lines_);

    const PlotBounds bounds = view_bounds(*this, memory, response);
    prepare_for_range(items_, drag_lines_, bounds);
    PreparedDragPlot prepared{std::move(items_), std::move(drag_lines_),
                              PlotTransform{bounds, rect, false, false}, take_axis_names()};
    prepared.show_x = true;
    prepared.show_y = true;
    prepared.show_axes = {true, true};
    report_drags(prepared, response, point_dragging_, on_drag);
    std::move(prepared).ui(response);

    show_legend(legend, memory);
    memory.bounds = bounds;
    store_plot_memory(id, std::move(memory));

    if (response.hovered) {
        backend::request_crosshair_cursor();
    }
    return response;
}

} // namespace ventoscoped::widgets
