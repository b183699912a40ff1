// The whole system end to end: the built GUI under Xvfb on the lavapipe device, with the real helper and
// the real daemon running against a fake card in the sandbox. Screenshots (kept in gui-e2e/ of the build
// tree) show what it draws; xdotool clicks and drags; the configuration file and the daemon's log show what
// the clicks did.
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "ventocore/helper_cmd.hpp"
#include "ventocore_config/fan.hpp"
#include "x11_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace ventocore_config {
void PrintTo(const MatrixPoint& point, std::ostream* os) {
    *os << "(" << point.temp << ", " << point.speed << ")";
}
} // namespace ventocore_config

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace x11_session;

const fs::path kConfig = "/etc/ventord/config.toml";
const std::string kSocket = ventocore::helper_cmd::sock_file().string();

// ImGui's default button and the slider and field frames over the default window background, and the
// curve editor's point markers.
constexpr Rgb kButton{44, 99, 167};
constexpr Rgb kHovered{66, 150, 250};
constexpr Rgb kFrame{32, 56, 92};
constexpr Rgb kMarker{0, 0, 139};
// The dark style's window background, 0.06 grey, opaque; the plots' extreme background, its 0.04 grey
// title bar; the fan curve.
constexpr Rgb kWindow{15, 15, 15};
constexpr Rgb kPlot{10, 10, 10};
constexpr Rgb kCurve{0, 0, 255};
// The Monitoring page's legend marks of "Optimal" and "Overheating", the Save section's "Saved" and the
// Reload row's "Reloaded".
constexpr Rgb kOptimal{173, 216, 230};
constexpr Rgb kOverheating{139, 0, 0};
constexpr Rgb kSaved{0, 255, 0};
constexpr Rgb kReloaded{0, 100, 0};
// A failed save's "Failure. {}".
constexpr Rgb kFailure{255, 0, 0};

constexpr std::string_view kCurveText = "[[20.0, 10.0], [50.0, 40.0], [80.0, 90.0]]";

// Drawn: not a black window.
bool drawn(const Image& image) {
    return image.width > 0 &&
           image.count(Rgb{0, 0, 0}) < static_cast<std::size_t>(image.width) * image.height / 20;
}

// The tab buttons of the top panel, left to right.
std::vector<Image::Box> tabs(const Image& image) {
    return image.areas(kButton, 0, 0, image.width, 45, 100);
}

// The curve's points in the left column, top to bottom.
std::vector<Image::Box> markers(const Image& image) {
    return image.areas(kMarker, 0, 45, image.width / 2, image.height, 6, 2);
}

bool config_page(const Image& image) {
    return markers(image).size() == 3;
}

// The point table's first buttons start 20 points right of the middle: the layout fits the window's width.
bool follows_width(const Image& image) {
    const auto buttons = image.areas(kButton, 0, 45, image.width, 200, 100);
    return !buttons.empty() && std::abs(buttons.front().x0 - (image.width / 2 + 20)) <= 4;
}

// The buttons of the left column below the plot: "Save", then one "Reload" per daemon.
std::vector<Image::Box> section_buttons(const Image& image, const Image::Box& lowest_marker) {
    return image.areas(kButton, 0, lowest_marker.y1 + 20, image.width / 2, image.height, 100);
}

// The most frequent colour within the columns [x0, x1) and rows [y0, y1).
Rgb most_frequent(const Image& image, int x0, int y0, int x1, int y1) {
    std::map<std::tuple<int, int, int>, int> seen;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            const Rgb c = image.at(x, y);
            ++seen[{c.r, c.g, c.b}];
        }
    }
    const auto top = std::ranges::max_element(seen, {}, [](const auto& entry) { return entry.second; });
    if (top == seen.end()) {
        return {-1, -1, -1};
    }
    const auto [r, g, b] = top->first;
    return {r, g, b};
}

// Across the edges of the red triangle drawn under the GUI: pixel pairs 2 to 4 points inside and outside an
// edge where each side is one plain colour, and among them the pairs where the inside is redder and less
// blue than the outside, as when the triangle (inside) and the blue clear (outside) show through. Content
// that crosses an edge changes colour across it too, but not that way.
struct EdgeSamples {
    int plain = 0;
    int tinted = 0;
};

