// What the plot painter draws: lines, fills, grid, labels, hover and clipping.
#include "drag_plot_support.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ventoscoped::widgets {
namespace {

using namespace plot_test;

// bare_plot's frame puts a value at screen x 100 + 5 * x and y 600 - 5 * y, so the point (40, 60)
// must appear at (300, 300). The painter tests take one path: fill a PreparedDragPlot, hand it to
// paint(), which draws one ImGui frame, then read the shapes back from the fixture in drawing
// order.
TEST(DragPlotPainter, SinglePointIsOneDotWithoutMarkerOrFill) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    DragLine line = line_of({{40.0, 60.0}}, {4.0f, kRed});
    // Asked for on purpose: a single point spans no area, so the fill must still add no shape.
    line.fill = 0.0f;
    plot.drag_lines.push_back(std::move(line));
    paint(imgui, std::move(plot));

    const auto all = imgui.primitives();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].color(), kRed);
    // The dot is as wide as the stroke: 4 pixels, so radius 2.
    EXPECT_NEAR(all[0].radius(), 2.0f, 0.01f);
    EXPECT_NEAR(all[0].center().x, 300.0f, 0.01f);
    EXPECT_NEAR(all[0].center().y, 300.0f, 0.01f);
}

// Highlighting doubles both sizes, the stroke from 1 to 2 pixels and the marker radius from 3 to
// 6. Either way three shapes come out, a marker per point and then the segment; their place at
// indices 0 and 1 is what puts the markers under the line.
TEST(DragPlotPainter, SolidLineHasMarkersUnderItAndThickensWhenHighlighted) {
    struct Case {
        bool highlight;
        float width;
        float marker_radius;
    };
    for (const Case& c : {Case{false, 1.0f, 3.0f}, Case{true, 2.0f, 6.0f}}) {
        // A fixture per case, so that one case's shapes cannot be counted in the next.
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot();
        DragLine line = line_of({{20.0, 20.0}, {80.0, 80.0}});
        line.highlight = c.highlight;
        plot.drag_lines.push_back(std::move(line));
        paint(imgui, std::move(plot));

        const auto all = imgui.primitives();
        ASSERT_EQ(all.size(), 3u) << c.highlight;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(all[k].color(), kMarker);
            EXPECT_NEAR(all[k].radius(), c.marker_radius, 0.01f);
        }
        // Markers follow the order of the points: 100 + 5 * 20 = 200, then 100 + 5 * 80 = 500.
        EXPECT_NEAR(all[0].center().x, 200.0f, 0.01f);
        EXPECT_NEAR(all[1].center().x, 500.0f, 0.01f);
        EXPECT_EQ(all[2].color(), kRed);
        EXPECT_NEAR(stroke_width(all[2]), c.width, 0.001f);
    }
}

// The line climbs from -50 to 50 over x 0..50 and so meets the reference at x 25, which is screen
// x 100 + 5 * 25 = 225. Without a vertex there, the strip from the point below the reference to
// the one above it would cross over itself.
TEST(DragPlotPainter, FillMeshGetsAVertexWhereTheLineCrossesItsReference) {
    ImGuiFixture imgui;
    // y -50..50: the reference y 0 lies at screen y 350.
    PreparedDragPlot plot = bare_plot({{0.0, -50.0}, {100.0, 50.0}});
    DragLine line = line_of({{0.0, -50.0}, {50.0, 50.0}, {100.0, 25.0}});
    line.fill = 0.0f;
    plot.drag_lines.push_back(std::move(line));
    paint(imgui, std::move(plot));

    // The fill has the line's red with alpha 13; that colour is how the mesh is told from the line
    // and its markers.
    const auto fill = imgui.shapes_of(IM_COL32(200, 0, 0, 13));
    ASSERT_EQ(fill.size(), 1u);
    std::vector<std::pair<float, float>> positions;
    for (const ImDrawVert& v : fill[0].vertices) {
        positions.emplace_back(v.pos.x, v.pos.y);
    }
    // Two vertices per point, the point itself and its foot on the reference at y 350, but just
    // one at the crossing, where the two coincide: 3 * 2 + 1 = 7. The comparison is exact and in
    // order, so another vertex order fails here even if it covers the same area.
    const std::vector<std::pair<float, float>> expected{{100, 600}, {100, 350}, {225, 350}, {350, 100},
                                                        {350, 350}, {600, 225}, {600, 350}};
    EXPECT_EQ(positions, expected);

    // The line and its markers lie over the fill.
    const auto all = imgui.primitives();
    EXPECT_EQ(all.front().color(), IM_COL32(200, 0, 0, 13));
    EXPECT_EQ(all[1].color(), kMarker);
}

