/*
 * Draws the plot legend through the ImGui fixture and reads back the texts and shapes of the last
 * frame to check order, layout and clicks. Shapes are looked up by exact fill colour, so the item,
 * frame and style colours must stay different from each other for the counts to mean anything. The
 * layout tests build one legend inside one frame. The click test goes through LegendLoop, which
 * builds a new legend in each frame and hands the hidden names from one to the next.
 */
#include "imgui_fixture.hpp"
#include "ventoscoped/widgets/legend_widget.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ventoscoped::widgets {
namespace {

using testing::DrawnText;
using testing::ImGuiFixture;
using testing::Primitive;

constexpr ImU32 kRed = IM_COL32(200, 0, 0, 255);
constexpr ImU32 kGreen = IM_COL32(0, 200, 0, 255);
// Given as min and max corner, not as position and size. The frame keeps 4 px from these edges,
// hence the 104, 596 and 396 expected in the tests.
const ScreenRect kPlot{{100.0f, 100.0f}, {600.0f, 400.0f}};
// The frame: the dark style's extreme background, rgb(10, 10, 10), at the background alpha 0.75.
constexpr ImU32 kFrameFill = IM_COL32(10, 10, 10, 191);

// A list of pairs rather than a map, so that a test can repeat a name or leave it empty; the items
// keep the order given.
PlotItems items_of(std::vector<std::pair<std::string, ImU32>> named) {
    PlotItems items;
    for (auto& [name, color] : named) {
        items.push_back(std::make_unique<HLine>(HLine(0.0).name(name).color(color)));
    }
    return items;
}

std::vector<std::string> names_of(const LegendWidget& legend) {
    std::vector<std::string> names;
    // Left unsorted on purpose of the check: the names come out in the order in which the legend
    // itself iterates its entries.
    for (const auto& [name, entry] : legend.entries) {
        names.push_back(name);
    }
    return names;
}

// The texts drawn, top to bottom.
std::vector<DrawnText> rows_drawn(const ImGuiFixture& imgui) {
    std::vector<DrawnText> texts = imgui.texts();
    // Stable, so texts at the same height keep their drawing order.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.pos.y < b.pos.y; });
    return texts;
}

// One frame of the legend as the plot runs it: built from the items and the remembered hidden names, drawn,
// and what it learnt kept for the next frame.
struct LegendLoop {
    PlotItems items;
    Legend config;
    std::set<std::string> hidden;
    std::optional<std::string> hovered;

    void frame(ImGuiFixture& imgui) {
        imgui.frame([&] {
            auto legend = LegendWidget::try_new(kPlot, config, items, hidden);
            // A failure here leaves only the lambda: `hidden` and `hovered` then keep the values
            // of the frame before, and the test goes on.
            ASSERT_TRUE(legend);
            (void)legend->ui();
            // Has to follow ui(), because a click takes effect in the frame that handles it, and
            // this legend is gone when the lambda returns.
            hidden = legend->hidden_items();
            hovered = legend->hovered_entry_name();
        });
    }
};

TEST(LegendWidget, OneRowPerNameInByteOrder) {
    const std::set<std::string> none;
    // Items without a name get no row, and without rows there is no legend at all.
    EXPECT_FALSE(LegendWidget::try_new(kPlot, {}, items_of({{"", kRed}, {"", kGreen}}), none));

    const PlotItems items = items_of(
        {{"b", kRed}, {"\xC3\x84", kRed}, {"a", kGreen}, {"", kRed}, {"B", kRed}, {"b", kRed}, {"a", kRed}});
    const auto legend = LegendWidget::try_new(kPlot, {}, items, std::set<std::string>{"b"});
    ASSERT_TRUE(legend);
    // Seven items less the unnamed one and two repeats make four rows. 0x42, 0x61 and 0x62 come
    // first; 0xC3 sorts last because the bytes compare as unsigned.
    EXPECT_EQ(names_of(*legend), (std::vector<std::string>{"B", "a", "b", "\xC3\x84"}));
    // Same colour stays; differing colours leave the row without one.
    EXPECT_EQ(legend->entries.at("b").color, kRed);
    // "a" came first in green, then in red. 0 marks the missing colour, and such a row gets its
    // dot in the text colour when drawn.
    EXPECT_EQ(legend->entries.at("a").color, 0u);
    EXPECT_FALSE(legend->entries.at("b").ticked);
    EXPECT_TRUE(legend->entries.at("a").ticked);
    // The hidden name comes back out unchanged even without drawing, which is what lets LegendLoop
    // feed the set into the next legend.
    EXPECT_EQ(legend->hidden_items(), std::set<std::string>{"b"});
    EXPECT_EQ(legend->hovered_entry_name(), std::nullopt);
}

TEST(LegendWidget, RightTopSitsInsideTheCornerWithLabelsLeftOfTheIcons) {
    ImGuiFixture imgui;
    const PlotItems items =
        items_of({{"Overheating", kRed}, {"Optimal", kGreen}, {"Mixed", kRed}, {"Mixed", kGreen}});
    imgui.frame([&] {
        auto legend = LegendWidget::try_new(kPlot, {}, items, std::set<std::string>{"Optimal"});
        ASSERT_TRUE(legend);
        const Response response = legend->ui();
        EXPECT_FALSE(response.hovered);
        // The response covers the rows and not the frame: it ends 8 px of padding inside the
        // frame's right edge, at 588 or less.
        EXPECT_LE(response.rect.max.x, 596.0f - 8.0f);
    });

    const auto frame = imgui.shapes_of(kFrameFill);
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_FLOAT_EQ(frame[0].max().x, 596.0f);
    EXPECT_FLOAT_EQ(frame[0].min().y, 104.0f);

    const auto rows = rows_drawn(imgui);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, "Mixed");
    EXPECT_EQ(rows[1].text, "Optimal");
    EXPECT_EQ(rows[2].text, "Overheating");
    // The frame's top at 104 plus 4 px of vertical padding puts the first text at 108.
    EXPECT_EQ(rows[0].pos.y, 104.0f + 4.0f);