EdgeSamples across_triangle_edges(const Image& image) {
    struct Point {
        double x, y;
    };
    const auto screen = [&](double x, double y) {
        return Point{(x + 1.0) / 2.0 * image.width, (y + 1.0) / 2.0 * image.height};
    };
    const std::array<Point, 3> corners{screen(-0.5, -0.25), screen(0.0, 0.5), screen(0.25, -0.1)};
    const Point centre{(corners[0].x + corners[1].x + corners[2].x) / 3.0,
                       (corners[0].y + corners[1].y + corners[2].y) / 3.0};
    EdgeSamples samples;
    for (std::size_t k = 0; k < 3; ++k) {
        const Point a = corners[k];
        const Point b = corners[(k + 1) % 3];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        Point out{(a.y - b.y) / length, (b.x - a.x) / length};
        const Point middle{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
        if (out.x * (middle.x - centre.x) + out.y * (middle.y - centre.y) < 0.0) {
            out = {-out.x, -out.y};
        }
        for (double t = 8.0; t < length - 8.0; t += 1.0) {
            const Point p{a.x + (b.x - a.x) * t / length, a.y + (b.y - a.y) * t / length};
            const auto side = [&](double sign) -> std::optional<Rgb> {
                std::optional<Rgb> colour;
                for (const double d : {2.0, 3.0, 4.0}) {
                    const Rgb c = image.at(static_cast<int>(std::lround(p.x + sign * d * out.x)),
                                           static_cast<int>(std::lround(p.y + sign * d * out.y)));
                    if (colour && !(*colour == c)) {
                        return std::nullopt;
                    }
                    colour = c;
                }
                return colour;
            };
            const auto inside = side(-1.0);
            const auto outside = side(1.0);
            if (!inside || !outside) {
                continue;
            }
            ++samples.plain;
            if (inside->r > outside->r && inside->b < outside->b) {
                ++samples.tinted;
            }
        }
    }
    return samples;
}

class GuiE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        if (const auto missing = missing_tool()) {
            GTEST_SKIP() << *missing;
        }
        // One folder per test: ctest runs them side by side.
        artefacts_ =
            fs::current_path() / "gui-e2e" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(artefacts_);
        sandbox::reset_drm();
        sandbox::add_card(0);
        sandbox::add_hwmon(0);
        fs::remove_all(kConfig.parent_path());
        fs::remove(kSocket);
    }

    static void write_config(std::string_view curve = kCurveText) {
        sandbox::mkdirs(kConfig.parent_path());
        sandbox::write_file(kConfig, "log_level = \"Info\"\nspeed_matrix = " + std::string(curve) + "\n");
    }

    // The GUI on a fresh X server, with the given changes to its environment.
    void start_gui(std::vector<std::string> env = {}) {
        xvfb_.emplace(artefacts_);
        ASSERT_TRUE(xvfb_->ready()) << read_or_empty(artefacts_ / "xvfb.err");
        std::vector<std::string> full = gui_env(xvfb_->display());
        full.insert(full.end(), env.begin(), env.end());
        gui_.emplace(std::vector<std::string>{VENTOSCOPED_PATH}, full, artefacts_ / "gui.out",
                     artefacts_ / "gui.err");
        ASSERT_TRUE(gui_->started());
        window_ = find_window(xvfb_->display(), "Vento Scope");
        ASSERT_FALSE(window_.empty()) << "no window; stderr: " << read_or_empty(artefacts_ / "gui.err");
    }

    std::optional<Image> wait_for(const std::string& name, const std::function<bool(const Image&)>& good) {
        return x11_session::wait_for(xvfb_->display(), window_, artefacts_ / (name + ".png"), good);
    }

    void click(const Image::Box& box) { click_at(xvfb_->display(), window_, box.cx(), box.cy()); }

    fs::path artefacts_;
    std::optional<Xvfb> xvfb_;
    std::optional<Process> gui_;
    std::string window_;
};

