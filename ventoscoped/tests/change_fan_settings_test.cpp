/*
 * Drives the fan curve editor with simulated ImGui frames and pointer input, then checks the
 * shapes it drew and the curve left in the shared config. Editor bundles the widget with the
 * config it edits: a test seeds a curve with config_with, runs frames and reads the result back
 * with curve_of. Marker positions are taken from the last frame's shapes, so a frame has to run
 * before curve_markers is of use. The limits on a move are tested without drawing, by calling
 * drag_point directly.
 */
#include "imgui_fixture.hpp"
#include "ventocore_config/fan.hpp"
#include "ventoscoped/widgets/change_fan_settings.hpp"
#include "widget_support.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace ventoscoped::widgets {
namespace {

using testing::ImGuiFixture;
using testing::Primitive;
using ventocore_config::Config;
using ventocore_config::MatrixPoint;

// Markers are found by this exact colour, so it has to match what the plot draws.
constexpr ImU32 kMarker = IM_COL32(0, 0, 139, 255);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The points go in as given, with no sorting or range check here, which lets tests seed NaN,
// crossed or out-of-range curves.
Config config_with(std::vector<MatrixPoint> points) {
    Config config = Config::default_config();
    config.speed_matrix_mut() = std::move(points);
    return config;
}

std::vector<MatrixPoint> curve_of(const SharedConfig& config) {
    // The lock is a named local so that it is still held while the points are copied into the
    // returned vector.
    const auto locked = config->lock();
    const auto matrix = locked->speed_matrix();
    return {matrix.begin(), matrix.end()};
}

// The editor in a 1000 x 800 page: its plot takes 500 x 600 at the top-left corner.
struct Editor {
    explicit Editor(Config initial)
        : config(make_shared_value<Config>(std::move(initial))), editor{this->config, std::nullopt},
          save{this->config, {}} {}

    void frame(ImGuiFixture& imgui) {
        imgui.frame([&] { editor.ui(ScreenRect{{0.0f, 0.0f}, {1000.0f, 800.0f}}, save, services); });
    }

    // The curve's markers: the two reference lines' end markers come first.
    [[nodiscard]] static std::vector<ImVec2> curve_markers(const ImGuiFixture& imgui) {
        std::vector<ImVec2> out;
        const std::vector<Primitive> markers = imgui.shapes_of(kMarker);
        // Two lines with two end markers each make 4 shapes to skip; with no more than that the
        // result is empty.
        for (std::size_t i = 4; i < markers.size(); ++i) {
            out.push_back(markers[i].center());
        }
        return out;
    }

