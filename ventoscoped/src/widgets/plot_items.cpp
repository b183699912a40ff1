// The plot's colours and the shapes of its items: line styles, fills, drag lines and reference lines.
#include "ventocore/overloaded.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ventoscoped::widgets {

namespace {

using ventocore::Overloaded;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr ImU32 kMarkerColor = IM_COL32(0, 0, 139, 255);
constexpr float kSqrt2 = 1.4142135f;
constexpr float kGoldenRatio = 0.618034f;

// ImGui indexes vertices with 16 bits per reservation, so long fills are handed over in pieces.
constexpr std::size_t kMaxMeshPoints = 16384;

// Encodes a linear channel with the sRGB curve: 0.5 becomes 188, not 128. The negated comparison
// sends NaN to 0 along with negative input, so the cast at the end gets a value in range.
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

// Alpha is a plain share without the curve, so 0.5 becomes 128.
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

float luminance(const ImVec4& color) {
    return 0.2126f * color.x + 0.7152f * color.y + 0.0722f * color.z;
}

// Walks along the polyline: `mark(point)` is called at each marked place and gives the distance to the
// next one; `corner(point)` is called at the end of every segment.
template <class Mark, class Corner>
void walk_line(const std::vector<ImVec2>& points, Mark mark, Corner corner) {
    // The distance from the start of the current segment to the next mark. It is carried over
    // corners: with marks 10 apart on segments of 25 and 12, marks fall at 0, 10 and 20, position
    // reaches 30, and the next segment starts with 5.
    float position = 0.0f;
    for (std::size_t k = 1; k < points.size(); ++k) {
        const ImVec2 a = points[k - 1];
        const ImVec2 b = points[k];
        const float length = std::sqrt(distance_sq(a, b));
        // A segment of zero length skips the loop, so nothing is divided by zero. The distance
        // that mark returns has to be positive, or the loop would not end; both callers check
        // theirs first.
        while (position < length) {
            const float t = position / length;
            position += mark(ImVec2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
        corner(b);
        position -= length;
    }
}

void append_dots(const std::vector<ImVec2>& points, float spacing, float radius, ImU32 color,
                 Shapes& shapes) {
    if (!(spacing > 0.0f)) {
        // Dots without spacing would never end: the first one stands for them all.
        shapes.emplace_back(CircleShape{points.front(), radius, color});
        return;
    }
    walk_line(
        points,
        [&](ImVec2 p) {
            shapes.emplace_back(CircleShape{p, radius, color});
            return spacing;
        },
        [](ImVec2) {});
}

void append_dashes(const std::vector<ImVec2>& points, float dash, Stroke stroke, Shapes& shapes) {
    if (!(dash > 0.0f)) {
        // Dashes without length draw nothing and would never end.
        return;
    }
    // A dash of 10 is followed by a gap of 6.18, so the second dash starts at 16.18.
    const float gap = kGoldenRatio * dash;
    std::vector<ImVec2> current;
    bool drawing = false;
    const auto mark = [&](ImVec2 p) {
        // Marks alternate between the start and the end of a dash, and the one at distance 0
        // starts the first.
        drawing = !drawing;
        if (drawing) {
            current = {p};
            return dash;
        }
        current.push_back(p);
        shapes.emplace_back(PathShape{std::exchange(current, {}), stroke});
        return gap;
    };
    const auto corner = [&](ImVec2 p) {
        if (drawing) {
            // The dash goes on round the corner.
            current.push_back(p);
        }
    };
    walk_line(points, mark, corner);
    // The line ended within a dash, so the started part is drawn; a single point would make no
    // path.
    if (drawing && current.size() >= 2) {
        shapes.emplace_back(PathShape{std::move(current), stroke});
    }
}

// The area between the points and the screen height `y`, as triangles.
void append_fill(std::span<const ImVec2> points, float y, ImU32 color, Shapes& shapes) {
    // Needs at least two points, which the loop in DragLine::append_shapes ensures; for an empty
    // span n - 1 would wrap around.
    const std::size_t n = points.size();
    MeshShape mesh;
    mesh.indices.reserve((n - 1) * 2 * 3);
    mesh.vertices.reserve(2 * n + 20);
    auto vertex = [&](float px, float py) { mesh.vertices.push_back(MeshVertex{{px, py}, color}); };
    auto triangle = [&](std::size_t a, std::size_t b, std::size_t c) {
        mesh.indices.insert(mesh.indices.end(), {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                                 static_cast<std::uint32_t>(c)});
    };
    // A segment adds the two vertices of its left end, the point and its foot at y. Its triangles
    // also index the right end's pair, which the next segment adds, or the code after the loop for
    // the last one.
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const ImVec2 a = points[k];
        const ImVec2 b = points[k + 1];
        const std::size_t i = mesh.vertices.size();
        vertex(a.x, a.y);
        vertex(a.x, y);
        if (std::min(a.y, b.y) < y && y < std::max(a.y, b.y)) {
            // Where the line crosses the reference height, so both triangles keep to their side.
            const float x = ((a.x - b.x) * y - (a.x * b.y - b.x * a.y)) / (a.y - b.y);
            // The crossing becomes vertex i + 2 and pushes the right end's pair to i + 3 and i +
            // 4. From (0, 0) to (10, 20) with y = 5, x is -50 / -20 = 2.5.
            vertex(x, y);
            triangle(i, i + 1, i + 2);
            triangle(i + 2, i + 3, i + 4);
        } else {
            triangle(i, i + 1, i + 2);
            triangle(i + 1, i + 2, i + 3);
        }
    }
    const ImVec2 last = points[n - 1];
    // Closes the mesh: the last segment's triangles already refer to these two vertices.
    vertex(last.x, last.y);
    vertex(last.x, y);
    shapes.emplace_back(std::move(mesh));
}

void append_reference_line(ImVec2 from, ImVec2 to, const LineStyle& style, Stroke stroke, bool highlight,
                           Shapes& shapes) {
    // Sharing the path of the data lines means that a solid reference line gets a marker at both
    // ends as well.
    draw_styled_line(style, {from, to}, stroke, highlight, shapes);
}

// Without values the result stays inverted, so merging it changes nothing.
PlotBounds bounds_of(std::span<const PlotValue> values) {
    PlotBounds bounds = PlotBounds::empty();
    for (const PlotValue& value : values) {
        bounds.extend_with(value);
    }
    return bounds;
}

} // namespace

ImU32 color_from_linear(float r, float g, float b, float a) {
    return IM_COL32(srgb_byte(r), srgb_byte(g), srgb_byte(b), alpha_byte(a));
}

ImU32 color_from_hsva(float h, float s, float v, float a) {
    // Hue is cyclic, so 1.25 counts as 0.25: h6 is 1.5, sector 1 with f 0.5, and full saturation
    // and value give linear (0.5, 1, 0).
    h = h - std::floor(h);
    s = std::clamp(s, 0.0f, 1.0f);
    const float h6 = h * 6.0f;
    const float f = h6 - std::floor(h6);
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - f * s);
    const float t = v * (1.0f - (1.0f - f) * s);
    // A tiny negative hue can round to exactly 1 in the wrap above, which makes h6 equal to 6; the
    // remainder brings that back to sector 0.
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
    // Stepping by the golden ratio keeps the hues of neighbouring indices far apart: 0, 0.618,
    // 0.236, 0.854 for the first four.
    const float hue = static_cast<float>(index) * kGoldenRatio;
    return color_from_hsva(hue - std::floor(hue), 0.85f, 0.5f, 1.0f);
}

