// The window back end end to end: a stand-in GUI on the real back end runs under Xvfb on the lavapipe
// device; screenshots show what it draws, xdotool resizes and clicks, a WM_DELETE_WINDOW message closes it.
#include "x11_session.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace x11_session;

const fs::path kArtefacts = fs::current_path() / "backend-e2e";

constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kButton{200, 120, 40};
// The demo's window background, which its style makes nearly transparent.
constexpr Rgb kPanel{30, 60, 90};

// The triangle's vertices and centre in normalised device coordinates (y grows downwards).
constexpr double kCentreX = (-0.5 + 0.0 + 0.25) / 3.0;
constexpr double kCentreY = (-0.25 + 0.5 - 0.1) / 3.0;

class BackendE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto missing = missing_tool()) {
            GTEST_SKIP() << *missing;
        }
        fs::create_directories(kArtefacts);
    }

    static std::vector<std::string> demo_env(const std::string& display) { return gui_env(display); }

    std::optional<Image> wait_for(const std::string& display, const std::string& window,
                                  const std::string& name, const std::function<bool(const Image&)>& good) {
        return x11_session::wait_for(display, window, kArtefacts / (name + ".png"), good);
    }
};

// The frame at a given size: the panels cover the blue clear and the red triangle with the window
// background, opaque although the style gives it a quarter alpha; the toolkit's buttons in both panels.
void expect_frame(const Image& image, int width, int height) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    EXPECT_EQ(image.at_ndc(kCentreX, kCentreY), kPanel) << "the triangle's centre";
    EXPECT_EQ(image.at_ndc(0.0, 0.45), kPanel) << "near the lower vertex (0, 0.5)";
    EXPECT_EQ(image.at_ndc(0.0, 0.55), kPanel) << "just below the lower vertex";
    EXPECT_EQ(image.at(width - 5, height - 5), kPanel);
    EXPECT_EQ(image.at(width - 5, 60), kPanel);
    EXPECT_EQ(image.count(kRed), 0u);
    EXPECT_EQ(image.count(kBlue), 0u);
    // The top panel's buttons, in exactly the sRGB colour the GUI asked for, and the central "Paint".
    const Image::Box top = image.find(kButton, 0, 40);
    EXPECT_FALSE(top.empty()) << "no top panel buttons";
    const Image::Box paint = image.find(kButton, 40, height);
    EXPECT_GE(paint.x1 - paint.x0, 190) << "no central button";
    EXPECT_GE(paint.y1 - paint.y0, 90) << "no central button";
}

// A frame of this size: the panels over all of it, and the top panel's buttons, which the toolkit shows
// from its second frame on.
std::function<bool(const Image&)> drawn_at(int w, int h) {
    return [w, h](const Image& i) {
        return i.width == w && i.height == h && i.at_ndc(kCentreX, kCentreY) == kPanel &&
               i.at(w - 5, h - 5) == kPanel && !i.find(kButton, 0, 40).empty();
    };
}

