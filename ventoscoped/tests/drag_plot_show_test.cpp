/*
 * Drives DragPlot through whole ImGui frames and checks its view, size, point picking, dragging
 * and legend. A plot is built anew for each frame and used up by show, so what lasts between
 * frames, such as the view, is kept in the ImGui context under the plot's id. Tests reuse an id to
 * see remembered state and take another id or a new fixture to start afresh. Pointer input is set
 * before a frame, and the reactions arrive as PointDrag events during show, which Recorder
 * collects in order.
 */
#include "imgui_fixture.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace ventoscoped::widgets {
namespace {

using testing::DrawnText;
using testing::ImGuiFixture;
using testing::Primitive;

// The end markers of reference lines have this colour as well, so a plot with an HLine gives more
// markers than curve points.
constexpr ImU32 kMarker = IM_COL32(0, 0, 139, 255);
constexpr ImU32 kBlue = IM_COL32(0, 0, 255, 255);

DragLine line_of(std::vector<PlotValue> values) {
    DragLine line;
    line.values.values = std::move(values);
    line.stroke = {1.0f, kBlue};
    return line;
}

// A 500 x 500 plot at the window's top-left corner.
DragPlot square_plot(std::vector<PlotValue> values, std::string id = "plot") {
    DragPlot plot(std::move(id));
    plot.width(500.0f).height(500.0f).zooming(false).line(line_of(std::move(values)));
    return plot;
}

// Keeps the events of several frames in the order of arrival. selected lists the picks, and moved
// adds up the moves, since a Move carries only the change of its own frame.
struct Recorder {
    std::vector<PointDrag> events;