TEST_F(GuiE2e, ShowsPagesSavesTheDraggedCurveReloadsTheDaemonResizesAndClosesWithStatusZero) {
    write_config();
    const std::string written = read_or_empty(kConfig);
    Process helper({VENTOSCOPE_HELPER_PATH}, {"VENTORIA_LOG"}, artefacts_ / "helper.out",
                   artefacts_ / "helper.err");
    ASSERT_TRUE(eventually([] { return fs::exists(kSocket); })) << read_or_empty(artefacts_ / "helper.err");
    Process daemon({VENTORD_PATH, "service"}, {"VENTORIA_LOG"}, artefacts_ / "daemon.out",
                   artefacts_ / "daemon.err");
    ASSERT_TRUE(eventually([] { return fs::exists("/var/lib/ventord/ventord.pid"); }))
        << read_or_empty(artefacts_ / "daemon.err");
    start_gui({"VENTORIA_LOG"});

    // The Config page with its three curve points, the tab bar above it, and the daemon's Reload row.
    auto first = wait_for("1-config", [](const Image& i) {
        return drawn(i) && tabs(i).size() == 3 && config_page(i) &&
               section_buttons(i, markers(i).back()).size() == 2;
    });
    ASSERT_TRUE(first);
    ASSERT_EQ(first->width, 1024);
    ASSERT_EQ(first->height, 768);
    ASSERT_TRUE(drawn(*first));
    const auto tab_boxes = tabs(*first);
    ASSERT_EQ(tab_boxes.size(), 3u) << "the tab bar";
    EXPECT_TRUE(follows_width(*first));
    EXPECT_EQ(tab_boxes[0].y0, tab_boxes[2].y0);
    EXPECT_LT(tab_boxes[0].x1, tab_boxes[1].x0);
    EXPECT_LT(tab_boxes[1].x1, tab_boxes[2].x0);
    // Markers top to bottom: the last one is the curve's first point (lowest temperature).
    const auto points = markers(*first);
    ASSERT_EQ(points.size(), 3u);
    const auto buttons = section_buttons(*first, points.back());
    ASSERT_EQ(buttons.size(), 2u) << "Save and one Reload";
    // The GUI only read the file.
    EXPECT_EQ(read_or_empty(kConfig), written);

    // "Monitoring" shows its plot with the legend and no curve points.
    EXPECT_EQ(first->count(kOptimal), 0u);
    click(tab_boxes[1]);
    auto monitoring = wait_for("2-monitoring", [](const Image& i) { return i.count(kOptimal) > 30; });
    ASSERT_TRUE(monitoring);
    EXPECT_GT(monitoring->count(kOptimal), 30u) << "no \"Optimal\" in the legend";
    EXPECT_GT(monitoring->count(kOverheating), 30u) << "no \"Overheating\" in the legend";
    EXPECT_FALSE(config_page(*monitoring));
    click(tab_boxes[0]);
    ASSERT_TRUE(wait_for("3-config-again", config_page));

    // Drag the first point 50 points right and 50 up, in small steps, then save.
    const Image::Box point = points.back();
    std::string drag = pointer_to(window_, point.cx(), point.cy()) + " mousedown 1 sleep 0.3";
    for (int step = 0; step < 10; ++step) {
        drag += " mousemove_relative -- 5 -5 sleep 0.1";
    }
    xdotool(xvfb_->display(), drag + " sleep 0.3 mouseup 1");
    click(buttons[0]);
    auto saved = wait_for("4-saved", [](const Image& i) { return i.count(kSaved) > 20; });
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->count(kSaved), 20u) << "no \"Saved\"";
    auto config = ventocore_config::Config::from_toml(read_or_empty(kConfig));
    ASSERT_TRUE(config) << read_or_empty(kConfig);
    const auto matrix = config->speed_matrix();
    ASSERT_EQ(matrix.size(), 3u);
    // 0.18 per point: about 9 more on each axis.
    EXPECT_GT(matrix[0].temp, 25.0);
    EXPECT_LT(matrix[0].temp, 33.0);
    EXPECT_GT(matrix[0].speed, 15.0);
    EXPECT_LT(matrix[0].speed, 23.0);
    EXPECT_EQ(matrix[1].temp, 50.0);
    EXPECT_EQ(matrix[1].speed, 40.0);
    EXPECT_EQ(matrix[2].temp, 80.0);
    EXPECT_EQ(matrix[2].speed, 90.0);
    EXPECT_EQ(config->log_level(), ventocore::LogLevel::Info);

    // "Reload" makes the daemon read the saved file again.
    click(buttons[1]);
    EXPECT_TRUE(eventually([&] {
        return read_or_empty(artefacts_ / "daemon.err").find("> Reloading config...\n") != std::string::npos;
    })) << read_or_empty(artefacts_ / "daemon.err");
    EXPECT_TRUE(wait_for("5-reloaded", [](const Image& i) { return i.count(kReloaded) > 20; }));

    // A new size: drawn again at that size, tab bar included, the point table following the half width.
    xdotool(xvfb_->display(), "windowsize " + window_ + " 800 600");
    auto resized = wait_for("6-resized", [](const Image& i) {
        return i.width == 800 && i.height == 600 && drawn(i) && tabs(i).size() == 3 && follows_width(i);
    });
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 800);
    EXPECT_TRUE(drawn(*resized));
    EXPECT_EQ(tabs(*resized).size(), 3u);
    EXPECT_TRUE(follows_width(*resized)) << "the page did not follow the new size";
    EXPECT_FALSE(markers(*resized).empty());

    ASSERT_TRUE(send_close_request(xvfb_->display(), window_id(window_)));
    EXPECT_EQ(gui_->wait_for_exit(5s), std::optional<int>(0)) << read_or_empty(artefacts_ / "gui.err");
    EXPECT_EQ(read_or_empty(artefacts_ / "gui.out"), "");
    EXPECT_TRUE(daemon.running()) << read_or_empty(artefacts_ / "daemon.err");
    EXPECT_TRUE(helper.running()) << read_or_empty(artefacts_ / "helper.err");
}

