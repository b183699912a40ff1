/*
 * Feeds simulated clicks, drags and typing to the point table and compares the curve in the shared
 * config afterwards. The fixture keeps the config and the ImGui state across frames, while the
 * table object is built anew for each one. Widgets are located from the shapes and texts of the
 * last drawn frame, so type_into and press_end draw before they look anything up. Sliders and
 * value fields share one numbering: 2p is the temperature of point p and 2p + 1 its speed.
 */
#include "imgui_fixture.hpp"
#include "ventoscoped/widgets/config_file.hpp"
#include "widget_support.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace ventoscoped::widgets {
namespace {

using testing::click_at;
using testing::click_text;
using testing::ImGuiFixture;
using testing::Primitive;
using testing::texts_equal;
using ventocore_config::Config;
using ventocore_config::MatrixPoint;
using Curve = std::vector<MatrixPoint>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Slot in KeysDown that type_into maps to ImGui's Enter; the map and the key state have to use the
// same index.
constexpr int kEnter = 13;

class ConfigFileTest : public ::testing::Test {
  protected:
    void set_curve(Curve curve) { config_->lock()->speed_matrix_mut() = std::move(curve); }
    [[nodiscard]] Curve curve() const {
        const auto live = config_->lock()->speed_matrix();
        return {live.begin(), live.end()};
    }

    // With a fresh table per frame, an edit carries over to the next one only through config_ or
    // ImGui's own state.
    void body() {
        ConfigFile table{config_};
        (void)table.ui();
    }
    void draw() {
        imgui_.frame([&] { body(); });
    }

    // The slider frames (or the value fields beside them) of the last frame, top to bottom: temperature and
    // speed of each block in turn. Only while none is hovered: the dark style gives a hovered frame the
    // colour of a button.
    [[nodiscard]] std::vector<Primitive> frames(bool fields) const {
        std::vector<Primitive> out;
        const auto all = imgui_.shapes_of(ImGui::GetColorU32(ImGuiCol_FrameBg));
        // The shapes alternate slider, field, slider, field. Three points give 12 shapes, and
        // shape 7 becomes field 3, the speed of the middle point.
        for (std::size_t k = fields ? 1 : 0; k < all.size(); k += 2) {
            out.push_back(all[k]);
        }
        return out;
    }
    [[nodiscard]] std::vector<Primitive> sliders() const { return frames(false); }
    [[nodiscard]] std::vector<Primitive> fields() const { return frames(true); }

    // Clicks value field `index`, types `text` and presses Enter.
    void type_into(std::size_t index, const std::string& text) {
        draw();
        const auto found = fields();
        // A failed ASSERT leaves just this helper, not the calling test, which then goes on with
        // its own checks.
        ASSERT_GT(found.size(), index);
        click_at(imgui_, found[index].center(), [&] { body(); });
        for (const char c : text) {
            imgui_.io().AddInputCharacter(static_cast<unsigned>(c));
            draw();
        }
        ImGuiIO& io = imgui_.io();
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        // Held for one frame and released in the next, so that a later call produces a new key
        // press; the second frame also shows the finished value.
        io.KeysDown[kEnter] = true;
        draw();
        io.KeysDown[kEnter] = false;
        draw();
    }

    // Presses slider `index` at its left or right end and returns the curve afterwards.
    Curve press_end(std::size_t index, bool right) {
        draw();
        const auto frames = sliders();
        // ASSERT needs a function returning void, so a missing slider is reported here and an
        // empty curve returned, which fails the caller's size check.
        EXPECT_GT(frames.size(), index);
        if (frames.size() <= index) {
            return {};
        }
        const Primitive& frame = frames[index];
        // One pixel inside the end still falls in the slider's end zone, so the value becomes the
        // exact limit and not one near it.
        click_at(imgui_, {right ? frame.max().x - 1.0f : frame.min().x + 1.0f, frame.center().y},
                 [&] { body(); });
        return curve();
    }