    // Icons: the ring of each row, then the dot of a ticked row: red for Overheating, the text colour for the
    // mixed one, none for the hidden Optimal row.
    const float icon = 13.0f;
    const auto rings = imgui.shapes_of(ImGui::GetColorU32(ImGuiCol_FrameBg));
    ASSERT_EQ(rings.size(), 3u);
    // Pairs rings with texts by index, which holds as long as the rings are drawn top to bottom.
    for (std::size_t k = 0; k < rings.size(); ++k) {
        EXPECT_NEAR(rings[k].radius(), icon * 0.5f, 0.01f);
        EXPECT_NEAR(rings[k].center().x, 596.0f - 8.0f - icon / 2.0f, 0.01f);
        // Reckons 7 px per character: "Overheating" has 11 and takes 77 px, which must end before
        // the ring's left edge at 581.5 - 6.5 = 575.
        EXPECT_LT(rows[k].pos.x + 7.0f * static_cast<float>(rows[k].text.size()), rings[k].min().x);
    }
    const auto red = imgui.shapes_of(kRed);
    // One red dot although "Mixed" has a red item too: its second colour differs, so that row lost
    // its red.
    ASSERT_EQ(red.size(), 1u);
    EXPECT_NEAR(red[0].radius(), icon * 0.4f, 0.01f);
    EXPECT_NEAR(red[0].center().y, rings[2].center().y, 0.01f);
    EXPECT_EQ(imgui.shapes_of(kGreen).size(), 0u);
    const auto text_colored = imgui.shapes_of(ImGui::GetColorU32(ImGuiCol_Text));
    ASSERT_EQ(text_colored.size(), 1u);
    EXPECT_NEAR(text_colored[0].center().y, rings[0].center().y, 0.01f);
}

TEST(LegendWidget, BottomCornersStackUpwardsFromTheEdge) {
    ImGuiFixture imgui;
    const PlotItems items = items_of({{"a", kRed}, {"b", kGreen}});
    imgui.frame([&] {
        // The alpha has to match the one in kFrameFill, or the lookup of the frame by colour finds
        // nothing.
        auto legend = LegendWidget::try_new(kPlot, {0.75f, nullptr, Corner::LeftBottom}, items, {});
        ASSERT_TRUE(legend);
        (void)legend->ui();
    });
    const auto frame = imgui.shapes_of(kFrameFill);
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_FLOAT_EQ(frame[0].min().x, 104.0f);
    EXPECT_FLOAT_EQ(frame[0].max().y, 396.0f);

    const auto rows = rows_drawn(imgui);
    ASSERT_EQ(rows.size(), 2u);
    // At a bottom corner the first entry sits lowest, so reading from the top gives the names in
    // reverse.
    EXPECT_EQ(rows[0].text, "b");
    EXPECT_EQ(rows[1].text, "a");
    // One 13 px row above the 4 px padding: 396 - 4 - 13 = 379.
    EXPECT_EQ(rows[1].pos.y, 396.0f - 4.0f - 13.0f);
    // Label right of the icon.
    EXPECT_EQ(rows[1].pos.x,
              std::floor(104.0f + 8.0f + 13.0f + 13.0f / 5.0f)); // ImGui puts text on whole pixels
}

TEST(LegendWidget, ClickSwitchesANameOffAndOnAndHoverNamesIt) {
    ImGuiFixture imgui;
    LegendLoop loop{items_of({{"Optimal", kGreen}, {"Overheating", kRed}}), {}, {}, {}};
    // This first frame only serves to find out where the row is drawn.
    loop.frame(imgui);
    const DrawnText optimal = rows_drawn(imgui)[0];
    ASSERT_EQ(optimal.text, "Optimal");
    const ImVec2 on_row{optimal.pos.x + 3.0f, optimal.pos.y + 6.0f};

    // The first click hides the name and the second shows it again; both start from the set the
    // loop kept.
    for (const std::set<std::string>& expected :
         {std::set<std::string>{"Optimal"}, std::set<std::string>{}}) {
        // The pointer rests on the row for one frame before the press, so hovering is checked
        // apart from clicking.
        imgui.pointer(on_row);
        loop.frame(imgui);
        EXPECT_EQ(loop.hovered, "Optimal");
        imgui.pointer(on_row, true);
        loop.frame(imgui);
        imgui.pointer(on_row, false);
        loop.frame(imgui);
        EXPECT_EQ(loop.hidden, expected);
    }
    // The hidden row is drawn all the same, only unticked.
    imgui.pointer(on_row, true);
    loop.frame(imgui);
    imgui.pointer(on_row, false);
    loop.frame(imgui);
    imgui.pointer_away();
    // Draws once more with the pointer gone, so the counts below belong to a legend that was built
    // with the name already hidden.
    loop.frame(imgui);
    EXPECT_EQ(loop.hovered, std::nullopt);
    EXPECT_EQ(loop.hidden, std::set<std::string>{"Optimal"});
    EXPECT_EQ(rows_drawn(imgui).size(), 2u);
    EXPECT_EQ(imgui.shapes_of(kGreen).size(), 0u);
    EXPECT_EQ(imgui.shapes_of(kRed).size(), 1u);
}

} // namespace
} // namespace ventoscoped::widgets
