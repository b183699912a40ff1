// The prepared plot's painter (grid, items, drag lines and the hover read-out), the responses and shapes it
// works with, and the plot builder.
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include "ventocore/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <utility>

namespace ventoscoped::widgets {

namespace {

using ventocore::Overloaded;

// ImGui indexes vertices with 16 bits per reservation, so long lines are handed over in pieces.
constexpr std::size_t kMaxPolylinePoints = 4096;

// Axis 0 is x and any other number y; with this and `set_component`, `append_grid` serves both
// axes with one body.
float component(ImVec2 v, int axis) {
    return axis == 0 ? v.x : v.y;
}

void set_component(ImVec2& v, int axis, float value) {
    if (axis == 0) {
        v.x = value;
    } else {
        v.y = value;
    }
}

// Converting a double outside the range of the integer type is undefined behaviour, so such values
// take the nearer end first and NaN becomes 0.
std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is the first double past the range.
    if (value >= 9223372036854775808.0) {
        return INT64_MAX;
    }
    // -2^63 is itself a double and equals INT64_MIN, so including it here changes no result.
    if (value <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(value);
}

float ramp(float x, float lo, float hi, float top) {
    if (x <= lo) {
        return 0.0f;
    }
    if (x >= hi) {
        return top;
    }
    const float t = (x - lo) / (hi - lo);
    return t >= 1.0f ? top : t * top;
}

// White in linear light with every component `alpha` (dark visuals), or black (light visuals).
ImU32 grid_color(float alpha, bool dark) {
    if (dark) {
        return color_from_linear(1.0f, 1.0f, 1.0f, alpha);
    }
    // Black gets four times the alpha, capped at opaque: 0.15 becomes 0.6, and 0.4 would be 1.6
    // and becomes 1.
    return color_from_linear(0.0f, 0.0f, 0.0f, std::min(4.0f * alpha, 1.0f));
}

void append_text(Shapes& shapes, ImVec2 top_left, std::string text, ImU32 color) {
    shapes.emplace_back(TextShape{top_left, std::move(text), color});
}

// Appends the lines that cross `axis` at multiples of the grid step, each followed by its label.
// Lines and labels fade in with their spacing on screen, so zooming does not make them pop up at
// once.
void append_grid(int axis, const PlotTransform& transform, bool dark, Shapes& shapes) {
    const int other = 1 - axis;
    const PlotBounds& bounds = transform.bounds;
    const double step = grid_step(transform.values_per_pixel()[axis]);
    // A step that underflowed to 0 (or overflowed) would never walk past the bounds.
    if (!(std::isfinite(step) && step > 0.0)) {
        return;
    }
    // Screen y grows downwards while values grow upwards, so the scale can be negative; the
    // spacing needs its magnitude.
    const auto step_px = static_cast<float>(std::abs(transform.pixels_per_value()[axis] * step));
    // The labels stand along value 0 of the other axis, or along the nearest edge when 0 is out of
    // view: bounds 20..120 give 20, and -50..-10 give -10.
    const double cross = std::min(std::max(0.0, bounds.min[other]), bounds.max[other]);
    const float frame_min_other = component(transform.frame.min, other);
    const float frame_max_other = component(transform.frame.max, other);

    // Each value is computed from the counter, not added up, so rounding errors do not grow along
    // the axis. With step 10 and a minimum of -5 the values are -10, 0, 10 and so on; the first
    // can lie outside the frame, where the clip of `paint_shapes` cuts it off.
    for (double i = 0.0;; i += 1.0) {
        const double value = step * std::floor(bounds.min[axis] / step + i);
        if (value > bounds.max[axis]) {
            break;
        }
        const ImVec2 pos = transform.to_screen(axis == 0 ? PlotValue{value, cross} : PlotValue{cross, value});

        // `n` tells which multiple of the step this is; rounding removes the error of the
        // division. Every tenth line counts as ten steps apart and every hundredth as a hundred,
        // so they show more strongly. At 8 points per step an ordinary line counts as 8 and gets
        // no label, n = 10 counts as 80 and n = 100 as 800, which is full strength. Zero is a
        // multiple of 100, so it ranks with the strongest.
        const std::int64_t n = saturating_i64(std::round(value / step));
        const float spacing = n % 100 == 0 ? step_px * 100.0f : n % 10 == 0 ? step_px * 10.0f : step_px;

        const float line_alpha = ramp(spacing, 6.0f, 300.0f, 0.15f);
        if (line_alpha > 0.0f) {
            ImVec2 from = pos;
            ImVec2 to = pos;
            set_component(from, other, frame_min_other);
            set_component(to, other, frame_max_other);
            shapes.emplace_back(SegmentShape{from, to, Stroke{1.0f, grid_color(line_alpha, dark)}});
        }

        const float text_alpha = ramp(spacing, 40.0f, 150.0f, 0.4f);
        if (text_alpha > 0.0f) {
            std::string text = grid_label(value);
            const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
            ImVec2 top_left{pos.x + 1.0f, pos.y - size.y};
            float c = component(top_left, other);
            // Keeps the label inside the frame across the axis. The near edge is applied last, so
            // it wins when the frame is too small for the label.
            c = std::min(c, frame_max_other - component(size, other) - 2.0f);
            c = std::max(c, frame_min_other + 1.0f);
            set_component(top_left, other, c);
            append_text(shapes, top_left, std::move(text), grid_color(text_alpha, dark));
        }
    }
}

// Snaps to the nearest data point within 16 points of the pointer (256 is the square of that) and
// otherwise reads out the pointer's own position. Items are searched before drag lines, and the
// strict comparison keeps the first of equally near points.
void append_hover(const PreparedDragPlot& plot, ImVec2 pointer, bool dark, Shapes& shapes) {
    const PlotTransform& transform = plot.transform;

    float best = 256.0f;
    std::optional<PlotValue> found;
    std::string_view found_name;
    auto search = [&](std::span<const PlotValue> values, std::string_view name) {
        for (const PlotValue& value : values) {
            const float d = distance_sq(pointer, transform.to_screen(value));
            if (d < best) {
                best = d;
                found = value;
                found_name = name;
            }
        }
    };
    for (const auto& item : plot.items) {
        // Null means that the item has no points to snap to.
        if (const PlotValues* values = item->plot_values()) {
            search(values->values, item->name());
        }
    }
    for (const DragLine& line : plot.drag_lines) {
        search(line.values.values, line.name);
    }

    std::string label;
    if (found && !found_name.empty()) {
        label.append(found_name);
        label += '\n';
    }

    // Grey that lightens what lies under it; light visuals darken instead.
    const ImU32 ruler = dark ? IM_COL32(255, 255, 255, 100) : IM_COL32(0, 0, 0, 180);

    PlotValue value;
    if (found) {
        shapes.emplace_back(CircleShape{transform.to_screen(*found), 3.0f, ruler});
        value = *found;
    } else {
        value = transform.to_value(pointer);
    }
    // Computed from the chosen value and not from the pointer, so the rulers run through the
    // snapped point.
    const ImVec2 q = transform.to_screen(value);
    const ScreenRect& frame = transform.frame;
    if (plot.show_x) {
        shapes.emplace_back(SegmentShape{{q.x, frame.min.y}, {q.x, frame.max.y}, Stroke{1.0f, ruler}});
    }
    if (plot.show_y) {
        shapes.emplace_back(SegmentShape{{frame.min.x, q.y}, {frame.max.x, q.y}, Stroke{1.0f, ruler}});
    }

    const auto vpp = transform.values_per_pixel();
    const int dx = hover_decimals(vpp[0]);
    const int dy = hover_decimals(vpp[1]);
    if (plot.show_x) {
        // The inner braces take the number of decimals from the last argument: 42 with `dx` of 1
        // reads "Speed = 42.0" for an axis named Speed.
        label += fmt::format("{} = {:.{}f}", plot.axis_names[0], value.x, dx);
    }
    if (plot.show_x && plot.show_y) {
        label += '\n';
    }
    if (plot.show_y) {
        label += fmt::format("{} = {:.{}f}", plot.axis_names[1], value.y, dy);
    }

    const ImVec2 size = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    // The text starts 3 points right of the crossing and ends 2 above it. Its size had to be
    // measured before the label is moved away here.
    append_text(shapes, {q.x + 3.0f, q.y - 2.0f - size.y}, std::move(label),
                ImGui::GetColorU32(ImGuiCol_Text));
}

// With 5000 points the pieces are 0 to 4095 and 4095 to 4999. The loop ends when fewer than two
// points remain, so an empty or single-point line draws nothing.
void paint_polyline(ImDrawList& draw_list, const std::vector<ImVec2>& points, Stroke stroke) {
    // Pieces share their end points, so the line stays whole.
    for (std::size_t start = 0; start + 1 < points.size(); start += kMaxPolylinePoints - 1) {
        const std::size_t count = std::min(kMaxPolylinePoints, points.size() - start);
        draw_list.AddPolyline(points.data() + start, static_cast<int>(count), stroke.color, ImDrawFlags_None,
                              stroke.width);
    }
}

void paint_mesh(ImDrawList& draw_list, const MeshShape& mesh) {
    if (mesh.vertices.empty() || mesh.indices.empty()) {
        return;
    }
    // The counts reserved must match the indices and vertices written below exactly, since the
    // write calls do not grow the buffers.
    draw_list.PrimReserve(static_cast<int>(mesh.indices.size()), static_cast<int>(mesh.vertices.size()));
    // Read after reserving: the reservation may start a new vertex offset.
    const unsigned base = draw_list._VtxCurrentIdx;
    // The mesh counts its indices from its own first vertex, so each is shifted by `base`. Writing
    // vertices advances the draw list's counter, which is why `base` is read ahead of them.
    for (const std::uint32_t index : mesh.indices) {
        draw_list.PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
    }
    // The white texel of the font texture leaves the vertex colours as they are.
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    for (const MeshVertex& vertex : mesh.vertices) {
        draw_list.PrimWriteVtx(vertex.pos, uv, vertex.color);
    }
}

} // namespace

// Reserves layout space and reports how the mouse uses it. The negated test also sends NaN sizes
// to the branch without a button: ImGui asserts on a zero-sized invisible button and reads
// negative sizes as distances from the region's edge. Such a response has a rectangle but no
// interaction.
Response allocate_exact_size(const char* id, ImVec2 size) {
    Response response;
    if (!(size.x > 0.0f && size.y > 0.0f)) {
        // Read before `Dummy`, which moves the cursor on.
        const ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::Dummy(size);
        response.rect = {min, {min.x + std::max(size.x, 0.0f), min.y + std::max(size.y, 0.0f)}};
        return response;
    }
    response.clicked = ImGui::InvisibleButton(id, size, ImGuiButtonFlags_MouseButtonLeft);
    response.rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    response.hovered = ImGui::IsItemHovered();
    if (response.hovered) {
        response.hover_pos = ImGui::GetIO().MousePos;
    }
    // True from the press on, even without motion, and it stays true when the pointer leaves the
    // rectangle until the button is released.
    response.dragged = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    return response;
}

// The rectangle is the smallest one around both, and `a`'s hover position is preferred when both
// have one.
Response union_of(const Response& a, const Response& b) {
    Response out;
    out.rect = {{std::min(a.rect.min.x, b.rect.min.x), std::min(a.rect.min.y, b.rect.min.y)},
                {std::max(a.rect.max.x, b.rect.max.x), std::max(a.rect.max.y, b.rect.max.y)}};
    out.hovered = a.hovered || b.hovered;
    out.hover_pos = a.hover_pos ? a.hover_pos : b.hover_pos;
    out.clicked = a.clicked || b.clicked;
    out.dragged = a.dragged || b.dragged;
    return out;
}

// Shapes are painted in list order, so later ones cover earlier ones. The clip is intersected with
// the one already in force and must be popped again, or it would apply to whatever the window
// draws next.
void paint_shapes(ImDrawList& draw_list, const Shapes& shapes, ScreenRect clip) {
    draw_list.PushClipRect(clip.min, clip.max, true);
    ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    for (const Shape& shape : shapes) {
        std::visit(Overloaded{
                       [&](const CircleShape& s) { draw_list.AddCircleFilled(s.center, s.radius, s.fill); },
                       [&](const SegmentShape& s) {
                           // Not AddLine: it moves the line by half a pixel.
                           const ImVec2 points[2] = {s.from, s.to};
                           draw_list.AddPolyline(points, 2, s.stroke.color, ImDrawFlags_None, s.stroke.width);
                       },
                       [&](const PathShape& s) { paint_polyline(draw_list, s.points, s.stroke); },
                       [&](const MeshShape& s) { paint_mesh(draw_list, s); },
                       [&](const TextShape& s) {
                           draw_list.AddText(font, font_size, s.top_left, s.color, s.text.data(),
                                             s.text.data() + s.text.size());
                       },
                   },
                   shape);
    }
    draw_list.PopClipRect();
}

// `show` derives from this text the id under which the plot's memory is kept, so plots in the same
// ImGui id scope need different texts.
DragPlot::DragPlot(std::string id_source) : id_source_(std::move(id_source)) {}

DragPlot& DragPlot::x_axis_name(std::string text) {
    axis_names_[0] = std::move(text);
    return *this;
}

DragPlot& DragPlot::y_axis_name(std::string text) {
    axis_names_[1] = std::move(text);
    return *this;
}

// Also becomes the minimum width, so that `plot_size` does not raise it to a larger minimum that
// was there before; `height` does the same.
DragPlot& DragPlot::width(float width) {
    width_ = width;
    min_size_[0] = width;
    return *this;
}

DragPlot& DragPlot::height(float height) {
    height_ = height;
    min_size_[1] = height;
    return *this;
}

// The share of the content's extent added on each side: 0.05 turns 0..100 into -5..105.
DragPlot& DragPlot::margin_fraction(std::array<float, 2> fraction) {
    margin_fraction_ = fraction;
    return *this;
}

// Values per point along x divided by values per point along y. `apply_data_aspect` reaches it by
// widening one axis: with aspect 1, 100 by 100 values in a 400 by 200 frame become 200 by 100.
DragPlot& DragPlot::data_aspect(float aspect) {
    data_aspect_ = aspect;
    return *this;
}

// Width over height, used for a side that was not set: a height of 600 with aspect 2 gives a width
// of 1200. It has no effect when both sides are set.
DragPlot& DragPlot::view_aspect(float aspect) {
    view_aspect_ = aspect;
    return *this;
}

DragPlot& DragPlot::zooming(bool on) {
    zooming_ = on;
    return *this;
}

// Governs the `Move` reports; a press near a point reports `Select` either way.
DragPlot& DragPlot::point_dragging(bool on) {
    point_dragging_ = on;
    return *this;
}

// Taken into the plot's memory when its id is first shown; later frames use the remembered copy,
// so another value passed then has no effect. Bounds that are not valid make the first frame fit
// the content.
DragPlot& DragPlot::min_auto_bounds(PlotBounds bounds) {
    min_auto_bounds_ = bounds;
    return *this;
}

// A line without values is dropped silently; a plot left with no drag lines reports no picks.
DragPlot& DragPlot::line(DragLine line) {
    if (!line.values.empty()) {
        drag_lines_.push_back(std::move(line));
    }
    return *this;
}

DragPlot& DragPlot::hline(HLine line) {
    // Replaces a colour the caller gave the line. `hline` and `vline` share the counter, so their
    // order of calls decides the colours.
    line.color(auto_color(next_auto_color_++));
    items_.push_back(std::make_unique<HLine>(std::move(line)));
    return *this;
}

DragPlot& DragPlot::vline(VLine line) {
    line.color(auto_color(next_auto_color_++));
    items_.push_back(std::make_unique<VLine>(std::move(line)));
    return *this;
}

// Consumes the prepared plot, whose items and lines must already have been prepared for the
// visible range, as `show` does.
void PreparedDragPlot::ui(const Response& response) && {
    // Taken out so that the items go with this frame.
    const PreparedDragPlot plot = std::move(*this);
    const bool dark = dark_visuals();

    // Shapes are collected from back to front: grid, items, drag lines, then the read-out. `show`
    // has sorted highlighted items and lines to the end of their lists, so they cover their
    // siblings.
    Shapes shapes;
    for (int axis = 0; axis < 2; ++axis) {
        if (plot.show_axes[axis]) {
            append_grid(axis, plot.transform, dark, shapes);
        }
    }
    for (const auto& item : plot.items) {
        item->append_shapes(plot.transform, shapes);
    }
    for (const DragLine& line : plot.drag_lines) {
        line.append_shapes(plot.transform, shapes);
    }
    if (response.hover_pos && (plot.show_x || plot.show_y)) {
        append_hover(plot, *response.hover_pos, dark, shapes);
    }
    paint_shapes(*ImGui::GetWindowDrawList(), shapes, plot.transform.frame);
}

} // namespace ventoscoped::widgets
