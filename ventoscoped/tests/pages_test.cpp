/*
 * Draws the tab bar and the pages in a headless ImGui frame and checks page switching, locking and
 * the column layout. Each test builds its own app from the default configuration, draws one or
 * more frames, then reads back the texts or looks up child windows in the ImGui context. That
 * context lives in the fixture, so window pointers must not outlive it.
 */
#include "imgui_fixture.hpp"
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/sandbox.hpp"
#include "ventoscoped/pages.hpp"
#include "widget_support.hpp"

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <optional>
#include <string>
#include <vector>

namespace ventoscoped {
namespace {

using testing::all_texts;
using testing::click_text;
using testing::ImGuiFixture;
using testing::texts_equal;
using ventocore_config::Config;
using ventocore_config::MatrixPoint;

// The configuration is a shared value of its own inside the app, so reaching it takes two locks:
// the app's, then the configuration's.
SharedApp new_app() {
    return make_shared_value<App>(App::create(make_shared_value<Config>(Config::default_config())));
}

// A pair can be compared and printed by gtest, so a failed EXPECT_EQ shows both coordinates.
std::pair<float, float> xy(ImVec2 v) {
    return {v.x, v.y};
}

bool has_text(const ImGuiFixture& imgui, std::string_view text) {
    return !texts_equal(imgui, text).empty();
}

// A child window of the last frame whose name holds `part`.
const ImGuiWindow* child(std::string_view part) {
    // ImGui keeps windows of earlier frames in this list; Active picks those submitted in the last
    // one. A child's full name also carries its parent's name and an id, hence the search for a
    // part.
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) {
            return window;
        }
    }
    return nullptr;
}

class PagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!sandbox::active()) {
            GTEST_SKIP() << "test sandbox unavailable: " << sandbox::unavailable_reason();
        }
        sandbox::reset_drm();
    }
};

TEST_F(PagesTest, ATabClickShowsItsPageInTheSameFrame) {
    ImGuiFixture imgui;
    const SharedApp app = new_app();
    // The tab bar goes first, so a click it handles already decides which page is drawn in that
    // frame.
    const auto both = [&] {
        tab_bar_ui(app);
        page_ui(app);
    };
    imgui.frame(both);
    EXPECT_TRUE(has_text(imgui, "Speed")); // the point table of the Config page
    const auto config_page = all_texts(imgui);

    struct Case {
        const char* tab;
        Page page;
        bool config_shown;
        bool style_editor_shown;
    };
    // The order matters, as each case starts on the page the one before it left open. The last
    // returns to Config from another page.
    const std::vector<Case> cases = {
        {"Config", Page::Config, true, false}, // already shown: nothing changes
        {"Monitoring", Page::Monitoring, false, false},
        {"Settings", Page::Settings, false, true},
        {"Config", Page::Config, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        ASSERT_TRUE(click_text(imgui, c.tab, both));
        // The frame of the release drew the new page.
        EXPECT_EQ(app->lock()->page, c.page);
        EXPECT_EQ(has_text(imgui, "Speed"), c.config_shown);
        EXPECT_EQ(has_text(imgui, "FrameRounding"), c.style_editor_shown);
        if (c.config_shown) {
            // The whole page must read as it did before any click, not just show its table.
            EXPECT_EQ(all_texts(imgui), config_page);
        }
    }
}

TEST_F(PagesTest, TheTabBarLocksTheAppOnlyForAClick) {
    ImGuiFixture imgui;
    const SharedApp app = new_app();
    // The lock is held here while another thread draws the tab bar. Should drawing need the lock,
    // that thread would block and the wait below would time out.
    auto held = app->lock();
    auto frame = std::async(std::launch::async, [&] { imgui.frame([&] { tab_bar_ui(app); }); });
    const bool drawn = frame.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    { auto release = std::move(held); }
    // The lock must be released before this line, or a blocked frame would never finish and get()
    // would hang instead of letting the test fail.
    frame.get();
    EXPECT_TRUE(drawn);
    EXPECT_EQ(all_texts(imgui), (std::vector<std::string>{"Config", "Monitoring", "Settings"}));
    for (const auto& tab : testing::labels(imgui)) {
        EXPECT_FLOAT_EQ(tab.scale, 1.4f) << tab.text << " is not in the heading style";
    }
}

TEST_F(PagesTest, TheColumnsSplitThePageWithAGapAndSpanItsHeight) {
    ImGuiFixture imgui({1280.0f, 800.0f});
    const SharedApp app = new_app();
    const auto page = [&] {
        ImGui::SetCursorScreenPos({0.0f, 50.0f}); // below a top panel
        page_ui(app);
    };
    imgui.frame(page);
    const ImGuiWindow* left = child("left column");
    const ImGuiWindow* right = child("right column");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(xy(left->Pos), xy({0.0f, 50.0f}));
    // Half of 1280 is 640. The right column starts 20 further on, at 660, and takes the remaining
    // 620; both get the height below the panel, 800 - 50 = 750.
    EXPECT_EQ(xy(left->Size), xy({640.0f, 750.0f}));
    EXPECT_EQ(xy(right->Pos), xy({660.0f, 50.0f}));
    EXPECT_EQ(xy(right->Size), xy({620.0f, 750.0f}));
    EXPECT_NE(child("plot-and-reload"), nullptr);
    const auto first = texts_equal(imgui, "Temperature").at(0);
    EXPECT_GE(first.pos.x, 660.0f);
    EXPECT_GE(first.pos.y, 50.0f);
}

TEST_F(PagesTest, TheRightColumnCutsOffWhatDoesNotFit) {
    ImGuiFixture imgui({1280.0f, 800.0f});
    const SharedApp app = new_app();
    std::vector<MatrixPoint> many;
    for (int i = 0; i <= 60; ++i) {
        many.push_back({i * 1.0, i * 1.0});
    }
    // Both locks are temporaries that last to the end of this statement, so they are free again
    // before the frame is drawn.
    app->lock()->config_save.config->lock()->speed_matrix_mut() = many;
    const auto page = [&] { page_ui(app); };
    imgui.frame(page);
    const auto before = texts_equal(imgui, "Temperature");
    ASSERT_FALSE(before.empty());
    EXPECT_LT(before.back().pos.y, 800.0f);
    // x = 900 lies in the right column, which would receive the wheel if it could scroll.
    imgui.pointer({900.0f, 400.0f});
    imgui.io().MouseWheel = -10.0f;
    imgui.frame(page);
    // ImGui clears the wheel after each frame; this second one would show a scroll that took
    // effect late.
    imgui.frame(page);
    EXPECT_EQ(texts_equal(imgui, "Temperature").front().pos.y, before.front().pos.y);
}

TEST_F(PagesTest, ANarrowPageLeavesNoRoomForTheTable) {
    ImGuiFixture imgui({30.0f, 800.0f});
    const SharedApp app = new_app();
    imgui.frame([&] { page_ui(app); });
    // At a width of 32 the left half takes 16 and the gap 20, which leaves less than nothing for
    // the right column.
    EXPECT_EQ(child("right column"), nullptr);
    EXPECT_FALSE(has_text(imgui, "Speed"));
    const ImGuiWindow* left = child("left column");
    ASSERT_NE(left, nullptr);
    // ImGui keeps the test window at its minimum width of 32.
    EXPECT_EQ(xy(left->Size), xy({ImGui::FindWindowByName("test")->Size.x * 0.5f, 800.0f}));
}

} // namespace
} // namespace ventoscoped