// The highlight takes the fill's alpha from 13 to 26. The flat line at y 50 stays clear of its
// reference 0, so no crossing is involved.
TEST(DragPlotPainter, HighlightedFillIsTwiceAsStrong) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    DragLine line = line_of({{0.0, 50.0}, {100.0, 50.0}});
    line.fill = 0.0f;
    line.highlight = true;
    plot.drag_lines.push_back(std::move(line));
    paint(imgui, std::move(plot));
    EXPECT_EQ(imgui.shapes_of(IM_COL32(200, 0, 0, 26)).size(), 1u);
}

// The pattern is measured along the whole path of 25 + 15 = 40 pixels and does not start anew at
// the corner, so what is left of a gap or dash on the first segment goes on in the second.
TEST(DragPlotPainter, DottedAndDashedLinesCarryTheirPatternOverVertices) {
    // 5 pixels per value unit: 25 pixels to the right, then 15 pixels down.
    const std::vector<PlotValue> corner{{0.0, 50.0}, {5.0, 50.0}, {5.0, 47.0}};
    {
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot();
        DragLine line = line_of(corner, {2.0f, kRed});
        line.style = line_style::Dotted{10.0f};
        plot.drag_lines.push_back(std::move(line));
        paint(imgui, std::move(plot));

        const auto dots = imgui.shapes_of(kRed);
        std::vector<std::pair<float, float>> centers;
        for (const Primitive& dot : dots) {
            // For dots the stroke width is the radius: 2 gives radius 2, unlike the dot of a
            // one-point line, whose radius is half its stroke.
            EXPECT_NEAR(dot.radius(), 2.0f, 0.01f);
            // Rounded, because the list below is compared exactly and the centres may be off by a
            // tiny fraction.
            centers.emplace_back(std::round(dot.center().x), std::round(dot.center().y));
        }
        // The dots sit 0, 10, 20 and 30 pixels along the path; the last is 5 past the corner, so
        // it lies at y 355. The path's end at 40 gets none.
        EXPECT_EQ(centers,
                  (std::vector<std::pair<float, float>>{{100, 350}, {110, 350}, {120, 350}, {125, 355}}));
    }
    {
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot();
        DragLine line = line_of(corner, {1.0f, kRed});
        line.style = line_style::Dashed{10.0f};
        plot.drag_lines.push_back(std::move(line));
        paint(imgui, std::move(plot));

        // Dashes of 10 with gaps of 6.18: 0-10, 16.18-26.18 round the corner, 32.36-40.
        const auto quads = imgui.shapes_of(kRed);
        // Three dashes make four quads, because the one that meets the corner is cut there:
        // 16.18-25 on the first segment, then 1.18 pixels down the second to y 351.18.
        ASSERT_EQ(quads.size(), 4u);
        EXPECT_NEAR(quads[0].min().x, 100.0f, 0.01f);
        EXPECT_NEAR(quads[0].max().x, 110.0f, 0.01f);
        EXPECT_NEAR(quads[1].min().x, 116.18f, 0.01f);
        EXPECT_NEAR(quads[1].max().x, 125.0f, 0.01f);
        EXPECT_NEAR(quads[2].max().y, 351.18f, 0.01f);
        // The third dash starts 32.36 - 25 = 7.36 pixels below the corner. A full one would run to
        // 42.36, but it stops with the path at 40, which is y 365.
        EXPECT_NEAR(quads[3].min().y, 357.36f, 0.01f);
        EXPECT_NEAR(quads[3].max().y, 365.0f, 0.01f);
    }
    {
        // A pattern without length would never end.
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot();
        DragLine dotted = line_of(corner);
        dotted.style = line_style::Dotted{0.0f};
        DragLine dashed = line_of(corner);
        dashed.style = line_style::Dashed{-1.0f};
        plot.drag_lines.push_back(std::move(dotted));
        plot.drag_lines.push_back(std::move(dashed));
        paint(imgui, std::move(plot));
        // The two lines together leave a single red shape, and reaching this check at all shows
        // that both patterns ended.
        EXPECT_EQ(imgui.shapes_of(kRed).size(), 1u);
    }
}