// Every page covers what the back end draws under the GUI with opaque panels; the plots' background is the
// style's near-black extreme background, so the blue curve stands out.
TEST_F(GuiE2e, PagesHideTheTriangleAndThePlotsSetTheCurveOffOnNearBlack) {
    write_config();
    start_gui();
    auto config = wait_for("1-config",
                           [](const Image& i) { return drawn(i) && tabs(i).size() == 3 && config_page(i); });
    ASSERT_TRUE(config);
    const auto tab_boxes = tabs(*config);
    ASSERT_EQ(tab_boxes.size(), 3u);
    click(tab_boxes[1]);
    auto monitoring = wait_for("2-monitoring", [](const Image& i) { return i.count(kOptimal) > 30; });
    ASSERT_TRUE(monitoring);
    click(tab_boxes[2]);
    auto settings = wait_for(
        "3-settings", [](const Image& i) { return drawn(i) && !config_page(i) && i.count(kOptimal) == 0; });
    ASSERT_TRUE(settings);

    for (const auto& [name, page] : {std::pair{"Config", &*config}, std::pair{"Monitoring", &*monitoring},
                                     std::pair{"Settings", &*settings}}) {
        SCOPED_TRACE(name);
        const EdgeSamples edges = across_triangle_edges(*page);
        EXPECT_GT(edges.plain, 300) << "too few plain spots along the triangle's edges to tell";
        EXPECT_EQ(edges.tinted, 0) << "the triangle or the clear colour shows through";
        EXPECT_EQ(page->count(Rgb{255, 0, 0}), 0u);
    }
    EXPECT_EQ(most_frequent(*config, 0, 0, config->width, config->height), kWindow);
    EXPECT_EQ(most_frequent(*settings, 0, 0, settings->width, settings->height), kWindow);
    EXPECT_EQ(config->at(config->width - 5, config->height - 5), kWindow);

    // The curve's plot in the left column, the temperature plot across the page.
    const auto points = markers(*config);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(most_frequent(*config, 10, 50, config->width / 2 - 10, points.front().y0), kPlot);
    EXPECT_EQ(most_frequent(*monitoring, 10, 100, monitoring->width - 10, 600), kPlot);
    // Only fully covered pixels of the curve reach pure blue; its markers lie under it.
    std::size_t curve = 0;
    for (int y = points.front().y0; y <= points.back().y1; ++y) {
        for (int x = points.back().x0; x <= points.front().x1; ++x) {
            curve += config->at(x, y) == kCurve ? 1 : 0;
        }
    }
    EXPECT_GE(curve, 3u) << "no fully covered curve pixel";
}