    ImGuiFixture imgui_;
    SharedConfig config_ = make_shared_value<Config>(Config::default_config());
};

TEST_F(ConfigFileTest, EachSliderRunsBetweenTheNeighboursOrTheCorners) {
    struct Case {
        const char* name;
        Curve curve;
        std::size_t point;
        // temp range, then speed range
        std::array<double, 4> range;
    };
    const Curve three{{20, 10}, {50, 40}, {80, 100}};
    // In the two corner cases one neighbour lies beyond the corner, at -10 or 120, and the limit
    // is 0 or 100 instead.
    const std::vector<Case> cases = {
        {"first point starts at the lower corner", three, 0, {0, 50, 0, 40}},
        {"middle point between its neighbours", three, 1, {20, 80, 10, 100}},
        {"last point ends at the upper corner", three, 2, {50, 100, 40, 100}},
        {"(0, 0) in the middle is bounded by the corner", {{-10, 0}, {0, 0}, {50, 50}}, 1, {0, 50, 0, 50}},
        {"(100, 100) in the middle is bounded by the corner",
         {{20, 20}, {100, 100}, {120, 100}},
         1,
         {20, 100, 20, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t axis = 0; axis < 2; ++axis) {
            for (const bool right : {false, true}) {
                // Reset before each press, as the previous one may have changed the curve.
                set_curve(c.curve);
                // For the middle point's speed at the right end this is slider 1 x 2 + 1 = 3,
                // compared with range[1 x 2 + 1] = 100; the other coordinates must stay as they
                // were.
                const Curve after = press_end(c.point * 2 + axis, right);
                ASSERT_EQ(after.size(), c.curve.size());
                Curve expected = c.curve;
                (axis == 0 ? expected[c.point].temp : expected[c.point].speed) =
                    c.range[axis * 2 + (right ? 1 : 0)];
                EXPECT_EQ(after, expected) << (axis == 0 ? "temp" : "speed") << (right ? " max" : " min");
            }
        }
    }
}

// The value stands beside its slider, not inside it.
TEST_F(ConfigFileTest, EachValueIsShownOnceInAFieldRightOfItsSlider) {
    set_curve({{20, 10}, {50, 40}, {80, 100}});
    draw();
    const auto tracks = sliders();
    const auto values = fields();
    ASSERT_EQ(tracks.size(), 6u);
    ASSERT_EQ(values.size(), 6u);
    // In field order and with no value repeated, so each text can be matched exactly once.
    const std::vector<std::string> shown{"20.0", "10.0", "50.0", "40.0", "80.0", "100.0"};
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(shown[k]);
        const auto texts = texts_equal(imgui_, shown[k]);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_GT(texts[0].pos.x, values[k].min().x);
        EXPECT_LT(texts[0].pos.x, values[k].max().x);
        EXPECT_LT(tracks[k].max().x, values[k].min().x);
        EXPECT_EQ(tracks[k].center().y, values[k].center().y) << "in the slider's row";
    }
}

// The toolkit applies typed text to the value typing started from: "*2" doubles it, "+-5" takes 5 off. A
// result that is no finite number leaves that value; a finite one is clamped into the range.
TEST_F(ConfigFileTest, ATypedValueIsClampedIntoTheRangeAndOnlyAFiniteOneIsTaken) {
    // Fields: 0 the first point's temperature (0, range 0 to 50), 2 the middle one's (50, range 0 to 80),
    // 3 its speed (40, range 10 to 100).
    const Curve start{{0, 10}, {50, 40}, {80, 100}};
    struct Case {
        std::size_t field;
        std::string typed;
        double expected;
    };
    // From 50 in field 2, "*1.5" gives 75, "/4" gives 12.5 and "+-20" gives 30, while "1e99" is
    // finite and clamps to 80. "*1e999" is infinite from 50 but NaN from the 0 in field 0; both
    // leave the old value.
    const std::vector<Case> cases = {
        {2, "150", 80},   {2, "-5", 0},      {2, "33", 33},       {2, "*1.5", 75}, {2, "/4", 12.5},
        {2, "+-20", 30},  {2, "1e99", 80},   {0, "*1e999", 0},    {0, "nan", 0},   {0, "inf", 0},
        {0, "1e999", 0},  {2, "*1e999", 50}, {2, "+-1e999", 50},  {2, "-inf", 50}, {2, "-nan", 50},
        {2, "1e999", 50}, {3, "*1e999", 40}, {3, "infinity", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        set_curve(start);
        type_into(c.field, c.typed);
        Curve expected = start;
        (c.field % 2 == 0 ? expected[c.field / 2].temp : expected[c.field / 2].speed) = c.expected;
        EXPECT_EQ(curve(), expected);
        // Enter ended the typing: the field shows the value again, and more characters change nothing.
        imgui_.io().AddInputCharacter('7');
        draw();
        EXPECT_EQ(curve(), expected);
        // The same number can stand elsewhere: typing 150 makes the middle temperature 80.0, which
        // the last point shows too. So the count takes in just the texts inside this field's
        // rectangle.
        const Primitive field = fields().at(c.field);
        const auto shown = texts_equal(imgui_, fmt::format("{:.1f}", c.expected));
        EXPECT_EQ(std::ranges::count_if(shown,
                                        [&](const auto& t) {
                                            return t.pos.x > field.min().x && t.pos.x < field.max().x &&
                                                   t.pos.y > field.min().y && t.pos.y < field.max().y;
                                        }),
                  1);
    }
}

TEST_F(ConfigFileTest, DraggingTheFieldStopsAtTheNeighbours) {
    for (const float dx : {1000.0f, -1000.0f, 10.0f}) {
        SCOPED_TRACE(dx);
        set_curve({{20, 10}, {50, 40}, {80, 100}});
        // Long enough after the last press that this one is no double click, which would start typing.
        for (int idle = 0; idle < 30; ++idle) {
            draw();
        }
        // Field 3 is the middle point's speed, 40, held between 10 and 100.
        const ImVec2 from = fields().at(3).center();
        imgui_.pointer(from, true);
        draw();
        for (int step = 1; step <= 10; ++step) {
            imgui_.pointer({from.x + dx * static_cast<float>(step) / 10.0f, from.y}, true);
            draw();
        }
        imgui_.pointer({from.x + dx, from.y}, false);
        draw();
        // Without this the field would stay hovered and change colour, and the next round's
        // fields() would miss it.
        imgui_.pointer_away();
        const double speed = curve()[1].speed;
        // The long drags overshoot and must end exactly on a limit; the short one must raise the
        // value by less than 10 without reaching one.
        if (dx > 100.0f) {
            EXPECT_EQ(speed, 100.0);
        } else if (dx < -100.0f) {
            EXPECT_EQ(speed, 10.0);
        } else {
            EXPECT_GT(speed, 40.0);
            EXPECT_LT(speed, 50.0);
        }
    }
}

TEST_F(ConfigFileTest, AddInMiddleInsertsTheMidpointShownFromTheNextFrame) {
    set_curve({{20, 10}, {50, 40}, {80, 100}});
    draw();
    EXPECT_EQ(texts_equal(imgui_, "Add in middle").size(), 2u);
    EXPECT_EQ(texts_equal(imgui_, "Add").size(), 1u);
    // The index counts from 0, so 1 is the gap between the second and third points: (50 + 80) / 2
    // = 65 and (40 + 100) / 2 = 70.
    ASSERT_TRUE(click_text(
        imgui_, "Add in middle", [&] { body(); }, 1));
    EXPECT_EQ(curve(), (Curve{{20, 10}, {50, 40}, {65, 70}, {80, 100}}));
    EXPECT_EQ(texts_equal(imgui_, "Temperature").size(), 3u); // the click frame drew the old copy
    draw();
    EXPECT_EQ(texts_equal(imgui_, "Temperature").size(), 4u);
}

TEST_F(ConfigFileTest, AddAppendsTheUpperCornerOnlyWhileTheLastPointIsNotThere) {
    set_curve({{20, 10}, {80, 90}});
    draw();
    ASSERT_TRUE(click_text(imgui_, "Add", [&] { body(); }));
    EXPECT_EQ(curve(), (Curve{{20, 10}, {80, 90}, {100, 100}}));
    draw();
    // The match is on the whole text, so the two "Add in middle" buttons do not count here.
    EXPECT_TRUE(texts_equal(imgui_, "Add").empty());
    EXPECT_EQ(texts_equal(imgui_, "Add in middle").size(), 2u);
    EXPECT_EQ(texts_equal(imgui_, "Remove").size(), 3u);
}

TEST_F(ConfigFileTest, RemoveDownToAnEmptyCurveThatOffersNothing) {
    set_curve({{30, 30}, {60, 60}});
    draw();
    // Without an index the first match is clicked, so the first point goes.
    ASSERT_TRUE(click_text(imgui_, "Remove", [&] { body(); }));
    EXPECT_EQ(curve(), (Curve{{60, 60}}));
    draw();
    ASSERT_TRUE(click_text(imgui_, "Remove", [&] { body(); }));
    EXPECT_TRUE(curve().empty());
    draw();
    // An empty curve draws no text at all, not even an Add button.
    EXPECT_TRUE(imgui_.texts().empty());
}

TEST_F(ConfigFileTest, HandEditedCurvesDrawAndEditWithinFiniteRanges) {
    const std::vector<std::pair<const char*, Curve>> cases = {
        {"NaN values", {{NaN, 50}, {50, NaN}, {NaN, NaN}}},
        {"infinities", {{-INF, 0}, {INF, INF}}},
        {"outside 0 to 100", {{-40, 0}, {150, 100}, {1e300, 100}}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        // Set once per case, so edits pile up: later sliders work beside neighbours that earlier
        // presses have already changed.
        set_curve(c);
        for (std::size_t slider = 0; slider < c.size() * 2; ++slider) {
            for (const bool right : {false, true}) {
                const Curve after = press_end(slider, right);
                ASSERT_EQ(after.size(), c.size());
                // Just the coordinate under the pressed slider has to be finite; the others may
                // still hold NaN or infinity.
                const double value = slider % 2 == 0 ? after[slider / 2].temp : after[slider / 2].speed;
                EXPECT_TRUE(std::isfinite(value)) << "slider " << slider;
            }
        }
    }
}

TEST_F(ConfigFileTest, ThousandsOfPointsDrawOnlyWhatFits) {
    Curve many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back({i / 50.0, i / 50.0});
    }
    set_curve(many);
    draw();
    const auto shown = texts_equal(imgui_, "Temperature");
    // A drawn block has one Temperature label, so the count stands for the blocks drawn out of
    // 5000.
    EXPECT_GT(shown.size(), 1u);
    EXPECT_LT(shown.size(), 50u);
}

} // namespace
} // namespace ventoscoped::widgets