bool dark_visuals() {
    return luminance(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]) < 0.5f;
}

// Picks the darkest of five style backgrounds in a dark style and the lightest in a light one,
// starting from the window background. Ties keep the earlier candidate.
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
    // Made opaque so that a caller can set its own alpha, as the legend does by multiplying.
    extreme.w = 1.0f;
    return ImGui::ColorConvertFloat4ToU32(extreme);
}

// Takes the points by value so that the solid style can move them into its path. Highlighting
// doubles the width of a line, but enlarges a dot's radius by the root of two, which doubles its
// area.
void draw_styled_line(const LineStyle& style, std::vector<ImVec2> points, Stroke stroke, bool highlight,
                      Shapes& shapes) {
    if (points.empty()) {
        return;
    }
    // One point makes no segment, so a dot as wide as the stroke stands for the line: a width of 2
    // gives radius 1, or 1.41 when highlighted.
    if (points.size() == 1) {
        const float radius = stroke.width * 0.5f * (highlight ? kSqrt2 : 1.0f);
        shapes.emplace_back(CircleShape{points.front(), radius, stroke.color});
        return;
    }
    const float width = highlight ? stroke.width * 2.0f : stroke.width;
    std::visit(Overloaded{
                   [&](const line_style::Solid&) {
                       // The markers have to come before the path, because the path takes the
                       // points away. Their radius follows the highlighted width: 4.5 for a stroke
                       // of 1.5, and 9 with highlight.
                       for (const ImVec2 p : points) {
                           shapes.emplace_back(CircleShape{p, 3.0f * width, kMarkerColor});
                       }
                       shapes.emplace_back(PathShape{std::move(points), Stroke{width, stroke.color}});
                   },
                   [&](const line_style::Dotted& dotted) {
                       // The stroke width serves as the radius here, so a dot is twice as wide as
                       // a solid line of the same stroke.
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
        // The height does not depend on x, so 0.0 is a mere placeholder.
        const float y = transform.to_screen(PlotValue{0.0, static_cast<double>(*fill)}).y;
        const std::span<const ImVec2> all(points);
        // Neighbouring pieces share one point, or the segment between them would stay unfilled:
        // 40000 points start pieces at 0, 16383 and 32766. A full piece has 16383 segments with at
        // most three vertices each plus the closing two, 49151 in all, which fits 16-bit indices.
        for (std::size_t start = 0; start + 1 < points.size(); start += kMaxMeshPoints - 1) {
            append_fill(all.subspan(start, std::min(kMaxMeshPoints, points.size() - start)), y, color,
                        shapes);
        }
    }
    draw_styled_line(style, std::move(points), stroke, highlight, shapes);
}

void DragLine::prepare_for_range(double start, double end) {
    // The generator is taken out, so the line is sampled at most once and a later call with
    // another range leaves the values alone.
    std::optional<ValueGenerator> generator = std::exchange(values.generator, std::nullopt);
    if (!generator) {
        return;
    }
    // Sampling covers the overlap of the generator's own range and the requested one; if they do
    // not overlap, the existing values stay.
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
        // Both ends are sampled, so 5 points over 0 to 2 are 0.5 apart.
        const double increment = (to - from) / static_cast<double>(generator->points - 1);
        for (std::size_t k = 0; k < generator->points; ++k) {
            // Computed from the index, not by repeated adding, so rounding errors do not pile up
            // along the range.
            const double x = from + static_cast<double>(k) * increment;
            sampled.push_back({x, generator->function(x)});
        }
    }
    values.values = std::move(sampled);
}

PlotBounds DragLine::bounds() const {
    return bounds_of(values.values);
}

void HLine::append_shapes(const PlotTransform& transform, Shapes& shapes) const {
    // The ends come from the transform's bounds, so the line spans the whole frame at any zoom.
    const PlotBounds& b = transform.bounds;
    append_reference_line(transform.to_screen({b.min[0], at_}), transform.to_screen({b.max[0], at_}), style_,
                          stroke_, highlight_, shapes);
}

PlotBounds HLine::bounds() const {
    // The x range is inverted infinity, so merging these bounds widens y to include the line and
    // leaves x to the other items.
    return PlotBounds{{kInf, at_}, {-kInf, at_}};
}

void VLine::append_shapes(const PlotTransform& transform, Shapes& shapes) const {
    const PlotBounds& b = transform.bounds;
    append_reference_line(transform.to_screen({at_, b.min[1]}), transform.to_screen({at_, b.max[1]}), style_,
                          stroke_, highlight_, shapes);
}

PlotBounds VLine::bounds() const {
    // The mirror case of HLine: x takes in the line and y stays neutral.
    return PlotBounds{{at_, kInf}, {at_, -kInf}};
}

void PlotLine::append_shapes(const PlotTransform& transform, Shapes& shapes) const {
    std::vector<ImVec2> points = transform.to_screen(values_.values);
    // Unlike a solid DragLine, this line gets no point markers; without points it adds no shape.
    const float width = highlight_ ? stroke_.width * 2.0f : stroke_.width;
    if (points.size() == 1) {
        shapes.emplace_back(CircleShape{points.front(), width * 0.5f, stroke_.color});
    } else if (points.size() >= 2) {
        shapes.emplace_back(PathShape{std::move(points), Stroke{width, stroke_.color}});
    }
}

PlotBounds PlotLine::bounds() const {
    return bounds_of(values_.values);
}

} // namespace ventoscoped::widgets
