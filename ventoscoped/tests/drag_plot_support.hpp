// What the plot tests share: a 500 x 500 frame over 0..100, small builders and a painting step.
#pragma once

#include "imgui_fixture.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ventoscoped::widgets::plot_test {

using testing::DrawnText;
using testing::ImGuiFixture;
using testing::Primitive;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
// Unequal to everything, itself included: the tests feed it in but cannot compare a result with
// it.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The default stroke of line_of. Fills appear as the same red with a lower alpha, so exact colours
// tell the two apart.
inline constexpr ImU32 kRed = IM_COL32(200, 0, 0, 255);
inline constexpr ImU32 kGreen = IM_COL32(0, 200, 0, 255);
inline constexpr ImU32 kMarker = IM_COL32(0, 0, 139, 255);
inline constexpr ImU32 kRulerDark = IM_COL32(255, 255, 255, 100);

// 500 x 500 pixels showing 0..100 on both axes: 0.2 value units per pixel.
inline const ScreenRect kFrame{{100.0f, 100.0f}, {600.0f, 600.0f}};
// Within kFrame a value lands at screen x 100 + 5 * x and y 600 - 5 * y.
inline const PlotBounds kBounds{{0.0, 0.0}, {100.0, 100.0}};

inline PlotTransform transform_of(PlotBounds bounds, ScreenRect frame = kFrame) {
    return PlotTransform{bounds, frame};
}

inline DragLine line_of(std::vector<PlotValue> values, Stroke stroke = {1.0f, kRed}) {
    DragLine line;
    line.values.values = std::move(values);
    line.stroke = stroke;
    return line;
}

// The grid is off so that tests can count shapes without its lines and labels; rulers still appear
// once paint gets a hover position.
inline PreparedDragPlot bare_plot(PlotBounds bounds = kBounds) {
    PreparedDragPlot plot;
    plot.transform = transform_of(bounds);
    plot.show_axes = {false, false};
    return plot;
}

// The plot comes by value because ui() is called on an rvalue; one that holds items, which are
// unique_ptrs, has to be moved in. The lambda refers to locals, so it must run before frame
// returns.
inline void paint(ImGuiFixture& imgui, PreparedDragPlot plot, std::optional<ImVec2> hover = std::nullopt) {
    Response response;
    response.hover_pos = hover;
    response.hovered = hover.has_value();
    imgui.frame([&] { std::move(plot).ui(response); });
}

// The width of a line segment's quad.
inline float stroke_width(const Primitive& quad) {
    const ImVec2 a = quad.vertices[0].pos;
    // Corners 0 and 3 lie at the same end of the segment, which holds as long as the corners are
    // emitted in order round the quad.
    const ImVec2 b = quad.vertices[3].pos;
    return std::hypot(a.x - b.x, a.y - b.y);
}

inline std::vector<std::string> texts_of(const std::vector<DrawnText>& texts) {
    std::vector<std::string> out;
    for (const DrawnText& t : texts) {
        out.push_back(t.text);
    }
    return out;
}

} // namespace ventoscoped::widgets::plot_test