TEST(DragPlotPainter, GridAtFifthOfAUnitPerPixel) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot({{-50.0, 0.0}, {50.0, 100.0}});
    plot.show_axes = {true, false};
    paint(imgui, std::move(plot));

    // Step 10, lines 50 pixels apart; the zero line counts as a multiple of 100 steps.
    std::vector<std::pair<float, ImU32>> lines;
    for (const Primitive& p : imgui.primitives()) {
        // Text is drawn from the font texture, so skipping textured shapes keeps the label glyphs
        // from being taken for grid lines.
        if (!p.textured) {
            EXPECT_NEAR(p.min().y, 100.0f, 0.01f);
            EXPECT_NEAR(p.max().y, 600.0f, 0.01f);
            lines.emplace_back(std::round(p.center().x), p.color());
        }
    }
    std::vector<std::pair<float, ImU32>> expected;
    std::vector<std::string> expected_labels;
    // Eleven lines, from screen x 100 to 600. A line's strength grows with its spacing: (50 - 6) /
    // 294 x 0.15 x 255 is 5.7, stored as 6. The zero line counts as 100 * 50 = 5000 pixels apart
    // and is capped at the full 0.15, which is 38.
    for (int value = -50; value <= 50; value += 10) {
        expected.emplace_back(350.0f + 5.0f * static_cast<float>(value),
                              IM_COL32(255, 255, 255, value == 0 ? 38 : 6));
        // The label of the line on the right edge starts outside the frame and is clipped away.
        if (value != 50) {
            expected_labels.push_back(std::to_string(value));
        }
    }
    EXPECT_EQ(lines, expected);

    const auto labels = imgui.texts();
    // Labels come in the order of their lines, so in the checks below index 0 is -50 and index 5
    // is 0.
    EXPECT_EQ(texts_of(labels), expected_labels);
    // Along y = 0, the frame's bottom edge: moved up to stay inside.
    EXPECT_EQ(labels[5].text, "0");
    EXPECT_EQ(labels[5].pos.x, 351.0f);
    EXPECT_EQ(labels[5].pos.y, 600.0f - 13.0f - 2.0f);
    EXPECT_EQ(labels[5].color, IM_COL32(255, 255, 255, 102));
    // A label fades with its line: alpha 102 at the strong zero line, 9 at a faint one.
    EXPECT_EQ(labels[0].color, IM_COL32(255, 255, 255, 9));
}

