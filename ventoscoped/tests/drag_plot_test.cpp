#include "imgui_fixture.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ventoscoped::widgets {
namespace {

using testing::DrawnText;
using testing::ImGuiFixture;
using testing::Primitive;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr ImU32 kRed = IM_COL32(200, 0, 0, 255);
constexpr ImU32 kGreen = IM_COL32(0, 200, 0, 255);
constexpr ImU32 kMarker = IM_COL32(0, 0, 139, 255);
constexpr ImU32 kRulerDark = IM_COL32(255, 255, 255, 100);

// 500 x 500 pixels showing 0..100 on both axes: 0.2 value units per pixel.
const ScreenRect kFrame{{100.0f, 100.0f}, {600.0f, 600.0f}};
const PlotBounds kBounds{{0.0, 0.0}, {100.0, 100.0}};

PlotTransform transform_of(PlotBounds bounds, ScreenRect frame = kFrame) {
    return PlotTransform{bounds, frame};
}

DragLine line_of(std::vector<PlotValue> values, Stroke stroke = {1.0f, kRed}) {
    DragLine line;
    line.values.values = std::move(values);
    line.stroke = stroke;
    return line;
}

PreparedDragPlot bare_plot(PlotBounds bounds = kBounds) {
    PreparedDragPlot plot;
    plot.transform = transform_of(bounds);
    plot.show_axes = {false, false};
    return plot;
}

void paint(ImGuiFixture& imgui, PreparedDragPlot plot, std::optional<ImVec2> hover = std::nullopt) {
    Response response;
    response.hover_pos = hover;
    response.hovered = hover.has_value();
    imgui.frame([&] { std::move(plot).ui(response); });
}

// The width of a line segment's quad.
float stroke_width(const Primitive& quad) {
    const ImVec2 a = quad.vertices[0].pos;
    const ImVec2 b = quad.vertices[3].pos;
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::vector<std::string> texts_of(const std::vector<DrawnText>& texts) {
    std::vector<std::string> out;
    for (const DrawnText& t : texts) {
        out.push_back(t.text);
    }
    return out;
}

TEST(PlotTransform, MapsValuesToTheFrameAndBack) {
    // x -10..30 over 400 pixels, y 0..100 over 200 pixels, y upwards.
    const PlotTransform t = transform_of({{-10.0, 0.0}, {30.0, 100.0}}, {{100.0f, 50.0f}, {500.0f, 250.0f}});
    struct Case {
        PlotValue value;
        ImVec2 screen;
    };
    for (const Case& c : {Case{{-10.0, 0.0}, {100.0f, 250.0f}}, Case{{30.0, 100.0}, {500.0f, 50.0f}},
                          Case{{10.0, 50.0}, {300.0f, 150.0f}}, Case{{-20.0, 150.0}, {0.0f, -50.0f}}}) {
        const ImVec2 s = t.to_screen(c.value);
        EXPECT_FLOAT_EQ(s.x, c.screen.x) << c.value.x;
        EXPECT_FLOAT_EQ(s.y, c.screen.y) << c.value.y;
        const PlotValue back = t.to_value(c.screen);
        EXPECT_DOUBLE_EQ(back.x, c.value.x);
        EXPECT_DOUBLE_EQ(back.y, c.value.y);
    }
    EXPECT_EQ(t.pixels_per_value(), (std::array<double, 2>{10.0, -2.0}));
    EXPECT_EQ(t.values_per_pixel(), (std::array<double, 2>{0.1, -0.5}));
    EXPECT_EQ(t.to_screen(std::vector<PlotValue>{{-10.0, 0.0}, {30.0, 100.0}}).size(), 2u);
}

TEST(PlotBounds, ValidityAndMergingIgnoreNaN) {
    EXPECT_FALSE(PlotBounds::empty().is_valid());
    struct Case {
        PlotBounds bounds;
        bool valid;
    };
    for (const Case& c :
         {Case{{{0, 0}, {1, 1}}, true}, Case{{{0, 0}, {0, 1}}, false}, Case{{{0, 0}, {1, -1}}, false},
          Case{{{0, -kInf}, {1, 1}}, false}, Case{{{kNaN, 0}, {1, 1}}, false}}) {
        EXPECT_EQ(c.bounds.is_valid(), c.valid) << c.bounds.min[0] << " " << c.bounds.max[1];
    }

    PlotBounds merged = PlotBounds::empty();
    merged.merge(HLine(100.0).bounds());
    merged.merge(VLine(-5.0).bounds());
    EXPECT_EQ(merged, (PlotBounds{{-5.0, 100.0}, {-5.0, 100.0}}));
    merged.merge(PlotBounds{{kNaN, 20.0}, {kNaN, 300.0}});
    EXPECT_EQ(merged, (PlotBounds{{-5.0, 20.0}, {-5.0, 300.0}}));

    const DragLine line = line_of({{kNaN, 50.0}, {10.0, kNaN}, {40.0, 60.0}});
    EXPECT_EQ(line.bounds(), (PlotBounds{{10.0, 50.0}, {40.0, 60.0}}));
    EXPECT_EQ(DragLine{}.bounds(), PlotBounds::empty());
    EXPECT_EQ(PlotLine({{kNaN, 1.0}, {2.0, 3.0}}).bounds(), (PlotBounds{{2.0, 1.0}, {2.0, 3.0}}));
}

TEST(DragPlot, BuilderDropsEmptyLinesAndColoursReferenceLines) {
    DragPlot plot("change fan settings");
    EXPECT_EQ(plot.axis_names(), (std::array<std::string, 2>{"x", "y"}));
    plot.line(DragLine{}).hline(HLine(100.0)).vline(VLine(100.0)).y_axis_name("Temperature").width(320.0f);
    plot.line(line_of({{1.0, 2.0}}));

    EXPECT_EQ(plot.drag_lines().size(), 1u);
    ASSERT_EQ(plot.items().size(), 2u);
    EXPECT_EQ(plot.items()[0]->color(), rgb(188, 77, 77));
    EXPECT_EQ(plot.items()[1]->color(), rgb(77, 123, 188));
    EXPECT_EQ(plot.axis_names(), (std::array<std::string, 2>{"x", "Temperature"}));
    EXPECT_EQ(plot.width(), 320.0f);
    EXPECT_EQ(plot.min_size()[0], 320.0f);

    // A generator alone makes a line worth keeping.
    DragLine generated;
    generated.values.generator = ValueGenerator{[](double x) { return x; }, 0.0, 1.0, 2};
    plot.line(std::move(generated));
    EXPECT_EQ(plot.drag_lines().size(), 2u);
}

TEST(DragPlot, AutoColoursAreHsvInLinearLight) {
    EXPECT_EQ(auto_color(0), rgb(188, 77, 77));
    EXPECT_EQ(auto_color(1), rgb(77, 123, 188));
    EXPECT_EQ(color_from_linear(0.5f, 0.0f, 1.0f, 0.15f), IM_COL32(188, 0, 255, 38));
}

TEST(PlotGeometry, GridStepLabelsAndHoverDecimals) {
    struct Step {
        double values_per_pixel;
        double step;
    };
    for (const Step& c : {Step{0.2, 10.0}, Step{-0.2, 10.0}, Step{1.0 / 6.0, 1.0}, Step{1.0, 10.0},
                          Step{0.01, 0.1}, Step{0.0001, 0.001}, Step{16.7, 1000.0}, Step{0.0, 0.0}}) {
        EXPECT_DOUBLE_EQ(grid_step(c.values_per_pixel), c.step) << c.values_per_pixel;
    }

    struct Label {
        double value;
        const char* text;
    };
    for (const Label& c :
         {Label{10.0, "10"}, Label{-5.0, "-5"}, Label{0.30000000000000004, "0.3"}, Label{1.234567, "1.23457"},
          Label{0.000001, "0"}, Label{1e21, "1000000000000000000000"}}) {
        EXPECT_EQ(grid_label(c.value), c.text) << c.value;
    }

    struct Decimals {
        double values_per_pixel;
        int decimals;
    };
    for (const Decimals& c : {Decimals{0.5, 1}, Decimals{-0.5, 1}, Decimals{0.02, 2}, Decimals{0.0000001, 6},
                              Decimals{2.0, 0}, Decimals{50.0, 0}, Decimals{kNaN, 0}, Decimals{0.0, 6}}) {
        EXPECT_EQ(hover_decimals(c.values_per_pixel), c.decimals) << c.values_per_pixel;
    }
}

TEST(DragLine, GeneratorIsSampledOnceWithinTheRange) {
    struct Case {
        double start, end;
        std::size_t points;
        double range_start, range_end;
        std::vector<PlotValue> expected;
    };
    const std::vector<PlotValue> old{{7.0, 7.0}};
    for (const Case& c : {
             Case{0.0, 10.0, 3, 5.0, 20.0, {{5.0, 10.0}, {7.5, 15.0}, {10.0, 20.0}}},
             Case{0.0, 10.0, 2, kNaN, 4.0, {{0.0, 0.0}, {4.0, 8.0}}},
             Case{0.0, 10.0, 1, 2.0, 20.0, {{2.0, 4.0}}}, Case{0.0, 10.0, 0, 2.0, 20.0, {}},
             Case{0.0, 10.0, 5, 20.0, 30.0, old}, // no overlap: values as they were
         }) {
        DragLine line = line_of(old);
        line.values.generator = ValueGenerator{[](double x) { return 2.0 * x; }, c.start, c.end, c.points};
        line.prepare_for_range(c.range_start, c.range_end);
        EXPECT_EQ(line.values.values, c.expected) << c.points << " points";
        EXPECT_FALSE(line.values.generator.has_value());

        line.values.values = old;
        line.prepare_for_range(c.range_start, c.range_end);
        EXPECT_EQ(line.values.values, old);
    }
}

TEST(DragPlotPainter, SinglePointIsOneDotWithoutMarkerOrFill) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    DragLine line = line_of({{40.0, 60.0}}, {4.0f, kRed});
    line.fill = 0.0f;
    plot.drag_lines.push_back(std::move(line));
    paint(imgui, std::move(plot));

    const auto all = imgui.primitives();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].color(), kRed);
    EXPECT_NEAR(all[0].radius(), 2.0f, 0.01f);
    EXPECT_NEAR(all[0].center().x, 300.0f, 0.01f);
    EXPECT_NEAR(all[0].center().y, 300.0f, 0.01f);
}