// A value typed into a point's field (click, type, Enter) reaches the curve and the saved file, a text that
// gives no finite number changes nothing; a click on a curve point right after the pointer jumped there
// moves nothing; a save without the helper says it failed.
TEST_F(GuiE2e, TypedValuesAreSavedAndAClickAfterAPointerJumpMovesNoPoint) {
    write_config("[[0.0, 10.0], [50.0, 40.0], [80.0, 90.0]]");
    Process helper({VENTOSCOPE_HELPER_PATH}, {"VENTORIA_LOG"}, artefacts_ / "helper.out",
                   artefacts_ / "helper.err");
    ASSERT_TRUE(eventually([] { return fs::exists(kSocket); })) << read_or_empty(artefacts_ / "helper.err");
    start_gui();
    auto first = wait_for("1-config", [](const Image& i) {
        return drawn(i) && config_page(i) && section_buttons(i, markers(i).back()).size() == 1;
    });
    ASSERT_TRUE(first);
    const auto points = markers(*first);
    ASSERT_EQ(points.size(), 3u);
    const Image::Box save = section_buttons(*first, points.back()).at(0);
    const auto saved_curve = [&] {
        auto saved = ventocore_config::Config::from_toml(read_or_empty(kConfig));
        return saved ? std::vector<ventocore_config::MatrixPoint>(saved->speed_matrix().begin(),
                                                                  saved->speed_matrix().end())
                     : std::vector<ventocore_config::MatrixPoint>{};
    };
    using Curve = std::vector<ventocore_config::MatrixPoint>;

    // The pointer moves far from the middle point, then jumps onto it and clicks there.
    const Image::Box middle = points[1];
    xdotool(xvfb_->display(), pointer_to(window_, first->width - 40, first->height - 40) +
                                  " mousemove_relative 1 1 sleep 0.3 " +
                                  pointer_to(window_, middle.cx(), middle.cy()) + " click 1 sleep 0.3");
    click(save);
    ASSERT_TRUE(wait_for("2-saved", [](const Image& i) { return i.count(kSaved) > 20; }));
    EXPECT_EQ(saved_curve(), (Curve{{0, 10}, {50, 40}, {80, 90}})) << read_or_empty(kConfig);

    // The fields of the table's first three rows (the first point's two, the middle point's temperature):
    // right of the sliders, in the right column.
    const auto frames = first->areas(kFrame, first->width / 2, 45, first->width, 400, 50);
    std::vector<Image::Box> fields;
    for (const Image::Box& box : frames) {
        if (fields.empty() || box.y0 > fields.back().y0 + 2) {
            fields.push_back(box);
        } else if (box.x0 > fields.back().x0) {
            fields.back() = box;
        }
    }
    ASSERT_GE(fields.size(), 3u);
    // 0 times an infinity is no number: the first point stays at 0 °C. The speed above the next point's 40
    // is held there; the middle temperature within its range is taken as typed.
    for (const auto& [field, text] :
         {std::pair{fields[0], "'*1e999'"}, std::pair{fields[1], "70"}, std::pair{fields[2], "35"}}) {
        click(field);
        xdotool(xvfb_->display(),
                std::string("type --delay 100 ") + text + " sleep 0.3 key Return sleep 0.3");
    }
    click(save);
    EXPECT_TRUE(eventually([&] {
        return saved_curve() == Curve{{0, 40}, {35, 40}, {80, 90}};
    })) << read_or_empty(kConfig);
    EXPECT_TRUE(wait_for("3-typed", [](const Image& i) { return i.count(kSaved) > 20; }));
    for (const std::string_view word : {"nan", "inf"}) {
        EXPECT_EQ(read_or_empty(kConfig).find(word), std::string::npos) << read_or_empty(kConfig);
    }

    // The pointer still over "Save" lights it up; once it jumps out of the window, which keeps the input
    // focus as with a click-to-focus window manager, nothing stays lit.
    const auto hovered = wait_for("4-hovered", [](const Image& i) { return i.count(kHovered) > 100; });
    ASSERT_TRUE(hovered);
    EXPECT_GT(hovered->count(kHovered), 100u);
    xdotool(xvfb_->display(), "windowfocus --sync " + window_ + " " +
                                  pointer_to(window_, first->width + 100, first->height + 100));
    const auto left = wait_for("5-left", [](const Image& i) { return i.count(kHovered) == 0; });
    ASSERT_TRUE(left);
    EXPECT_EQ(left->count(kHovered), 0u);

    // With the helper gone, the next save shows its failure in red in place of "Saved".
    helper.terminate();
    ASSERT_TRUE(helper.wait_for_exit(5s).has_value());
    const std::string before_failure = read_or_empty(kConfig);
    click(save);
    const auto failed =
        wait_for("6-failed", [](const Image& i) { return i.count(kFailure) > 20 && i.count(kSaved) == 0; });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->count(kSaved), 0u) << "still \"Saved\"";
    // On the Save button's row, right of it.
    const Image::Box label = failed->find(kFailure, save.y0, save.y1 + 1);
    ASSERT_FALSE(label.empty());
    EXPECT_GT(label.x0, save.x1);
    EXPECT_TRUE(eventually([&] {
        return read_or_empty(artefacts_ / "gui.err")
                   .find("ventoscoped::widgets::change_fan_settings > Failed to save config. GuiHelper(") !=
               std::string::npos;
    })) << read_or_empty(artefacts_ / "gui.err");
    EXPECT_EQ(read_or_empty(kConfig), before_failure);
}

