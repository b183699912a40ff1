#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include "ventocore/overloaded.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <utility>

namespace ventoscoped::widgets {

namespace {

using ventocore::Overloaded;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr ImU32 kMarkerColor = IM_COL32(0, 0, 139, 255);
constexpr float kSqrt2 = 1.4142135f;
constexpr float kGoldenRatio = 0.618034f;

// ImGui indexes vertices with 16 bits per reservation, so long lines are handed over in pieces.
constexpr std::size_t kMaxPolylinePoints = 4096;
constexpr std::size_t kMaxMeshPoints = 16384;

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

double lerp(double a, double b, double t) {
    return t * b + (1.0 - t) * a;
}

std::uint8_t srgb_byte(float linear) {
    if (!(linear > 0.0f)) {
        return 0;
    }
    if (linear >= 1.0f) {
        return 255;
    }
    const float encoded =
        linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::floor(encoded * 255.0f + 0.5f));
}

std::uint8_t alpha_byte(float alpha) {
    if (!(alpha > 0.0f)) {
        return 0;
    }
    if (alpha >= 1.0f) {
        return 255;
    }
    return static_cast<std::uint8_t>(std::floor(alpha * 255.0f + 0.5f));
}

ImU32 with_alpha(ImU32 color, std::uint8_t alpha) {
    return (color & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

std::int32_t saturating_i32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    if (value >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is the first double past the range.
    if (value >= 9223372036854775808.0) {
        return INT64_MAX;
    }
    if (value <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(value);
}

// Integer power by squaring, as compilers expand powi.
double powi(double base, std::int32_t exponent) {
    const bool reciprocal = exponent < 0;
    double result = 1.0;
    while (true) {
        if ((exponent & 1) != 0) {
            result *= base;
        }
        exponent /= 2;
        if (exponent == 0) {
            break;
        }
        base *= base;
    }
    return reciprocal ? 1.0 / result : result;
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
    return color_from_linear(0.0f, 0.0f, 0.0f, std::min(4.0f * alpha, 1.0f));
}

float distance_sq(ImVec2 a, ImVec2 b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

void append_text(Shapes& shapes, ImVec2 top_left, std::string text, ImU32 color) {
    shapes.emplace_back(TextShape{top_left, std::move(text), color});
}

void append_grid(int axis, const PlotTransform& transform, bool dark, Shapes& shapes) {
    const int other = 1 - axis;
    const PlotBounds& bounds = transform.bounds;
    const double step = grid_step(transform.values_per_pixel()[axis]);
    // A step that underflowed to 0 (or overflowed) would never walk past the bounds.
    if (!(std::isfinite(step) && step > 0.0)) {
        return;
    }
    const auto step_px = static_cast<float>(std::abs(transform.pixels_per_value()[axis] * step));
    const double cross = std::min(std::max(0.0, bounds.min[other]), bounds.max[other]);
    const float frame_min_other = component(transform.frame.min, other);
    const float frame_max_other = component(transform.frame.max, other);

    for (double i = 0.0;; i += 1.0) {
        const double value = step * std::floor(bounds.min[axis] / step + i);
        if (value > bounds.max[axis]) {
            break;
        }
        const ImVec2 pos = transform.to_screen(axis == 0 ? PlotValue{value, cross} : PlotValue{cross, value});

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
            c = std::min(c, frame_max_other - component(size, other) - 2.0f);
            c = std::max(c, frame_min_other + 1.0f);
            set_component(top_left, other, c);
            append_text(shapes, top_left, std::move(text), grid_color(text_alpha, dark));
        }
    }
}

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
        label += fmt::format("{} = {:.{}f}", plot.axis_names[0], value.x, dx);
    }
    if (plot.show_x && plot.show_y) {
        label += '\n';
    }
    if (plot.show_y) {
        label += fmt::format("{} = {:.{}f}", plot.axis_names[1], value.y, dy);
    }

    const ImVec2 size = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    append_text(shapes, {q.x + 3.0f, q.y - 2.0f - size.y}, std::move(label),
                ImGui::GetColorU32(ImGuiCol_Text));
}

void append_dots(const std::vector<ImVec2>& points, float spacing, float radius, ImU32 color,
                 Shapes& shapes) {
    if (!(spacing > 0.0f)) {
        // Dots without spacing would never end: the first one stands for them all.
        shapes.emplace_back(CircleShape{points.front(), radius, color});
        return;
    }
    float position = 0.0f;
    for (std::size_t k = 1; k < points.size(); ++k) {
        const ImVec2 a = points[k - 1];
        const ImVec2 b = points[k];
        const float length = std::sqrt(distance_sq(a, b));
        while (position < length) {
            const float t = position / length;
            shapes.emplace_back(CircleShape{{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}, radius, color});
            position += spacing;
        }
        position -= length;
    }
}

void append_dashes(const std::vector<ImVec2>& points, float dash, Stroke stroke, Shapes& shapes) {
    if (!(dash > 0.0f)) {
        // Dashes without length draw nothing and would never end.
        return;
    }
    const float gap = kGoldenRatio * dash;
    std::vector<ImVec2> current;
    bool drawing = false;
    float position = 0.0f;
    for (std::size_t k = 1; k < points.size(); ++k) {
        const ImVec2 a = points[k - 1];
        const ImVec2 b = points[k];
        const float length = std::sqrt(distance_sq(a, b));
        while (position < length) {
            const float t = position / length;
            const ImVec2 p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            if (drawing) {
                current.push_back(p);
                shapes.emplace_back(PathShape{std::exchange(current, {}), stroke});
                position += gap;
            } else {
                current = {p};
                position += dash;
            }
            drawing = !drawing;
        }
        if (drawing) {
            // The dash goes on round the corner.
            current.push_back(b);
        }
        position -= length;
    }
    if (drawing && current.size() >= 2) {
        shapes.emplace_back(PathShape{std::move(current), stroke});
    }
}

// The area between the points and the screen height `y`, as triangles.
void append_fill(std::span<const ImVec2> points, float y, ImU32 color, Shapes& shapes) {
    const std::size_t n = points.size();
    MeshShape mesh;
    mesh.indices.reserve((n - 1) * 2 * 3);
    mesh.vertices.reserve(2 * n + 20);
    auto vertex = [&](float px, float py) { mesh.vertices.push_back(MeshVertex{{px, py}, color}); };
    auto triangle = [&](std::size_t a, std::size_t b, std::size_t c) {
        mesh.indices.insert(mesh.indices.end(), {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                                 static_cast<std::uint32_t>(c)});
    };
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const ImVec2 a = points[k];
        const ImVec2 b = points[k + 1];
        const std::size_t i = mesh.vertices.size();
        vertex(a.x, a.y);
        vertex(a.x, y);
        if (std::min(a.y, b.y) < y && y < std::max(a.y, b.y)) {
            // Where the line crosses the reference height, so both triangles keep to their side.
            const float x = ((a.x - b.x) * y - (a.x * b.y - b.x * a.y)) / (a.y - b.y);
            vertex(x, y);
            triangle(i, i + 1, i + 2);
            triangle(i + 2, i + 3, i + 4);
        } else {
            triangle(i, i + 1, i + 2);
            triangle(i + 1, i + 2, i + 3);
        }
    }
    const ImVec2 last = points[n - 1];
    vertex(last.x, last.y);
    vertex(last.x, y);
    shapes.emplace_back(std::move(mesh));
}

void append_reference_line(ImVec2 from, ImVec2 to, const LineStyle& style, Stroke stroke, bool highlight,
                           Shapes& shapes) {
    draw_styled_line(style, {from, to}, stroke, highlight, shapes);
}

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
    draw_list.PrimReserve(static_cast<int>(mesh.indices.size()), static_cast<int>(mesh.vertices.size()));
    // Read after reserving: the reservation may start a new vertex offset.
    const unsigned base = draw_list._VtxCurrentIdx;
    for (const std::uint32_t index : mesh.indices) {
        draw_list.PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
    }
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    for (const MeshVertex& vertex : mesh.vertices) {
        draw_list.PrimWriteVtx(vertex.pos, uv, vertex.color);
    }
}

} // namespace