TEST(DragPlotPainter, GridLinesSixPixelsApartAreLeftOut) {
    ImGuiFixture imgui;
    // 1/6 unit per pixel: step 1 at 6 pixels, so only the lines at multiples of 10 steps remain.
    PreparedDragPlot plot = bare_plot();
    // 20 units over 120 pixels make 6 pixels a unit, and the frame has to shrink with the bounds
    // to get there. A spacing of 6 has strength (6 - 6) / 294 = 0, so the ones go missing, while
    // the tens at 60 pixels get 54 / 294 x 0.15 x 255 = 7.
    plot.transform = transform_of({{0.0, 0.0}, {20.0, 100.0}}, {{100.0f, 100.0f}, {220.0f, 600.0f}});
    plot.show_axes = {true, false};
    paint(imgui, std::move(plot));

    std::vector<std::pair<float, ImU32>> lines;
    for (const Primitive& p : imgui.primitives()) {
        if (!p.textured) {
            lines.emplace_back(std::round(p.center().x), p.color());
        }
    }
    // Spacing 600 for the zero line, 60 for the tens: (60 - 6) / 294 x 0.15.
    EXPECT_EQ(lines, (std::vector<std::pair<float, ImU32>>{{100.0f, IM_COL32(255, 255, 255, 38)},
                                                           {160.0f, IM_COL32(255, 255, 255, 7)},
                                                           {220.0f, IM_COL32(255, 255, 255, 7)}}));
}

// With the other axis's zero out of view, the labels keep to the edge nearest to it: 1 pixel in
// from the left or top, 2 pixels in from the right or bottom. There the text's own size comes off
// as well: 600 - 2 - 14 = 584 across, 600 - 2 - 13 = 585 down.
TEST(DragPlotPainter, GridLabelsRunAlongTheNearerEdgeWhenZeroIsOutside) {
    struct Case {
        // The axis whose values are labelled, 0 for x and 1 for y; it is the other axis whose
        // bounds leave zero out.
        int axis;
        PlotBounds bounds;
        // The labelled axis runs over 0..100 in every case, so this label is there to be found in
        // each.
        const char* label;
        float expected; // the label's coordinate across its axis
    };
    const float w50 = 14.0f; // "50" in the 7-pixel default font
    for (const Case& c : {
             Case{1, {{10.0, 0.0}, {110.0, 100.0}}, "50", 101.0f},         // x above zero: left edge
             Case{1, {{-110.0, 0.0}, {-10.0, 100.0}}, "50", 598.0f - w50}, // x below zero: right edge
             Case{0, {{0.0, -110.0}, {100.0, -10.0}}, "50", 101.0f},       // y below zero: top edge
             Case{0, {{0.0, 10.0}, {100.0, 110.0}}, "50", 585.0f},         // y above zero: bottom edge
         }) {
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot(c.bounds);
        plot.show_axes = {c.axis == 0, c.axis == 1};
        paint(imgui, std::move(plot));
        // Without this flag, a plot that drew no such label would skip the check in the loop and
        // pass.
        bool seen = false;
        for (const DrawnText& t : imgui.texts()) {
            if (t.text == c.label) {
                seen = true;
                EXPECT_EQ(c.axis == 0 ? t.pos.y : t.pos.x, c.expected)
                    << c.axis << " " << c.bounds.min[1 - c.axis];
            }
        }
        EXPECT_TRUE(seen);
    }
}

// ruler_x and label are what must be shown for the pointer: the point's own values when it snaps,
// those under the pointer when it does not. At 316 pixels that is (316 - 100) / 5 = 43.2, with one
// decimal at 0.2 units per pixel.
struct HoverCase {
    float offset; // pixels right of the point at (40, 60)
    bool snapped;
    float ruler_x;
    std::string label;
};