TEST(DragPlotPainter, SolidLineHasMarkersUnderItAndThickensWhenHighlighted) {
    struct Case {
        bool highlight;
        float width;
        float marker_radius;
    };
    for (const Case& c : {Case{false, 1.0f, 3.0f}, Case{true, 2.0f, 6.0f}}) {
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
        EXPECT_NEAR(all[0].center().x, 200.0f, 0.01f);
        EXPECT_NEAR(all[1].center().x, 500.0f, 0.01f);
        EXPECT_EQ(all[2].color(), kRed);
        EXPECT_NEAR(stroke_width(all[2]), c.width, 0.001f);
    }
}

TEST(DragPlotPainter, FillMeshGetsAVertexWhereTheLineCrossesItsReference) {
    ImGuiFixture imgui;
    // y -50..50: the reference y 0 lies at screen y 350.
    PreparedDragPlot plot = bare_plot({{0.0, -50.0}, {100.0, 50.0}});
    DragLine line = line_of({{0.0, -50.0}, {50.0, 50.0}, {100.0, 25.0}});
    line.fill = 0.0f;
    plot.drag_lines.push_back(std::move(line));
    paint(imgui, std::move(plot));

    const auto fill = imgui.shapes_of(IM_COL32(200, 0, 0, 13));
    ASSERT_EQ(fill.size(), 1u);
    std::vector<std::pair<float, float>> positions;
    for (const ImDrawVert& v : fill[0].vertices) {
        positions.emplace_back(v.pos.x, v.pos.y);
    }
    const std::vector<std::pair<float, float>> expected{{100, 600}, {100, 350}, {225, 350}, {350, 100},
                                                        {350, 350}, {600, 225}, {600, 350}};
    EXPECT_EQ(positions, expected);

    // The line and its markers lie over the fill.
    const auto all = imgui.primitives();
    EXPECT_EQ(all.front().color(), IM_COL32(200, 0, 0, 13));
    EXPECT_EQ(all[1].color(), kMarker);
}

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
            EXPECT_NEAR(dot.radius(), 2.0f, 0.01f);
            centers.emplace_back(std::round(dot.center().x), std::round(dot.center().y));
        }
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
        ASSERT_EQ(quads.size(), 4u);
        EXPECT_NEAR(quads[0].min().x, 100.0f, 0.01f);
        EXPECT_NEAR(quads[0].max().x, 110.0f, 0.01f);
        EXPECT_NEAR(quads[1].min().x, 116.18f, 0.01f);
        EXPECT_NEAR(quads[1].max().x, 125.0f, 0.01f);
        EXPECT_NEAR(quads[2].max().y, 351.18f, 0.01f);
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
        if (!p.textured) {
            EXPECT_NEAR(p.min().y, 100.0f, 0.01f);
            EXPECT_NEAR(p.max().y, 600.0f, 0.01f);
            lines.emplace_back(std::round(p.center().x), p.color());
        }
    }
    std::vector<std::pair<float, ImU32>> expected;
    std::vector<std::string> expected_labels;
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
    EXPECT_EQ(texts_of(labels), expected_labels);
    // Along y = 0, the frame's bottom edge: moved up to stay inside.
    EXPECT_EQ(labels[5].text, "0");
    EXPECT_EQ(labels[5].pos.x, 351.0f);
    EXPECT_EQ(labels[5].pos.y, 600.0f - 13.0f - 2.0f);
    EXPECT_EQ(labels[5].color, IM_COL32(255, 255, 255, 102));
    EXPECT_EQ(labels[0].color, IM_COL32(255, 255, 255, 9));
}