    // Declared before editor and save because members are initialised in declaration order and
    // both are built from it.
    SharedConfig config;
    ChangeFanSettings editor;
    ConfigSave save;
    std::vector<FanService> services;
};

TEST(ChangeFanSettings, DefaultCurveFixesTheViewOnTheFirstFrame) {
    ImGuiFixture imgui;
    Editor e(Config::default_config());
    // 4..100 on both axes (the reference lines at 100), widened by 0.05 x 96 on each side.
    auto screen = [](const MatrixPoint& p) {
        // Screen y grows downwards, hence the subtraction from 600. The second point, speed 33 and
        // temperature 30, lands at x = 33.8 / 105.6 x 500 = 160.0 and y = 600 - 30.8 / 105.6 x 600
        // = 425.0.
        return ImVec2{static_cast<float>((p.speed + 0.8) / 105.6 * 500.0),
                      static_cast<float>(600.0 - (p.temp + 0.8) / 105.6 * 600.0)};
    };
    e.frame(imgui);
    const std::vector<MatrixPoint> curve = curve_of(e.config);
    std::vector<ImVec2> markers = Editor::curve_markers(imgui);
    ASSERT_EQ(markers.size(), curve.size());
    for (std::size_t i = 0; i < curve.size(); ++i) {
        EXPECT_NEAR(markers[i].x, screen(curve[i]).x, 0.01f) << i;
        EXPECT_NEAR(markers[i].y, screen(curve[i]).y, 0.01f) << i;
    }

    // The hover read-out names the axes.
    const ImVec2 second = screen(curve[1]);
    imgui.pointer({second.x + 2.0f, second.y});
    e.frame(imgui);
    EXPECT_EQ(testing::texts_equal(imgui, "Speed = 33.0\nTemperature = 30.0").size(), 1u)
        << ::testing::PrintToString(testing::all_texts(imgui));

    // A point added elsewhere (the point table) does not rescale the view.
    e.config->lock()->speed_matrix_mut().front() = {0.0, 0.0};
    e.frame(imgui);
    markers = Editor::curve_markers(imgui);
    ASSERT_EQ(markers.size(), curve.size());
    // In the kept view 0 sits at 0.8 / 105.6 x 500 = 3.8 pixels; a refit to 0..100 would put it at
    // 5 / 110 x 500 = 22.7.
    EXPECT_NEAR(markers[0].x, screen({0.0, 0.0}).x, 0.01f);
    EXPECT_NEAR(markers[7].y, screen(curve[7]).y, 0.01f);

    // Below the plot: the Save row and the Reload section.
    const auto save = testing::texts_equal(imgui, "Save");
    ASSERT_EQ(save.size(), 1u);
    EXPECT_GT(save[0].pos.y, 600.0f);
    EXPECT_EQ(testing::texts_equal(imgui, "Reload config for service").size(), 1u);
}

TEST(ChangeFanSettings, MovesStayBetweenTheNeighbours) {
    const std::vector<MatrixPoint> rising{{10.0, 10.0}, {50.0, 50.0}, {90.0, 90.0}};
    struct Case {
        const char* what;
        std::vector<MatrixPoint> curve;
        std::optional<std::size_t> selected;
        point_drag::Move move;
        std::vector<MatrixPoint> expected;
    };
    // Move is (speed, temperature); a MatrixPoint is {temp, speed}.
    for (const Case& c : {
             // For the middle point, speed 50 + 60 = 110 stops at 90 and temperature 50 - 60 = -10
             // stops at 10. With crossed limits the lower bound is 60 and the upper 40, so even a
             // zero move pulls the point to 40. Between two infinite temperatures the point keeps
             // its 50, while its speed still moves to 55.
             Case{"free", rising, 1, {5.0f, -2.5f}, {{10, 10}, {47.5, 55}, {90, 90}}},
             Case{"first stops at 0", rising, 0, {-30.0f, -30.0f}, {{0, 0}, {50, 50}, {90, 90}}},
             Case{"last stops at 100", rising, 2, {30.0f, 30.0f}, {{10, 10}, {50, 50}, {100, 100}}},
             Case{"middle stops at the neighbours",
                  rising,
                  1,
                  {60.0f, -60.0f},
                  {{10, 10}, {10, 90}, {90, 90}}},
             Case{"nothing picked", rising, std::nullopt, {5.0f, 5.0f}, rising},
             Case{"picked past the end", rising, 3, {5.0f, 5.0f}, rising},
             Case{"empty curve", {}, 0, {5.0f, 5.0f}, {}},
             Case{"crossed limits: the upper wins",
                  {{60, 60}, {50, 50}, {40, 40}},
                  1,
                  {0.0f, 0.0f},
                  {{60, 60}, {40, 40}, {40, 40}}},
             Case{"NaN takes the lower limit", {{kNaN, 50.0}}, 0, {0.0f, 0.0f}, {{0.0, 50.0}}},
             Case{"no move onto an infinite limit",
                  {{kInf, 0.0}, {50.0, 50.0}, {kInf, 100.0}},
                  1,
                  {5.0f, 5.0f},
                  {{kInf, 0.0}, {50.0, 55.0}, {kInf, 100.0}}},
         }) {
        Editor e(config_with(c.curve));
        e.editor.selected = c.selected;
        // Called without an ImGui frame; a missing or out-of-range selection must leave the curve
        // untouched.
        e.editor.drag_point(c.move);
        EXPECT_EQ(curve_of(e.config), c.expected) << c.what;
    }

    Editor e(config_with(rising));
    e.editor.drag_point(point_drag::Select{2});
    EXPECT_EQ(e.editor.selected, 2u);
}

TEST(ChangeFanSettings, PressPicksAndDragMovesThePointInTheConfig) {
    ImGuiFixture imgui;
    Editor e(config_with({{10.0, 10.0}, {50.0, 50.0}, {90.0, 90.0}}));
    e.frame(imgui);
    const std::vector<ImVec2> markers = Editor::curve_markers(imgui);
    ASSERT_EQ(markers.size(), 3u);
    const ImVec2 middle = markers[1];
    // Hovers, presses, moves in four equal steps and releases, with a frame after each input. The
    // moves of the single frames have to add up to the full distance for the expected values below
    // to hold.
    auto drag = [&](ImVec2 from, ImVec2 by) {
        imgui.pointer(from);
        e.frame(imgui);
        imgui.pointer(from, true);
        e.frame(imgui);
        for (int step = 1; step <= 4; ++step) {
            imgui.pointer({from.x + by.x * static_cast<float>(step) / 4.0f,
                           from.y + by.y * static_cast<float>(step) / 4.0f},
                          true);
            e.frame(imgui);
        }
        imgui.pointer({from.x + by.x, from.y + by.y});
        e.frame(imgui);
    };

    // Before any pick, a drag changes nothing.
    drag({250.0f, 580.0f}, {100.0f, 0.0f});
    EXPECT_EQ(curve_of(e.config), (std::vector<MatrixPoint>{{10, 10}, {50, 50}, {90, 90}}));

    // 100 points right and 50 up: 18 more speed and 9 more temperature, whatever the scale.
    drag({middle.x + 5.0f, middle.y + 5.0f}, {100.0f, -50.0f});
    EXPECT_EQ(e.editor.selected, 1u);
    std::vector<MatrixPoint> curve = curve_of(e.config);
    // Both axes move 0.18 units per pixel: 100 x 0.18 = 18 and 50 x 0.18 = 9, and going up the
    // screen raises the temperature. Both results stay under the next point's 90, so no limit
    // interferes.
    EXPECT_NEAR(curve[1].speed, 68.0, 1e-4);
    EXPECT_NEAR(curve[1].temp, 59.0, 1e-4);

    // A drag that starts away from every point moves the last picked one.
    drag({250.0f, 580.0f}, {-50.0f, 0.0f});
    curve = curve_of(e.config);
    EXPECT_NEAR(curve[1].speed, 59.0, 1e-4);
    EXPECT_EQ(curve[0], (MatrixPoint{10, 10}));
    EXPECT_EQ(curve[2], (MatrixPoint{90, 90}));
}

TEST(ChangeFanSettings, HandEditedCurvesDrawAndDrag) {
    std::vector<MatrixPoint> thousands;
    // 5001 points from 0 to 100 in steps of 0.02, so index 2500 is (50, 50).
    for (int k = 0; k <= 5000; ++k) {
        thousands.push_back({k / 50.0, k / 50.0});
    }
    struct Case {
        const char* what;
        std::vector<MatrixPoint> curve;
        std::optional<std::size_t> selected;
    };
    for (const Case& c : {
             Case{"empty", {}, 0},
             Case{"NaN", {{kNaN, 40.0}, {60.0, kNaN}}, 1},
             Case{"outside 0-100", {{-20.0, 150.0}, {250.0, -5.0}}, 0},
             Case{"thousands", thousands, std::nullopt},
         }) {
        ImGuiFixture imgui;
        Editor e(config_with(c.curve));
        e.editor.selected = c.selected;
        // The view is -5..105 for the thousands: the pointer starts over the point (50, 50).
        imgui.pointer({250.0f, 300.0f});
        e.frame(imgui);
        imgui.pointer({250.0f, 300.0f}, true);
        e.frame(imgui);
        imgui.pointer({300.0f, 250.0f}, true);
        e.frame(imgui);
        // Points with NaN or out-of-range values must still produce their marker, and the drag
        // must not add or drop points.
        EXPECT_EQ(Editor::curve_markers(imgui).size(), c.curve.size()) << c.what;
        EXPECT_EQ(testing::texts_equal(imgui, "Save").size(), 1u) << c.what;
        EXPECT_EQ(curve_of(e.config).size(), c.curve.size()) << c.what;
    }

    ImGuiFixture imgui;
    Editor e(config_with(thousands));
    imgui.pointer({250.0f, 300.0f});
    e.frame(imgui);
    imgui.pointer({250.0f, 300.0f}, true);
    e.frame(imgui);
    // Right and down, away from the curve: faster and cooler, held by the neighbours 0.02 away.
    imgui.pointer({300.0f, 350.0f}, true);
    e.frame(imgui);
    // Neighbouring markers are about 0.1 pixel apart on either axis, so this needs the nearest
    // point and not just one within reach.
    EXPECT_EQ(e.editor.selected, 2500u);
    // The drag asks for 9 more speed and 9 less temperature; the point stops at its predecessor's
    // temperature, 49.98, and its successor's speed, 50.02.
    EXPECT_EQ(curve_of(e.config)[2500], (MatrixPoint{2499 / 50.0, 2501 / 50.0}));
}

} // namespace
} // namespace ventoscoped::widgets
