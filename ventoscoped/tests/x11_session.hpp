// Running a GUI program under Xvfb on the lavapipe device and watching it from outside: the X server,
// started programs, xdotool, and screenshots read back as pixels.
#pragma once

#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace x11_session {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

inline bool have_program(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Why a GUI test cannot run here, or nothing when the X server, xdotool, ImageMagick and lavapipe are there.
inline std::optional<std::string> missing_tool() {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert"}) {
        if (!have_program(tool)) {
            return std::string(tool) + " is not installed";
        }
    }
    if (!fs::exists(kLavapipe)) {
        return std::string("the lavapipe Vulkan device is not installed (") + kLavapipe + ")";
    }
    return std::nullopt;
}

// Runs a shell command; its standard output, or nothing when it fails.
inline std::optional<std::string> shell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    if (::pclose(pipe) != 0) {
        return std::nullopt;
    }
    return out;
}

using sandbox::eventually;
using sandbox::read_or_empty;

// A started program with the given changes to its environment (NAME=value, or a bare NAME to remove
// it) and its standard output and error in files; killed if the test leaves it running.
class Process : public sandbox::Process {
  public:
    Process(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& out,
            const fs::path& err)
        : sandbox::Process(std::move(argv), {.env = std::move(env), .out = out, .err = err}) {}
    void terminate() { signal(SIGTERM); }
};

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

struct Image {
    int width = 0;
    int height = 0;
    std::string rgb;

    [[nodiscard]] Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
    [[nodiscard]] Rgb at_ndc(double x, double y) const {
        return at(static_cast<int>((x + 1.0) / 2.0 * width), static_cast<int>((y + 1.0) / 2.0 * height));
    }
    // The box of the pixels of this colour within rows [y0, y1); empty when there are none.
    struct Box {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        [[nodiscard]] bool empty() const { return x1 < 0; }
        [[nodiscard]] int cx() const { return (x0 + x1) / 2; }
        [[nodiscard]] int cy() const { return (y0 + y1) / 2; }
    };
    [[nodiscard]] Box find(Rgb colour, int row0, int row1) const {
        Box box;
        for (int y = std::max(row0, 0); y < std::min(row1, height); ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) == colour) {
                    box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x),
                           std::max(box.y1, y)};
                }
            }
        }
        return box;
    }
    // The boxes of the areas of this colour that start within rows [y0, y1) and columns [x0, x1), top to
    // bottom, then left to right. Pixels up to `reach` apart (in x and in y) belong to one area, so that a
    // shape crossed by a line of another colour stays whole; areas of fewer than `min_pixels` are left out.
    [[nodiscard]] std::vector<Box> areas(Rgb colour, int x0, int y0, int x1, int y1,
                                         std::size_t min_pixels = 1, int reach = 1) const {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        std::vector<Box> found;
        std::vector<bool> seen(static_cast<std::size_t>(width) * height, false);
        std::vector<std::pair<int, int>> stack;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                if (seen[i] || at(x, y) != colour) {
                    continue;
                }
                Box box;
                std::size_t pixels = 0;
                seen[i] = true;
                stack.emplace_back(x, y);
                while (!stack.empty()) {
                    const auto [px, py] = stack.back();
                    stack.pop_back();
                    ++pixels;
                    box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px),
                           std::max(box.y1, py)};
                    for (int ny = std::max(py - reach, y0); ny <= std::min(py + reach, y1 - 1); ++ny) {
                        for (int nx = std::max(px - reach, x0); nx <= std::min(px + reach, x1 - 1); ++nx) {
                            const std::size_t n = static_cast<std::size_t>(ny) * width + nx;
                            if (!seen[n] && at(nx, ny) == colour) {
                                seen[n] = true;
                                stack.emplace_back(nx, ny);
                            }
                        }
                    }
                }
                if (pixels >= min_pixels) {
                    found.push_back(box);
                }
            }
        }
        return found;
    }
    // The pixels whose channels each lie within `tolerance` of the colour's.
    [[nodiscard]] std::size_t count(Rgb colour, int tolerance = 0) const {
        std::size_t n = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb c = at(x, y);
                n += std::abs(c.r - colour.r) <= tolerance && std::abs(c.g - colour.g) <= tolerance &&
                             std::abs(c.b - colour.b) <= tolerance
                         ? 1
                         : 0;
            }
        }
        return n;
    }
};