    [[nodiscard]] std::vector<std::size_t> selected() const {
        std::vector<std::size_t> out;
        for (const PointDrag& e : events) {
            if (const auto* s = std::get_if<point_drag::Select>(&e)) {
                out.push_back(s->index);
            }
        }
        return out;
    }
    [[nodiscard]] ImVec2 moved() const {
        ImVec2 sum{0.0f, 0.0f};
        for (const PointDrag& e : events) {
            if (const auto* m = std::get_if<point_drag::Move>(&e)) {
                sum = {sum.x + m->dx, sum.y + m->dy};
            }
        }
        return sum;
    }
};

// The plot is taken by value because its show is called on an rvalue and uses it up. Without a
// recorder the events are dropped.
Response show(ImGuiFixture& imgui, DragPlot plot, Recorder* recorder = nullptr) {
    Response response;
    imgui.frame([&] {
        response = std::move(plot).show([&](const PointDrag& e) {
            if (recorder != nullptr) {
                recorder->events.push_back(e);
            }
        });
    });
    return response;
}

// The centres of the curve's markers, in curve order.
std::vector<ImVec2> marker_centres(const ImGuiFixture& imgui) {
    std::vector<ImVec2> out;
    for (const Primitive& p : imgui.shapes_of(kMarker)) {
        out.push_back(p.center());
    }
    return out;
}

void expect_near(ImVec2 actual, ImVec2 expected) {
    EXPECT_NEAR(actual.x, expected.x, 0.01f);
    EXPECT_NEAR(actual.y, expected.y, 0.01f);
}

TEST(DragPlotShow, BoundsComeFromTheFirstFrameAndStay) {
    ImGuiFixture imgui;
    // 0..10 and 0..20 widened by 0.05 of each extent: x -0.5..10.5, y -1..21.
    auto screen = [](PlotValue v) {
        // (10, 20) goes to x = 10.5 / 11 x 500 = 477.3 and y = 500 - 21 / 22 x 500 = 22.7; y is
        // subtracted because screen y grows downwards.
        return ImVec2{static_cast<float>((v.x + 0.5) / 11.0 * 500.0),
                      static_cast<float>(500.0 - (v.y + 1.0) / 22.0 * 500.0)};
    };
    show(imgui, square_plot({{0.0, 0.0}, {10.0, 20.0}}));
    auto markers = marker_centres(imgui);
    ASSERT_EQ(markers.size(), 2u);
    expect_near(markers[1], screen({10.0, 20.0}));

    // New content does not rescale the plot: the far point lies outside the view.
    show(imgui, square_plot({{0.0, 0.0}, {30.0, 40.0}}));
    markers = marker_centres(imgui);
    ASSERT_EQ(markers.size(), 2u);
    expect_near(markers[0], screen({0.0, 0.0}));
    expect_near(markers[1], screen({30.0, 40.0}));

    // Another id has a memory of its own.
    show(imgui, square_plot({{0.0, 0.0}, {30.0, 40.0}}, "other"));
    // The first frame of this id sets x from -1.5 to 31.5 and y from -2 to 42, 5 percent beyond
    // the values on each side.
    expect_near(marker_centres(imgui)[1], {(30.0f + 1.5f) / 33.0f * 500.0f, 500.0f - 42.0f / 44.0f * 500.0f});
}

TEST(DragPlotShow, ContentWithoutExtentShowsMinusOneToOneForGood) {
    auto screen = [](PlotValue v) {
        return ImVec2{static_cast<float>((v.x + 1.0) / 2.0 * 500.0),
                      static_cast<float>(500.0 - (v.y + 1.0) / 2.0 * 500.0)};
    };
    {
        ImGuiFixture imgui;
        // The two reference lines alone span nothing.
        DragPlot lines_only = square_plot({});
        lines_only.hline(HLine(100.0)).vline(VLine(100.0));
        show(imgui, std::move(lines_only));
        // Values with an extent come too late: the frame before has fixed the view at -1 to 1,
        // which puts (0.5, 0.5) at x = 1.5 / 2 x 500 = 375 and y = 125. Without reference lines
        // the only markers are the curve's two.
        show(imgui, square_plot({{0.5, 0.5}, {0.0, 0.0}}));
        const auto markers = marker_centres(imgui);
        ASSERT_EQ(markers.size(), 2u);
        expect_near(markers[0], screen({0.5, 0.5}));
        expect_near(markers[1], screen({0.0, 0.0}));
    }
    // A new ImGui context starts without memories, even where the old one lived.
    ImGuiFixture imgui;
    show(imgui, square_plot({{0.0, 0.0}, {10.0, 20.0}}));
    expect_near(marker_centres(imgui)[0], {0.5f / 11.0f * 500.0f, 500.0f - 1.0f / 22.0f * 500.0f});
}

TEST(DragPlotShow, SizeFollowsTheSettingsElseTheAvailableSpace) {
    struct Case {
        std::optional<float> width, height, view_aspect;
        ImVec2 size;
    };
    ImGuiFixture imgui({1000.0f, 700.0f});
    // With an aspect of 2 the missing side is derived from the other: 100 high gives 200 wide, and
    // with neither side set the available width of 1000 gives 500 high.
    for (const Case& c : {Case{300.0f, 200.0f, std::nullopt, {300.0f, 200.0f}},
                          Case{std::nullopt, std::nullopt, std::nullopt, {1000.0f, 700.0f}},
                          Case{std::nullopt, 100.0f, 2.0f, {200.0f, 100.0f}},
                          Case{std::nullopt, std::nullopt, 2.0f, {1000.0f, 500.0f}},
                          Case{500.0f, std::nullopt, std::nullopt, {500.0f, 700.0f}}}) {
        // One id for all cases: the size follows each frame's settings and is not remembered like
        // the view.
        DragPlot plot("sized");
        if (c.width) {
            plot.width(*c.width);
        }
        if (c.height) {
            plot.height(*c.height);
        }
        if (c.view_aspect) {
            plot.view_aspect(*c.view_aspect);
        }
        const Response response = show(imgui, std::move(plot));
        EXPECT_EQ(response.rect.min.x, 0.0f);
        EXPECT_EQ(response.rect.min.y, 0.0f);
        EXPECT_EQ(response.rect.width(), c.size.x) << c.size.x << " x " << c.size.y;
        EXPECT_EQ(response.rect.height(), c.size.y) << c.size.x << " x " << c.size.y;
    }
}

// Margins off, 0..100 on both axes over 500 points: (10, 50) and (14, 50) lie at (50, 250) and (70, 250);
// the second line's point (90, 10) at (450, 450).
DragPlot picking_plot() {
    DragPlot plot = square_plot({{0.0, 0.0}, {10.0, 50.0}, {14.0, 50.0}, {100.0, 100.0}}, "picking");
    // Without margins a unit is 5 points, so (10, 50) lies at x = 50. The extra line has a single
    // point, which shows whether an index is counted within its line or across the plot.
    plot.margin_fraction({0.0f, 0.0f}).line(line_of({{90.0, 10.0}}));
    return plot;
}

TEST(DragPlotShow, PressPicksTheNearestPointWithin16Points) {
    struct Case {
        ImVec2 pointer;
        std::optional<std::size_t> selected;
    };
    ImGuiFixture imgui;
    // In the first case the pointer is 4 points from index 2 and 16 from index 1; in the tie it is
    // 10 from both.
    for (const Case& c : {
             Case{{66.0f, 250.0f}, 2},            // the nearer one
             Case{{60.0f, 250.0f}, 1},            // a tie: the earlier one
             Case{{50.0f, 265.9f}, 1},            // just inside
             Case{{50.0f, 266.0f}, std::nullopt}, // 16 points away exactly
             Case{{450.0f, 452.0f}, 0},           // the index within its own line
             Case{{300.0f, 300.0f}, std::nullopt},
         }) {
        Recorder recorder;
        imgui.pointer(c.pointer);
        show(imgui, picking_plot(), &recorder);
        EXPECT_TRUE(recorder.events.empty()) << "hovering alone picks nothing";
        imgui.pointer(c.pointer, true);
        show(imgui, picking_plot(), &recorder);
        show(imgui, picking_plot(), &recorder);
        imgui.pointer(c.pointer);
        show(imgui, picking_plot(), &recorder);

        // The button is down in two of the four frames and each of them reports the pick, so the
        // index appears twice.
        const std::vector<std::size_t> expected =
            c.selected ? std::vector<std::size_t>{*c.selected, *c.selected} : std::vector<std::size_t>{};
        EXPECT_EQ(recorder.selected(), expected) << c.pointer.x << ", " << c.pointer.y;
    }
}

TEST(DragPlotShow, DragMovesByFixedStepsAndPickingFollowsThePointer) {
    ImGuiFixture imgui;
    Recorder recorder;
    imgui.pointer({50.0f, 250.0f});
    show(imgui, picking_plot(), &recorder);
    imgui.pointer({50.0f, 250.0f}, true);
    show(imgui, picking_plot(), &recorder);
    // Over the neighbour while held: it becomes the picked one. Then up and right, off its 16 points.
    imgui.pointer({70.0f, 250.0f}, true);
    // 20 points right at 0.18 each give 3.6, and the next step adds 80 x 0.18 = 14.4 to reach 18.
    // At (150, 200) the pointer is about 94 points from the picked marker, so the drag goes on
    // without another Select.
    show(imgui, picking_plot(), &recorder);
    imgui.pointer({150.0f, 200.0f}, true);
    show(imgui, picking_plot(), &recorder);
    imgui.pointer({150.0f, 200.0f});
    show(imgui, picking_plot(), &recorder);
    imgui.pointer({250.0f, 300.0f});
    show(imgui, picking_plot(), &recorder);

    EXPECT_EQ(recorder.selected(), (std::vector<std::size_t>{1, 2}));
    // 100 points right and 50 up, whatever the scale (here 0.2 value units per point).
    const ImVec2 moved = recorder.moved();
    EXPECT_NEAR(moved.x, 18.0f, 1e-4f);
    EXPECT_NEAR(moved.y, 9.0f, 1e-4f);
    // Each frame reports its Select before its Move.
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<point_drag::Select>(recorder.events[0]));
    // A Move in second place belongs to the press frame, before the pointer has travelled, so a
    // receiver has to accept a move of zero.
    EXPECT_TRUE(std::holds_alternative<point_drag::Move>(recorder.events[1]));

