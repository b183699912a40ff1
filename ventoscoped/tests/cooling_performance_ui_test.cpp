/*
 * Renders the monitoring page from hand-built sample histories and checks what ends up on screen.
 * A Page holds the history and the services, and its frame draws both through the fixture, whose
 * recorded shapes and texts are then searched. Plot lines are recognised by colour and turned into
 * screen heights with line_y, relative to the rectangle from plot_rect. With two or more samples,
 * the expected height range takes in the levels 0 and 80 and is widened by 5% on each side.
 */
#include "imgui_fixture.hpp"
#include "ventoscoped/app.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"
#include "widget_support.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace ventoscoped {
namespace {

using testing::ImGuiFixture;
using testing::Primitive;
using widgets::rgb;

// These have to equal the colours of the drawn lines, since the tests find a line by its colour
// alone.
constexpr ImU32 kZeroLine = rgb(188, 77, 77);
constexpr ImU32 kOptimal = rgb(173, 216, 230);
constexpr ImU32 kOverheating = rgb(139, 0, 0);
constexpr ImU32 kTemperature = rgb(0, 0, 255);

CoolingPerformance history_of(const std::vector<double>& samples) {
    CoolingPerformance history{MAX_SAMPLES, RingBuffer<double>(MAX_SAMPLES), std::nullopt};
    for (const double sample : samples) {
        history.samples.push_back(sample);
    }
    return history;
}

struct Page {
    CoolingPerformance history;
    std::vector<FanService> services;