// The limit itself is outside: a point 15.9 pixels away is snapped to, one at exactly 16 is not.
TEST(DragPlotPainter, HoverSnapsToPointsWithinSixteenPixels) {
    for (const HoverCase& c : {HoverCase{15.9f, true, 300.0f, "Speed = 40.0\nTemperature = 60.0"},
                               HoverCase{16.0f, false, 316.0f, "Speed = 43.2\nTemperature = 60.0"}}) {
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot();
        plot.axis_names = {"Speed", "Temperature"};
        plot.drag_lines.push_back(line_of({{40.0, 60.0}}));
        paint(imgui, std::move(plot), ImVec2{300.0f + c.offset, 300.0f});

        const auto ruler = imgui.shapes_of(kRulerDark);
        // Snapping adds a dot on the point ahead of the two rulers. The rulers are therefore taken
        // from the end of the list, which fits both counts.
        ASSERT_EQ(ruler.size(), c.snapped ? 3u : 2u) << c.offset;
        if (c.snapped) {
            EXPECT_NEAR(ruler[0].radius(), 3.0f, 0.01f);
            EXPECT_NEAR(ruler[0].center().x, 300.0f, 0.01f);
        }
        const Primitive& vertical = ruler[ruler.size() - 2];
        const Primitive& horizontal = ruler.back();
        EXPECT_NEAR(vertical.center().x, c.ruler_x, 0.01f);
        EXPECT_NEAR(vertical.min().y, 100.0f, 0.01f);
        EXPECT_NEAR(vertical.max().y, 600.0f, 0.01f);
        EXPECT_NEAR(horizontal.center().y, 300.0f, 0.01f);

        const auto texts = imgui.texts();
        // Both value lines form one text, and bare_plot has no grid labels that could add more.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.label);
        EXPECT_EQ(texts[0].color, ImGui::GetColorU32(ImGuiCol_Text));
        // Bottom-left corner at the ruler crossing + (3, -2), two lines of 13 pixels.
        EXPECT_EQ(texts[0].pos.x, std::floor(c.ruler_x + 3.0f));
        EXPECT_EQ(texts[0].pos.y, 300.0f - 2.0f - 26.0f);
    }
}

// The pointer at 305 is 5 pixels from the point at 300, well within reach. When a PlotLine has a
// point on the very same spot as the drag line, the item's name wins; an empty name leaves out the
// title line altogether.
TEST(DragPlotPainter, HoverNamesTheLineAndPrefersBoxedItemsOnATie) {
    struct Case {
        bool boxed;
        std::string line_name;
        std::string label;
    };
    for (const Case& c :
         {Case{false, "", "x = 40.0\ny = 60.0"}, Case{false, "Curve", "Curve\nx = 40.0\ny = 60.0"},
          Case{true, "Curve", "Boxed\nx = 40.0\ny = 60.0"}}) {
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot();
        if (c.boxed) {
            plot.items.push_back(std::make_unique<PlotLine>(PlotLine({{40.0, 60.0}}).name("Boxed")));
        }
        // The second point has no x and so no distance to the pointer. It must neither be picked
        // nor spoil the search for the nearest point.
        DragLine line = line_of({{40.0, 60.0}, {kNaN, 60.0}});
        line.name = c.line_name;
        plot.drag_lines.push_back(std::move(line));
        paint(imgui, std::move(plot), ImVec2{305.0f, 300.0f});

        const auto texts = imgui.texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.label);
    }
}

// Three points give two segments and nothing more, where a drag line would also have a marker for
// each point. The one-point line becomes a dot of radius 4 / 2 = 2, just as a drag line's does.
TEST(DragPlotPainter, PlainLineHasNoMarkers) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    plot.items.push_back(
        std::make_unique<PlotLine>(PlotLine({{0.0, 10.0}, {50.0, 20.0}, {100.0, 15.0}}).color(kRed)));
    plot.items.push_back(std::make_unique<PlotLine>(PlotLine({{50.0, 50.0}}).stroke({4.0f, kGreen})));
    paint(imgui, std::move(plot));

    const auto all = imgui.primitives();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].color(), kRed);
    EXPECT_EQ(all[1].color(), kRed);
    EXPECT_EQ(all[2].color(), kGreen);
    EXPECT_NEAR(all[2].radius(), 2.0f, 0.01f);
}

// With show_y off, one ruler goes and the label loses its second line. The plot has no point to
// snap to, so x is read at the pointer: (300 - 100) / 5 = 40.
TEST(DragPlotPainter, ShowsOnlyTheAxesAskedFor) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    plot.show_y = false;
    paint(imgui, std::move(plot), ImVec2{300.0f, 300.0f});
    EXPECT_EQ(imgui.shapes_of(kRulerDark).size(), 1u);
    ASSERT_EQ(imgui.texts().size(), 1u);
    EXPECT_EQ(imgui.texts()[0].text, "x = 40.0");
}