TEST_F(BackendE2e, DrawsFollowsResizesSurvivesUnmappingAndClosesWithStatusZero) {
    Xvfb x(kArtefacts);
    ASSERT_TRUE(x.ready()) << read_or_empty(kArtefacts / "xvfb.err");
    Process demo({VENTOSCOPED_BACKEND_DEMO}, demo_env(x.display()), kArtefacts / "demo.out",
                 kArtefacts / "demo.err");
    ASSERT_TRUE(demo.started());
    const std::string window = find_window(x.display(), "Vento Scope");
    ASSERT_FALSE(window.empty()) << "no window; stderr: " << read_or_empty(kArtefacts / "demo.err");

    auto first = wait_for(x.display(), window, "1-start", drawn_at(1024, 768));
    ASSERT_TRUE(first);
    expect_frame(*first, 1024, 768);

    // Input reaches the GUI: a click on "Paint" makes it draw the green square.
    const Image::Box paint = first->find(kButton, 40, first->height);
    ASSERT_FALSE(paint.empty());
    // The pointer first, so that a frame sees it over the button before the press.
    xdotool(x.display(), "mousemove --window " + window + " " + std::to_string((paint.x0 + paint.x1) / 2) +
                             " " + std::to_string((paint.y0 + paint.y1) / 2) + " sleep 0.3 click 1");
    auto clicked =
        wait_for(x.display(), window, "2-clicked", [](const Image& i) { return i.at(740, 140) == kGreen; });
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->at(740, 140), kGreen);

    // A new size: the swapchain, the viewport and the GUI follow.
    xdotool(x.display(), "windowsize " + window + " 800 600");
    auto resized = wait_for(x.display(), window, "3-resized", drawn_at(800, 600));
    ASSERT_TRUE(resized);
    expect_frame(*resized, 800, 600);
    EXPECT_EQ(resized->at(740, 140), kGreen);

    // A window as small as X allows, then unmapped (what minimising does): the loop goes on; mapped again
    // at another size, it draws there.
    xdotool(x.display(), "windowsize " + window + " 1 1");
    std::this_thread::sleep_for(500ms);
    xdotool(x.display(), "windowunmap " + window);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(demo.running()) << read_or_empty(kArtefacts / "demo.err");
    xdotool(x.display(), "windowmap " + window);
    xdotool(x.display(), "windowsize " + window + " 640 480");
    auto remapped = wait_for(x.display(), window, "4-remapped", drawn_at(640, 480));
    ASSERT_TRUE(remapped);
    expect_frame(*remapped, 640, 480);

    // Closing, as a window manager asks for it.
    ASSERT_TRUE(send_close_request(x.display(), window_id(window)));
    EXPECT_EQ(demo.wait_for_exit(5s), std::optional<int>(0)) << read_or_empty(kArtefacts / "demo.err");
    EXPECT_EQ(read_or_empty(kArtefacts / "demo.out"), "");
}

// A window manager that sizes the window on mapping, as tiling ones do: the swapchain takes that size.
TEST_F(BackendE2e, StartsAtTheSizeTheWindowManagerGives) {
    const fs::path logs = kArtefacts / "sized";
    fs::create_directories(logs);
    Xvfb x(logs);
    ASSERT_TRUE(x.ready()) << read_or_empty(logs / "xvfb.err");
    SizingWindowManager manager(x.display(), 800, 600);
    ASSERT_TRUE(manager.ready());
    Process demo({VENTOSCOPED_BACKEND_DEMO}, demo_env(x.display()), logs / "demo.out", logs / "demo.err");
    ASSERT_TRUE(demo.started());
    const std::string window = find_window(x.display(), "Vento Scope");
    ASSERT_FALSE(window.empty()) << "no window; stderr: " << read_or_empty(logs / "demo.err");
    auto first = wait_for(x.display(), window, "sized/start", drawn_at(800, 600));
    ASSERT_TRUE(first) << read_or_empty(logs / "demo.err");
    expect_frame(*first, 800, 600);
    ASSERT_TRUE(send_close_request(x.display(), window_id(window)));
    EXPECT_EQ(demo.wait_for_exit(5s), std::optional<int>(0)) << read_or_empty(logs / "demo.err");
}

// Start-up failures end the program at once with a message naming the step, and a failure status.
TEST_F(BackendE2e, StartUpFailuresStopWithTheStepAndStatusOne) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* message;
    };
    const std::vector<Case> cases{
        {"no display",
         {std::string("VK_ICD_FILENAMES=") + kLavapipe, std::string("VK_DRIVER_FILES=") + kLavapipe,
          "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
         "Failed to open the event loop (no Wayland or X11 display): "},
        {"no Vulkan driver",
         {"VK_ICD_FILENAMES=/nonexistent/icd.json", "VK_DRIVER_FILES=/nonexistent/icd.json", "DISPLAY=:0"},
         "Failed to create the Vulkan instance: ERROR_INCOMPATIBLE_DRIVER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Process demo({VENTOSCOPED_BACKEND_DEMO}, c.env, kArtefacts / "fail.out", kArtefacts / "fail.err");
        ASSERT_TRUE(demo.started());
        EXPECT_EQ(demo.wait_for_exit(10s), std::optional<int>(1));
        const std::string err = read_or_empty(kArtefacts / "fail.err");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

} // namespace