    void frame(ImGuiFixture& imgui) const {
        imgui.frame([&] { history.ui(services); });
    }
};

// The plot's background, the first shape in the dark style's extreme background colour.
widgets::ScreenRect plot_rect(const ImGuiFixture& imgui) {
    // EXPECT rather than ASSERT, because the function returns a value; a missing background yields
    // a default rectangle.
    const std::vector<Primitive> backgrounds = imgui.shapes_of(IM_COL32(10, 10, 10, 255));
    EXPECT_FALSE(backgrounds.empty());
    return backgrounds.empty() ? widgets::ScreenRect{}
                               : widgets::ScreenRect{backgrounds[0].min(), backgrounds[0].max()};
}

// The screen height of a horizontal line of `color`, or none when it is not drawn.
std::optional<float> line_y(const ImGuiFixture& imgui, ImU32 color) {
    const std::vector<Primitive> shapes = imgui.shapes_of(color);
    // A line outside the view still yields a shape, so none means that the line was not drawn at
    // all, as when its legend row hid it.
    if (shapes.empty()) {
        return std::nullopt;
    }
    return shapes[0].center().y;
}

TEST(MonitoringPage, WithoutSamplesShowsTheLevelLinesOnMinusOneToOne) {
    ImGuiFixture imgui;
    const Page page{history_of({}), {}};
    page.frame(imgui);

    const widgets::ScreenRect rect = plot_rect(imgui);
    EXPECT_EQ(rect.height(), 600.0f);
    EXPECT_EQ(rect.width(), 1280.0f);
    // With a view of -1..1 over 600 pixels, 0 lies in the middle, 300 below the top.
    EXPECT_NEAR(*line_y(imgui, kZeroLine), rect.min.y + 300.0f, 0.5f);
    EXPECT_LT(*line_y(imgui, kOptimal), rect.min.y) << "outside the view";
    EXPECT_TRUE(imgui.shapes_of(kTemperature).empty());

    const std::vector<std::string> expected{"Temperature",
                                            "Optimal",
                                            "Overheating",
                                            "Current temperature 0°C", // one row
                                            "Working services",
                                            "There's no working services"};
    std::vector<std::string> texts;
    for (const std::string& text : testing::all_texts(imgui)) {
        if (text.find('=') == std::string::npos &&
            text.find_first_not_of("-.0123456789") != std::string::npos) {
            texts.push_back(text); // all but the grid labels
        }
    }
    EXPECT_EQ(texts, expected);
    // The two leading blanks.
    const auto none = testing::texts_equal(imgui, "There's no working services");
    ASSERT_EQ(none.size(), 1u);
    // The blanks are not part of the matched text, so they show up only in its x position.
    EXPECT_NEAR(none[0].pos.x, 2.0f * ImGui::CalcTextSize(" ").x, 0.01f);
}

TEST(MonitoringPage, ViewFollowsTheSamplesEveryFrame) {
    struct Case {
        std::vector<double> samples;
        double min_y, max_y; // the view, margins included
    };
    ImGuiFixture imgui;
    for (const Case& c : {
             // Samples of -10 and 20 give -10..80 because of the level at 80, and 5% of 90 is 4.5,
             // hence -14.5..84.5. For 90 and 100 the range is 0..100, widened by 5.
             Case{{50.0}, -1.0, 1.0},        // one sample spans no width
             Case{{40.0, 60.0}, -4.0, 84.0}, // 0..80 widened by 4
             Case{{90.0, 100.0}, -5.0, 105.0},
             Case{{-10.0, 20.0}, -14.5, 84.5},
         }) {
        const Page page{history_of(c.samples), {}};
        page.frame(imgui);
        const widgets::ScreenRect rect = plot_rect(imgui);
        // In the -4..84 view, 0 lies 4 / 88 x 600 = 27.3 pixels above the bottom edge.
        auto screen_y = [&](double y) {
            return static_cast<float>(rect.max.y - (y - c.min_y) / (c.max_y - c.min_y) * rect.height());
        };
        EXPECT_NEAR(*line_y(imgui, kZeroLine), screen_y(0.0), 0.5f) << c.samples.size();
        EXPECT_NEAR(*line_y(imgui, kOverheating), screen_y(80.0), 0.5f) << c.samples.size();
        EXPECT_FALSE(imgui.shapes_of(kTemperature).empty());
    }

    // 100 samples: x runs from 0 to 99 with 4.95 of margin on each side.
    std::vector<double> samples;
    for (int k = 0; k < 100; ++k) {
        samples.push_back(40.0 + k % 7);
    }
    Page page{history_of(samples), {}};
    page.frame(imgui);
    const widgets::ScreenRect rect = plot_rect(imgui);
    float left = rect.max.x;
    float right = rect.min.x;
    for (const Primitive& p : imgui.shapes_of(kTemperature)) {
        left = std::min(left, p.center().x);
        right = std::max(right, p.max().x);
    }
    // The last sample, x = 99, lies 103.95 units from the left of a view 108.9 wide, or 1221.8
    // pixels at a width of 1280.
    EXPECT_NEAR(right, rect.min.x + 103.95f / 108.9f * rect.width(), 1.0f);
    // One-sided, because a shape's centre lies to the right of its left end.
    EXPECT_GT(left, rect.min.x + 4.95f / 108.9f * rect.width() - 1.0f);

    // Neither the wheel nor a drag moves the view.
    const float before = *line_y(imgui, kOverheating);
    const ImVec2 inside{rect.min.x + 300.0f, rect.min.y + 300.0f};
    // The button is held in both frames and the pointer moves in between, which makes it a drag;
    // the wheel turns in the first.
    imgui.pointer(inside, true);
    imgui.io().MouseWheel = 3.0f;
    page.frame(imgui);
    imgui.pointer({inside.x + 200.0f, inside.y + 100.0f}, true);
    page.frame(imgui);
    EXPECT_NEAR(*line_y(imgui, kOverheating), before, 0.01f);
}

TEST(MonitoringPage, CurrentTemperatureRoundsHalvesToEven) {
    struct Case {
        double newest;
        const char* text;
    };
    ImGuiFixture imgui;
    // The newest sample is the last one pushed, so 20.0 must not be shown. Rounding halves up
    // would turn 44.5 into 45.
    for (const Case& c : {Case{44.5, "44°C"}, Case{45.5, "46°C"}, Case{61.49, "61°C"}, Case{-3.2, "-3°C"}}) {
        const Page page{history_of({20.0, c.newest}), {}};
        page.frame(imgui);
        // On one row with its label.
        EXPECT_EQ(testing::texts_equal(imgui, std::string("Current temperature ") + c.text).size(), 1u)
            << c.newest;
    }
}

TEST(MonitoringPage, ServicesInTheHelpersOrderAndLegendHidesByName) {
    ImGuiFixture imgui;
    Page page{history_of({40.0, 60.0}), {}};
    // Neither ascending nor descending, so any sorting by the page would show up.
    for (const int pid : {303, 101, 202}) {
        page.services.push_back(FanService{ChangeState::Idle{}, ventocore::helper_cmd::Pid{pid}});
    }
    page.frame(imgui);
    const std::vector<std::string> texts = testing::all_texts(imgui);
    const auto working = std::find(texts.begin(), texts.end(), "Working services");
    ASSERT_NE(working, texts.end());
    // The pids are the last texts of the page; the ASSERT above keeps working + 1 from stepping
    // past the end.
    EXPECT_EQ(std::vector<std::string>(working + 1, texts.end()),
              (std::vector<std::string>{"303", "101", "202"}));

    // A click on a legend row hides its line, and the row stays so the line can be shown again.
    ASSERT_TRUE(testing::click_text(imgui, "Overheating", [&] { page.history.ui(page.services); }));
    page.frame(imgui);
    // A hidden line leaves no shape in its colour, so the remaining legend row must not use that
    // colour either.
    EXPECT_FALSE(line_y(imgui, kOverheating).has_value());
    EXPECT_TRUE(line_y(imgui, kOptimal).has_value());
    EXPECT_EQ(testing::texts_equal(imgui, "Overheating").size(), 1u);
}

} // namespace
} // namespace ventoscoped