TEST(DragPlotPainter, GridLinesSixPixelsApartAreLeftOut) {
    ImGuiFixture imgui;
    // 1/6 unit per pixel: step 1 at 6 pixels, so only the lines at multiples of 10 steps remain.
    PreparedDragPlot plot = bare_plot();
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

TEST(DragPlotPainter, GridLabelsRunAlongTheNearerEdgeWhenZeroIsOutside) {
    struct Case {
        int axis;
        PlotBounds bounds;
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

struct HoverCase {
    float offset; // pixels right of the point at (40, 60)
    bool snapped;
    float ruler_x;
    std::string label;
};

TEST(DragPlotPainter, HoverSnapsToPointsWithinSixteenPixels) {
    for (const HoverCase& c : {HoverCase{15.9f, true, 300.0f, "Speed = 40.0\nTemperature = 60.0"},
                               HoverCase{16.0f, false, 316.0f, "Speed = 43.2\nTemperature = 60.0"}}) {
        ImGuiFixture imgui;
        PreparedDragPlot plot = bare_plot();
        plot.axis_names = {"Speed", "Temperature"};
        plot.drag_lines.push_back(line_of({{40.0, 60.0}}));
        paint(imgui, std::move(plot), ImVec2{300.0f + c.offset, 300.0f});

        const auto ruler = imgui.shapes_of(kRulerDark);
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
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.label);
        EXPECT_EQ(texts[0].color, ImGui::GetColorU32(ImGuiCol_Text));
        // Bottom-left corner at the ruler crossing + (3, -2), two lines of 13 pixels.
        EXPECT_EQ(texts[0].pos.x, std::floor(c.ruler_x + 3.0f));
        EXPECT_EQ(texts[0].pos.y, 300.0f - 2.0f - 26.0f);
    }
}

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
        DragLine line = line_of({{40.0, 60.0}, {kNaN, 60.0}});
        line.name = c.line_name;
        plot.drag_lines.push_back(std::move(line));
        paint(imgui, std::move(plot), ImVec2{305.0f, 300.0f});

        const auto texts = imgui.texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.label);
    }
}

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