ImU32 color_from_linear(float r, float g, float b, float a) {
    return IM_COL32(srgb_byte(r), srgb_byte(g), srgb_byte(b), alpha_byte(a));
}

ImU32 color_from_hsva(float h, float s, float v, float a) {
    h = h - std::floor(h);
    s = std::clamp(s, 0.0f, 1.0f);
    const float h6 = h * 6.0f;
    const float f = h6 - std::floor(h6);
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - f * s);
    const float t = v * (1.0f - (1.0f - f) * s);
    switch (static_cast<int>(std::floor(h6)) % 6) {
    case 0:
        return color_from_linear(v, t, p, a);
    case 1:
        return color_from_linear(q, v, p, a);
    case 2:
        return color_from_linear(p, v, t, a);
    case 3:
        return color_from_linear(p, q, v, a);
    case 4:
        return color_from_linear(t, p, v, a);
    default:
        return color_from_linear(v, p, q, a);
    }
}

ImU32 auto_color(unsigned index) {
    const float hue = static_cast<float>(index) * kGoldenRatio;
    return color_from_hsva(hue - std::floor(hue), 0.85f, 0.5f, 1.0f);
}

namespace {

float luminance(const ImVec4& color) {
    return 0.2126f * color.x + 0.7152f * color.y + 0.0722f * color.z;
}

} // namespace

