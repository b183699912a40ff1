// The plot's model: transform, bounds, grid arithmetic, the builder and its lines.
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

// Values grow upwards and screen y downwards, so y 50 lies at 250 - 2 * 50 = 150, while x 10 lies
// at 100 + 10 * 20 = 300. The last case is outside the bounds on both axes and is mapped without
// clamping, or to_value could not give it back.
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
    // The y scale keeps its sign, -2 and its inverse -0.5, which is why grid_step and
    // hover_decimals are tested with negative input too.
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
    // Valid bounds need finite limits with min below max on both axes: zero width, a reversed
    // axis, an infinity and a NaN each fail.
    for (const Case& c :
         {Case{{{0, 0}, {1, 1}}, true}, Case{{{0, 0}, {0, 1}}, false}, Case{{{0, 0}, {1, -1}}, false},
          Case{{{0, -kInf}, {1, 1}}, false}, Case{{{kNaN, 0}, {1, 1}}, false}}) {
        EXPECT_EQ(c.bounds.is_valid(), c.valid) << c.bounds.min[0] << " " << c.bounds.max[1];
    }

    // An empty start takes on whatever is merged into it. HLine gives y alone and VLine x alone,
    // so each axis ends up as a single value.
    PlotBounds merged = PlotBounds::empty();
    merged.merge(HLine(100.0).bounds());
    merged.merge(VLine(-5.0).bounds());
    EXPECT_EQ(merged, (PlotBounds{{-5.0, 100.0}, {-5.0, 100.0}}));
    // The NaN limits leave x at -5, while y from the same bounds still widens to 20..300.
    merged.merge(PlotBounds{{kNaN, 20.0}, {kNaN, 300.0}});
    EXPECT_EQ(merged, (PlotBounds{{-5.0, 20.0}, {-5.0, 300.0}}));

    // NaN is passed over per coordinate, not per point: the first point still gives y 50 and the
    // second x 10.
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
    // The two reference lines get auto_color(0) and auto_color(1), so the empty line added before
    // them used up no colour.
    EXPECT_EQ(plot.items()[0]->color(), rgb(188, 77, 77));
    EXPECT_EQ(plot.items()[1]->color(), rgb(77, 123, 188));
    EXPECT_EQ(plot.axis_names(), (std::array<std::string, 2>{"x", "Temperature"}));
    EXPECT_EQ(plot.width(), 320.0f);
    // Setting the width raises the minimum width along with it.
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
    // Linear 0.5 becomes 188 in sRGB, while alpha is scaled as it is: 0.15 x 255 = 38.
    EXPECT_EQ(color_from_linear(0.5f, 0.0f, 1.0f, 0.15f), IM_COL32(188, 0, 255, 38));
}

TEST(PlotGeometry, GridStepLabelsAndHoverDecimals) {
    struct Step {
        double values_per_pixel;
        double step;
    };
    // The steps are the smallest powers of ten that span at least 6 pixels: 0.2 per pixel makes
    // 1.2, so 10, and 16.7 makes 100.2, so 1000. The sign does not matter, and 0 gives 0.
    for (const Step& c : {Step{0.2, 10.0}, Step{-0.2, 10.0}, Step{1.0 / 6.0, 1.0}, Step{1.0, 10.0},
                          Step{0.01, 0.1}, Step{0.0001, 0.001}, Step{16.7, 1000.0}, Step{0.0, 0.0}}) {
        EXPECT_DOUBLE_EQ(grid_step(c.values_per_pixel), c.step) << c.values_per_pixel;
    }

    struct Label {
        double value;
        const char* text;
    };
    // At most five decimals, without trailing zeros or an exponent, which also hides rounding
    // noise such as 0.30000000000000004.
    for (const Label& c :
         {Label{10.0, "10"}, Label{-5.0, "-5"}, Label{0.30000000000000004, "0.3"}, Label{1.234567, "1.23457"},
          Label{0.000001, "0"}, Label{1e21, "1000000000000000000000"}}) {
        EXPECT_EQ(grid_label(c.value), c.text) << c.value;
    }

    struct Decimals {
        double values_per_pixel;
        int decimals;
    };
    // Enough decimals to tell neighbouring pixels apart, held within 0..6: 0.02 needs 2, a scale
    // of 0 gets the full 6 and NaN gets none.
    for (const Decimals& c : {Decimals{0.5, 1}, Decimals{-0.5, 1}, Decimals{0.02, 2}, Decimals{0.0000001, 6},
                              Decimals{2.0, 0}, Decimals{50.0, 0}, Decimals{kNaN, 0}, Decimals{0.0, 6}}) {
        EXPECT_EQ(hover_decimals(c.values_per_pixel), c.decimals) << c.values_per_pixel;
    }
}

// Samples cover the overlap of the generator's range and the one asked for: 0..10 and 5..20 give
// 5, 7.5 and 10. A NaN limit counts as no limit, a single point lands on the overlap's start, and
// zero points leave the line empty.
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
        // The generator is used up in every case, even without an overlap, so a later range cannot
        // bring its samples back.
        EXPECT_FALSE(line.values.generator.has_value());

        // The old values are put back so that a second sampling would show.
        line.values.values = old;
        line.prepare_for_range(c.range_start, c.range_end);
        EXPECT_EQ(line.values.values, old);
    }
}

} // namespace
} // namespace ventoscoped::widgets