TEST(DragPlotPainter, ShowsOnlyTheAxesAskedFor) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    plot.show_y = false;
    paint(imgui, std::move(plot), ImVec2{300.0f, 300.0f});
    EXPECT_EQ(imgui.shapes_of(kRulerDark).size(), 1u);
    ASSERT_EQ(imgui.texts().size(), 1u);
    EXPECT_EQ(imgui.texts()[0].text, "x = 40.0");
}

TEST(DragPlotPainter, LightVisualsDrawDarkGridAndRulers) {
    ImGuiFixture imgui;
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
        void (*edit)(ImGuiStyle&);
        ImU32 expected;
    };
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
        c.style(&ImGui::GetStyle());
        c.edit(ImGui::GetStyle());
        EXPECT_EQ(extreme_bg_color(), c.expected);
    }
}

TEST(DragPlotPainter, ReferenceLinesComeFirstAndEverythingIsClippedToTheFrame) {
    ImGuiFixture imgui;
    PreparedDragPlot plot = bare_plot();
    plot.show_axes = {true, true};
    plot.drag_lines.push_back(line_of({{-50.0, 50.0}, {150.0, 50.0}}));
    plot.items.push_back(std::make_unique<HLine>(HLine(20.0).color(IM_COL32(0, 200, 0, 255))));
    plot.items.push_back(std::make_unique<VLine>(VLine(30.0).color(IM_COL32(0, 0, 200, 255))));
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
    ASSERT_TRUE(hline_at && curve_marker_at);
    EXPECT_LT(*hline_at, *curve_marker_at);
}