// Grid and rulers turn black and stronger than on dark: the zero line has alpha 153 in place of
// 38, the rulers 180 in place of 100.
TEST(DragPlotPainter, LightVisualsDrawDarkGridAndRulers) {
    ImGuiFixture imgui;
    // Changes the style of the current ImGui context, so it has to stand after the fixture and
    // before the painting.
    ImGui::StyleColorsLight();
    PreparedDragPlot plot = bare_plot({{-50.0, 0.0}, {50.0, 100.0}});
    plot.show_axes = {true, false};
    paint(imgui, std::move(plot), ImVec2{200.0f, 200.0f});

    EXPECT_EQ(imgui.shapes_of(IM_COL32(0, 0, 0, 153)).size(), 1u); // the zero line, 4 x 0.15
    EXPECT_EQ(imgui.shapes_of(IM_COL32(0, 0, 0, 180)).size(), 2u); // the rulers
}

// The extreme background follows the style's window background: dark or light, and opaque whatever alpha
// the style gives its backgrounds.
TEST(ExtremeBackground, IsTheStylesDarkestOrLightestBackgroundMadeOpaque) {
    struct Case {
        const char* name;
        void (*style)(ImGuiStyle*);
        // Applied after style, so that a case can change a single colour of a stock style.
        void (*edit)(ImGuiStyle&);
        ImU32 expected;
    };
    // Expected channels are the style's fractions times 255: the translucent window's red 0.02
    // gives 5, and its alpha 0.3 gives way to 255. In the last case just the window is white and
    // the other colours stay dark, which shows that the window picks the direction.
    const std::vector<Case> cases{
        {"dark: its title bar", ImGui::StyleColorsDark, [](ImGuiStyle&) {}, IM_COL32(10, 10, 10, 255)},
        {"light: its popups", ImGui::StyleColorsLight, [](ImGuiStyle&) {}, IM_COL32(255, 255, 255, 255)},
        {"classic: its window", ImGui::StyleColorsClassic, [](ImGuiStyle&) {}, IM_COL32(0, 0, 0, 255)},
        {"dark with a darker, translucent window", ImGui::StyleColorsDark,
         [](ImGuiStyle& s) { s.Colors[ImGuiCol_WindowBg] = ImVec4(0.02f, 0.0f, 0.0f, 0.3f); },
         IM_COL32(5, 0, 0, 255)},
        {"dark edited to a white window turns light", ImGui::StyleColorsDark,
         [](ImGuiStyle& s) { s.Colors[ImGuiCol_WindowBg] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f); },
         IM_COL32(255, 255, 255, 255)},
    };
    ImGuiFixture imgui;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the stock colours afresh, so the previous case's edit cannot reach this one; that
        // is what lets one fixture serve all cases.
        c.style(&ImGui::GetStyle());
        c.edit(ImGui::GetStyle());
        EXPECT_EQ(extreme_bg_color(), c.expected);
    }
}