    // Without point dragging the plot only picks.
    Recorder still;
    auto no_drag = [] {
        DragPlot plot = picking_plot();
        plot.point_dragging(false);
        return plot;
    };
    imgui.pointer({50.0f, 250.0f}, true);
    show(imgui, no_drag(), &still);
    imgui.pointer({90.0f, 250.0f}, true);
    show(imgui, no_drag(), &still);
    imgui.pointer({90.0f, 250.0f});
    show(imgui, no_drag(), &still);
    // (90, 250) is 20 points from index 2, outside its reach, so index 1 stays the one pick.
    EXPECT_EQ(still.selected(), (std::vector<std::size_t>{1}));
    EXPECT_EQ(still.moved().x, 0.0f);
}

TEST(DragPlotShow, LegendRowsHideAndHighlightNamedItems) {
    constexpr ImU32 kGreen = IM_COL32(0, 200, 0, 255);
    ImGuiFixture imgui;
    auto named_plot = [] {
        DragPlot plot = square_plot({{0.0, 0.0}, {100.0, 100.0}}, "legend");
        plot.hline(HLine(50.0).name("Limit"));
        // The cast holds because back() is the HLine added just before; an item of another type
        // added in between would break it.
        static_cast<HLine&>(*plot.items().back()).color(kGreen);
        return plot;
    };
    // The reference line's two end markers and the curve's two.
    auto marker_radii = [&] {
        std::vector<float> radii;
        for (const Primitive& p : imgui.shapes_of(kMarker)) {
            radii.push_back(std::round(p.radius()));
        }
        return radii;
    };
    auto row_position = [&]() -> std::optional<ImVec2> {
        for (const DrawnText& t : imgui.texts()) {
            if (t.text == "Limit") {
                return ImVec2{t.pos.x + 2.0f, t.pos.y + 4.0f};
            }
        }
        return std::nullopt;
    };

    show(imgui, named_plot());
    const std::optional<ImVec2> row = row_position();
    ASSERT_TRUE(row.has_value());
    EXPECT_GT(row->x, 400.0f) << "the legend sits at the top right";

    // Hovering the row highlights the line on the next frame: markers of radius 6 under it.
    imgui.pointer(*row);
    show(imgui, named_plot());
    EXPECT_EQ(marker_radii(), (std::vector<float>{3.0f, 3.0f, 3.0f, 3.0f}));
    show(imgui, named_plot());
    // The reference line's markers come first although it was added after the curve, so it is the
    // first two radii that grow.
    EXPECT_EQ(marker_radii(), (std::vector<float>{6.0f, 6.0f, 3.0f, 3.0f}));

    // A click switches it off; its row stays, and a second click brings it back.
    for (const bool shown : {false, true}) {
        // A click takes one frame with the button down and one with it up; the third frame shows
        // the result.
        imgui.pointer(*row, true);
        show(imgui, named_plot());
        imgui.pointer(*row);
        show(imgui, named_plot());
        show(imgui, named_plot());
        // Covers the legend row as well: while the line is hidden, nothing green is drawn there.
        EXPECT_EQ(imgui.shapes_of(kGreen).empty(), !shown);
        EXPECT_TRUE(row_position().has_value());
    }
}

} // namespace
} // namespace ventoscoped::widgets