// A start-up that cannot go on stops before any window opens, with its message and status 1.
TEST_F(GuiE2e, StartUpFailuresStopBeforeTheWindowWithTheirMessage) {
    struct Case {
        const char* name;
        bool as_nobody;
        bool no_threads;
        const char* message;
    };
    const std::vector<Case> cases{
        {"the configuration path is a folder", false, false,
         "No FAN config: Io(Os { code: 21, kind: IsADirectory, message: \"Is a directory\" })\n"},
        // The desktop user may not write into /etc/ventord.
        {"no file and no right to create it", true, false,
         "No FAN config: Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })\n"},
        {"no thread for the refresh", true, true,
         "Failed building the Runtime: Os { code: 11, kind: WouldBlock, message: \"Resource temporarily "
         "unavailable\" }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.as_nobody && !sandbox::real_root()) {
            continue;
        }
        fs::remove_all(kConfig.parent_path());
        fs::create_directories(c.as_nobody ? kConfig.parent_path() : kConfig);
        const fs::path err = artefacts_ / "stop.err";
        std::vector<std::string> env{"DISPLAY", "WAYLAND_DISPLAY"}; // a start-up that went on fails there
        if (c.no_threads) {
            // The leak checker would need a thread of its own.
            env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        }
        sandbox::Process gui({VENTOSCOPED_PATH}, {.env = env, .err = err, .before_exec = [&] {
                                                      if (c.as_nobody && !sandbox::drop_to_nobody()) {
                                                          return false;
                                                      }
                                                      if (c.no_threads) {
                                                          // This process is all that nobody may run.
                                                          const rlimit one{1, 1};
                                                          ::setrlimit(RLIMIT_NPROC, &one);
                                                      }
                                                      // A start-up that hangs is ended by SIGALRM (status
                                                      // 142) instead of stalling the run.
                                                      ::alarm(30);
                                                      return true;
                                                  }});
        const int status = gui.wait();
        EXPECT_EQ(status, 1);
        // The library's own error line may come first.
        const std::string text = read_or_empty(err);
        EXPECT_TRUE(text.ends_with(c.message)) << text;
        EXPECT_EQ(text.find("Failed to"), std::string::npos) << "went on to the window: " << text;
    }
}

// The log filter comes from VENTORIA_LOG, "DEBUG" when it is unset; with no helper the refresh warns.
TEST_F(GuiE2e, KeepsTheLogFilterItIsGiven) {
    write_config();
    // The target is padded to the longest one printed before it.
    const std::regex warning(R"((^|\n) WARN  ventoscoped::app +> Failed to load amd fan services pid list\. )"
                             R"(GuiHelper\(NoSockFile\)\n)");
    for (const std::string filter : {"", "error"}) {
        SCOPED_TRACE("VENTORIA_LOG=" + filter);
        start_gui({filter.empty() ? "VENTORIA_LOG" : "VENTORIA_LOG=" + filter});
        if (HasFatalFailure()) {
            return;
        }
        const bool warned =
            eventually([&] { return std::regex_search(read_or_empty(artefacts_ / "gui.err"), warning); }, 3s);
        EXPECT_EQ(warned, filter.empty()) << read_or_empty(artefacts_ / "gui.err");
        ASSERT_TRUE(send_close_request(xvfb_->display(), window_id(window_)));
        EXPECT_EQ(gui_->wait_for_exit(5s), std::optional<int>(0));
    }
}

} // namespace