bool dark_visuals() {
    return luminance(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]) < 0.5f;
}

ImU32 extreme_bg_color() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const bool dark = dark_visuals();
    ImVec4 extreme = style.Colors[ImGuiCol_WindowBg];
    for (const ImGuiCol background :
         {ImGuiCol_PopupBg, ImGuiCol_MenuBarBg, ImGuiCol_TitleBg, ImGuiCol_TitleBgActive}) {
        const ImVec4& candidate = style.Colors[background];
        if (dark ? luminance(candidate) < luminance(extreme) : luminance(candidate) > luminance(extreme)) {
            extreme = candidate;
        }
    }
    extreme.w = 1.0f;
    return ImGui::ColorConvertFloat4ToU32(extreme);
}

Response allocate_exact_size(const char* id, ImVec2 size) {
    Response response;
    if (!(size.x > 0.0f && size.y > 0.0f)) {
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
    response.dragged = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    return response;
}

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

PlotBounds PlotBounds::empty() {
    return PlotBounds{{kInf, kInf}, {-kInf, -kInf}};
}

bool PlotBounds::is_valid() const {
    for (int a = 0; a < 2; ++a) {
        if (!std::isfinite(min[a]) || !std::isfinite(max[a]) || !(max[a] - min[a] > 0.0)) {
            return false;
        }
    }
    return true;
}

void PlotBounds::extend_with(const PlotValue& value) {
    min[0] = std::fmin(min[0], value.x);
    max[0] = std::fmax(max[0], value.x);
    min[1] = std::fmin(min[1], value.y);
    max[1] = std::fmax(max[1], value.y);
}

void PlotBounds::merge(const PlotBounds& other) {
    for (int a = 0; a < 2; ++a) {
        min[a] = std::fmin(min[a], other.min[a]);
        max[a] = std::fmax(max[a], other.max[a]);
    }
}

ImVec2 PlotTransform::to_screen(const PlotValue& value) const {
    const double tx = (value.x - bounds.min[0]) / (bounds.max[0] - bounds.min[0]);
    const double ty = (value.y - bounds.min[1]) / (bounds.max[1] - bounds.min[1]);
    return {static_cast<float>(lerp(frame.min.x, frame.max.x, tx)),
            static_cast<float>(lerp(frame.max.y, frame.min.y, ty))};
}

std::vector<ImVec2> PlotTransform::to_screen(std::span<const PlotValue> values) const {
    std::vector<ImVec2> points;
    points.reserve(values.size());
    for (const PlotValue& value : values) {
        points.push_back(to_screen(value));
    }
    return points;
}

PlotValue PlotTransform::to_value(ImVec2 pos) const {
    const double tx =
        (static_cast<double>(pos.x) - frame.min.x) / (static_cast<double>(frame.max.x) - frame.min.x);
    const double ty =
        (static_cast<double>(pos.y) - frame.max.y) / (static_cast<double>(frame.min.y) - frame.max.y);
    return {lerp(bounds.min[0], bounds.max[0], tx), lerp(bounds.min[1], bounds.max[1], ty)};
}

std::array<double, 2> PlotTransform::pixels_per_value() const {
    return {static_cast<double>(frame.width()) / bounds.width(),
            -static_cast<double>(frame.height()) / bounds.height()};
}

std::array<double, 2> PlotTransform::values_per_pixel() const {
    const auto ppv = pixels_per_value();
    return {1.0 / ppv[0], 1.0 / ppv[1]};
}

double grid_step(double values_per_pixel) {
    // 6 pixels is the closest two grid lines come.
    const double smallest = std::abs(values_per_pixel) * 6.0;
    const double exponent = std::ceil(std::log(smallest) / 2.302585092994046);
    return powi(10.0, saturating_i32(exponent));
}

std::string grid_label(double value) {
    const std::string rounded = fmt::format("{:.5f}", value);
    double parsed = value;
    const auto [end, error] = std::from_chars(rounded.data(), rounded.data() + rounded.size(), parsed);
    if (error != std::errc{} || end != rounded.data() + rounded.size()) {
        parsed = value;
    }
    return ventocore::display_f64(parsed);
}

int hover_decimals(double values_per_pixel) {
    const double decimals = std::ceil(-std::log10(std::abs(values_per_pixel)));
    if (!(decimals > 0.0)) {
        return 0;
    }
    return decimals >= 6.0 ? 6 : static_cast<int>(decimals);
}

void draw_styled_line(const LineStyle& style, std::vector<ImVec2> points, Stroke stroke, bool highlight,
                      Shapes& shapes) {
    if (points.empty()) {
        return;
    }
    if (points.size() == 1) {
        const float radius = stroke.width * 0.5f * (highlight ? kSqrt2 : 1.0f);
        shapes.emplace_back(CircleShape{points.front(), radius, stroke.color});
        return;
    }
    const float width = highlight ? stroke.width * 2.0f : stroke.width;
    std::visit(Overloaded{
                   [&](const line_style::Solid&) {
                       for (const ImVec2 p : points) {
                           shapes.emplace_back(CircleShape{p, 3.0f * width, kMarkerColor});
                       }
                       shapes.emplace_back(PathShape{std::move(points), Stroke{width, stroke.color}});
                   },
                   [&](const line_style::Dotted& dotted) {
                       const float radius = stroke.width * (highlight ? kSqrt2 : 1.0f);
                       append_dots(points, dotted.spacing, radius, stroke.color, shapes);
                   },
                   [&](const line_style::Dashed& dashed) {
                       append_dashes(points, dashed.length, Stroke{width, stroke.color}, shapes);
                   },
               },
               style);
}

void DragLine::append_shapes(const PlotTransform& transform, Shapes& shapes) const {
    std::vector<ImVec2> points = transform.to_screen(values.values);
    if (points.size() >= 2 && fill) {
        // The stroke colour made opaque, then faded to the fill's alpha.
        const ImU32 color = with_alpha(stroke.color, alpha_byte(highlight ? 0.1f : 0.05f));
        const float y = transform.to_screen(PlotValue{0.0, static_cast<double>(*fill)}).y;
        const std::span<const ImVec2> all(points);
        for (std::size_t start = 0; start + 1 < points.size(); start += kMaxMeshPoints - 1) {
            append_fill(all.subspan(start, std::min(kMaxMeshPoints, points.size() - start)), y, color,
                        shapes);
        }
    }
    draw_styled_line(style, std::move(points), stroke, highlight, shapes);
}

void DragLine::prepare_for_range(double start, double end) {
    std::optional<ValueGenerator> generator = std::exchange(values.generator, std::nullopt);
    if (!generator) {
        return;
    }
    const double from = std::fmax(generator->start, start);
    const double to = std::fmin(generator->end, end);
    if (!(from < to)) {
        return;
    }
    std::vector<PlotValue> sampled;
    sampled.reserve(generator->points);
    if (generator->points == 1) {
        // One sample has no increment: it sits at the start of the range.
        sampled.push_back({from, generator->function(from)});
    } else if (generator->points > 1) {
        const double increment = (to - from) / static_cast<double>(generator->points - 1);
        for (std::size_t k = 0; k < generator->points; ++k) {
            const double x = from + static_cast<double>(k) * increment;
            sampled.push_back({x, generator->function(x)});
        }
    }
    values.values = std::move(sampled);
}

PlotBounds DragLine::bounds() const {
    PlotBounds bounds = PlotBounds::empty();
    for (const PlotValue& value : values.values) {
        bounds.extend_with(value);
    }
    return bounds;
}

void HLine::append_shapes(const PlotTransform& transform, Shapes& shapes) const {
    const PlotBounds& b = transform.bounds;
    append_reference_line(transform.to_screen({b.min[0], at_}), transform.to_screen({b.max[0], at_}), style_,
                          stroke_, highlight_, shapes);
}

PlotBounds HLine::bounds() const {
    return PlotBounds{{kInf, at_}, {-kInf, at_}};
}

void VLine::append_shapes(const PlotTransform& transform, Shapes& shapes) const {
    const PlotBounds& b = transform.bounds;
    append_reference_line(transform.to_screen({at_, b.min[1]}), transform.to_screen({at_, b.max[1]}), style_,
                          stroke_, highlight_, shapes);
}

PlotBounds VLine::bounds() const {
    return PlotBounds{{at_, kInf}, {at_, -kInf}};
}

void PlotLine::append_shapes(const PlotTransform& transform, Shapes& shapes) const {
    std::vector<ImVec2> points = transform.to_screen(values_.values);
    const float width = highlight_ ? stroke_.width * 2.0f : stroke_.width;
    if (points.size() == 1) {
        shapes.emplace_back(CircleShape{points.front(), width * 0.5f, stroke_.color});
    } else if (points.size() >= 2) {
        shapes.emplace_back(PathShape{std::move(points), Stroke{width, stroke_.color}});
    }
}

PlotBounds PlotLine::bounds() const {
    PlotBounds bounds = PlotBounds::empty();
    for (const PlotValue& value : values_.values) {
        bounds.extend_with(value);
    }
    return bounds;
}

DragPlot::DragPlot(std::string id_source) : id_source_(std::move(id_source)) {}

DragPlot& DragPlot::x_axis_name(std::string text) {
    axis_names_[0] = std::move(text);
    return *this;
}

DragPlot& DragPlot::y_axis_name(std::string text) {
    axis_names_[1] = std::move(text);
    return *this;
}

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

DragPlot& DragPlot::margin_fraction(std::array<float, 2> fraction) {
    margin_fraction_ = fraction;
    return *this;
}

DragPlot& DragPlot::data_aspect(float aspect) {
    data_aspect_ = aspect;
    return *this;
}

DragPlot& DragPlot::view_aspect(float aspect) {
    view_aspect_ = aspect;
    return *this;
}

DragPlot& DragPlot::zooming(bool on) {
    zooming_ = on;
    return *this;
}

DragPlot& DragPlot::point_dragging(bool on) {
    point_dragging_ = on;
    return *this;
}

DragPlot& DragPlot::min_auto_bounds(PlotBounds bounds) {
    min_auto_bounds_ = bounds;
    return *this;
}

DragPlot& DragPlot::line(DragLine line) {
    if (!line.values.empty()) {
        drag_lines_.push_back(std::move(line));
    }
    return *this;
}

DragPlot& DragPlot::hline(HLine line) {
    line.color(auto_color(next_auto_color_++));
    items_.push_back(std::make_unique<HLine>(std::move(line)));
    return *this;
}

DragPlot& DragPlot::vline(VLine line) {
    line.color(auto_color(next_auto_color_++));
    items_.push_back(std::make_unique<VLine>(std::move(line)));
    return *this;
}

void PreparedDragPlot::ui(const Response& response) && {
    // Taken out so that the items go with this frame.
    const PreparedDragPlot plot = std::move(*this);
    const bool dark = dark_visuals();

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