// The drag line is added before both reference lines. Finding the horizontal one earlier in the
// drawing order thus shows that the kind of item decides, not the order of adding.
TEST(DragPlotPainter, ReferenceLinesComeFirstAndEverythingIsClippedToTheFrame) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    plot.show_axes = {true, true};
    // x -50 and 150 lie at screen x -150 and 850, beyond the frame on both sides. The markers are
    // still drawn out there, and the clip rectangle is what hides them.
    plot.drag_lines.push_back(line_of({{-50.0, 50.0}, {150.0, 50.0}}));
    plot.items.push_back(std::make_unique<HLine>(HLine(20.0).color(IM_COL32(0, 200, 0, 255))));
    plot.items.push_back(std::make_unique<VLine>(VLine(30.0).color(IM_COL32(0, 0, 200, 255))));
    // 10 pixels from the bottom right corner, so the hover label runs past the right edge and its
    // clipping is checked too.
    paint(imgui, std::move(plot), ImVec2{590.0f, 590.0f});

    // Items first, drag lines after them: the curve's left marker (off the frame at x -150) comes last.
    const auto all = imgui.primitives();
    std::optional<std::size_t> hline_at;
    std::optional<std::size_t> curve_marker_at;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const ImVec4 clip = all[k].clip_rect;
        EXPECT_EQ(clip.x, 100.0f);
        EXPECT_EQ(clip.y, 100.0f);
        EXPECT_EQ(clip.z, 600.0f);
        EXPECT_EQ(clip.w, 600.0f);
        if (all[k].color() == IM_COL32(0, 200, 0, 255)) {
            hline_at = k;
            EXPECT_NEAR(all[k].min().x, 100.0f, 0.01f);
            EXPECT_NEAR(all[k].max().x, 600.0f, 0.01f);
        }
        if (all[k].color() == kMarker && std::abs(all[k].center().x + 150.0f) < 0.01f) {
            curve_marker_at = k;
        }
    }
    // Both shapes must have been found, since an empty optional has no index to compare.
    ASSERT_TRUE(hline_at && curve_marker_at);
    EXPECT_LT(*hline_at, *curve_marker_at);
}

// Even at three vertices each, 40000 markers need 120000, more than the 65536 that a 16-bit index
// can tell apart. So the test counts the shapes by colour and looks for triangles that reach
// across unrelated points.
TEST(DragPlotPainter, ThousandsOfPointsStayWhole) {
    ImGuiFixture imgui;
    constexpr std::size_t n = 40000;
    std::vector<PlotValue> values;
    for (std::size_t k = 0; k < n; ++k) {
        values.push_back(
            {100.0 * static_cast<double>(k) / n, 50.0 + 10.0 * std::sin(static_cast<double>(k))});
    }
    // A gap in the data: this point's marker and the segments on either side still count towards
    // the totals below.
    values[7] = {kNaN, kNaN};
    PreparedDragPlot plot = bare_plot();
    DragLine line = line_of(std::move(values));
    // The curve stays within 40..60 and never crosses a reference at 10, so the fill needs no more
    // than two vertices per point.
    line.fill = 10.0f;
    plot.drag_lines.push_back(std::move(line));
    paint(imgui, std::move(plot), ImVec2{300.0f, 300.0f});

    // Every index stays in range (primitives() checks) and no shape picks up another's vertices.
    std::size_t markers = 0;
    std::size_t segments = 0;
    std::size_t fill_vertices = 0;
    for (const Primitive& p : imgui.primitives()) {
        for (const ImDrawVert& v : p.vertices) {
            // A shape has one colour throughout, so a vertex of another colour means that an index
            // points into some other shape.
            ASSERT_EQ(v.col, p.color());
        }
        if (p.color() == kMarker) {
            ++markers;
        } else if (p.color() == kRed) {
            ++segments;
        } else if (p.color() == IM_COL32(200, 0, 0, 13)) {
            // Summed over the shapes, so that the total holds however many meshes the fill is
            // split into.
            fill_vertices += p.vertices.size();
        }
    }
    // Points lie 0.0125 pixels apart: a triangle that spans more than a marker joins far-off vertices.
    for (const auto& triangle : imgui.triangles()) {
        const auto [lo, hi] = std::minmax({triangle[0].pos.x, triangle[1].pos.x, triangle[2].pos.x});
        // The rulers span the whole frame and NaN positions have no width to compare, so neither
        // is measured. A marker is 6 pixels across, hence a limit of 7.
        if (triangle[0].col != kRulerDark && std::isfinite(lo) && std::isfinite(hi)) {
            ASSERT_LE(hi - lo, 7.0f);
        }
    }
    EXPECT_EQ(markers, n);
    EXPECT_EQ(segments, n - 1);
    EXPECT_GE(fill_vertices, 2 * n);
}

} // namespace
} // namespace ventoscoped::widgets