TEST(DragPlotPainter, ThousandsOfPointsStayWhole) {
    ImGuiFixture imgui;
    constexpr std::size_t n = 40000;
    std::vector<PlotValue> values;
    for (std::size_t k = 0; k < n; ++k) {
        values.push_back(
            {100.0 * static_cast<double>(k) / n, 50.0 + 10.0 * std::sin(static_cast<double>(k))});
    }
    values[7] = {kNaN, kNaN};
    PreparedDragPlot plot = bare_plot();
    DragLine line = line_of(std::move(values));
    line.fill = 10.0f;
    plot.drag_lines.push_back(std::move(line));
    paint(imgui, std::move(plot), ImVec2{300.0f, 300.0f});

    // Every index stays in range (primitives() checks) and no shape picks up another's vertices.
    std::size_t markers = 0;
    std::size_t segments = 0;
    std::size_t fill_vertices = 0;
    for (const Primitive& p : imgui.primitives()) {
        for (const ImDrawVert& v : p.vertices) {
            ASSERT_EQ(v.col, p.color());
        }
        if (p.color() == kMarker) {
            ++markers;
        } else if (p.color() == kRed) {
            ++segments;
        } else if (p.color() == IM_COL32(200, 0, 0, 13)) {
            fill_vertices += p.vertices.size();
        }
    }
    // Points lie 0.0125 pixels apart: a triangle that spans more than a marker joins far-off vertices.
    for (const auto& triangle : imgui.triangles()) {
        const auto [lo, hi] = std::minmax({triangle[0].pos.x, triangle[1].pos.x, triangle[2].pos.x});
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