// The X server with one screen, on a display number nobody uses; its output goes to `logs`.
class Xvfb {
  public:
    explicit Xvfb(const fs::path& logs) {
        // Another test may take a free number at the same moment; then its server wins and we move on.
        for (int n = 90; n < 200 && !ready(); ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                continue;
            }
            display_ = ":" + std::to_string(n);
            socket_ = socket;
            server_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", display_, "-screen", "0",
                                                     "1280x1024x24", "-nolisten", "tcp"},
                            std::vector<std::string>{}, logs / "xvfb.out", logs / "xvfb.err");
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!fs::exists(socket_) && server_->running() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~Xvfb() {
        if (server_) {
            (void)server_->stop(5s);
        }
    }
    [[nodiscard]] bool ready() { return server_ && server_->running() && fs::exists(socket_); }
    [[nodiscard]] const std::string& display() const { return display_; }

  private:
    std::string display_;
    std::string socket_;
    std::optional<Process> server_;
};

// A GUI program's environment: lavapipe only, X11 only, on `display` (none when empty).
inline std::vector<std::string> gui_env(const std::string& display) {
    std::vector<std::string> env{std::string("VK_ICD_FILENAMES=") + kLavapipe,
                                 std::string("VK_DRIVER_FILES=") + kLavapipe, "WAYLAND_DISPLAY",
                                 "SDL_VIDEODRIVER"};
    env.push_back(display.empty() ? "DISPLAY" : "DISPLAY=" + display);
    return env;
}

inline std::string xdotool(const std::string& display, const std::string& args) {
    return shell("DISPLAY=" + display + " timeout 20 xdotool " + args + " 2>/dev/null").value_or("");
}

// The id of the window with this exact title, waiting for it to appear; empty when none does.
inline std::string find_window(const std::string& display, const std::string& title) {
    const std::string found = xdotool(display, "search --sync --name \"^" + title + "$\"");
    return found.substr(0, found.find('\n'));
}

// xdotool's commands that put the pointer over (x, y) of the window, as a jump (a warp, as remote desktops
// and window managers make it), and wait until the program has seen it there.
inline std::string pointer_to(const std::string& window, int x, int y) {
    return "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.3";
}

// Clicks at (x, y) of the window, the pointer seen there first.
inline void click_at(const std::string& display, const std::string& window, int x, int y) {
    xdotool(display, pointer_to(window, x, y) + " click 1");
}

// A screenshot of the window, kept as `png`.
inline std::optional<Image> screenshot(const std::string& display, const std::string& window,
                                       const fs::path& png) {
    // Bounded like every other wait here: a stuck X server must not stall the test run.
    if (!shell("timeout 20 import -display " + display + " -window " + window + " " + png.string() +
               " 2>/dev/null")) {
        return std::nullopt;
    }
    const auto ppm = shell("timeout 20 convert " + png.string() + " -depth 8 ppm:- 2>/dev/null");
    if (!ppm) {
        return std::nullopt;
    }
    std::istringstream in(*ppm);
    std::string magic;
    int max = 0;
    Image image;
    in >> magic >> image.width >> image.height >> max;
    in.get();
    if (magic != "P6" || max != 255) {
        return std::nullopt;
    }
    image.rgb = ppm->substr(static_cast<std::size_t>(in.tellg()));
    if (image.rgb.size() < static_cast<std::size_t>(image.width) * image.height * 3) {
        return std::nullopt;
    }
    return image;
}

// Screenshots until one satisfies `good` (the first frames can still be black); the last one taken.
inline std::optional<Image> wait_for(const std::string& display, const std::string& window,
                                     const fs::path& png, const std::function<bool(const Image&)>& good,
                                     std::chrono::milliseconds limit = 15s) {
    std::optional<Image> image;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        image = screenshot(display, window, png);
        if (image && good(*image)) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return image;
}

// The number of a window id as xdotool prints it; 0 when it is not one.
inline unsigned long window_id(const std::string& window) {
    return ventocore::parse_int<unsigned long>(window).value_or(0);
}

// Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
bool send_close_request(const std::string& display, unsigned long window);

// A window manager that gives every window it maps this size, as tiling ones do; it runs until dropped.
class SizingWindowManager {
  public:
    SizingWindowManager(const std::string& display, int width, int height);
    SizingWindowManager(const SizingWindowManager&) = delete;
    SizingWindowManager& operator=(const SizingWindowManager&) = delete;
    ~SizingWindowManager();
    [[nodiscard]] bool ready() const { return display_ != nullptr; }

  private:
    void run(int width, int height);

    void* display_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace x11_session
