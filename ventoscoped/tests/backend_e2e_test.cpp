// The window back end end to end: a stand-in GUI on the real back end runs under Xvfb on the lavapipe
// device; screenshots show what it draws, xdotool resizes and clicks, a WM_DELETE_WINDOW message closes it.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
const fs::path kArtefacts = fs::current_path() / "backend-e2e";

// Defined at the end, away from the X11 headers' macros.
bool send_close_request(const std::string& display, unsigned long window);

bool have_program(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a shell command; its standard output, or nothing when it fails.
std::optional<std::string> shell(const std::string& command) {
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

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A started program, killed if the test leaves it running.
class Process {
  public:
    // `env` entries NAME=value replace those of this process; a bare NAME removes it.
    Process(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            const bool replaced = std::ranges::any_of(
                env, [&](const std::string& v) { return v.substr(0, v.find('=')) == name; });
            if (!replaced) {
                environment.push_back(entry);
            }
        }
        for (const std::string& v : env) {
            if (v.find('=') != std::string::npos) {
                environment.push_back(v);
            }
        }
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            (void)wait_for_exit(5s);
        }
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] bool running() {
        if (pid_ <= 0 || status_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    // The exit status (128 + signal when killed), or nothing when it still runs after `limit`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    void terminate() {
        if (running()) {
            ::kill(pid_, SIGTERM);
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kButton{200, 120, 40};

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
    };
    [[nodiscard]] Box find(Rgb colour, int row0, int row1) const {
        Box box;
        for (int y = row0; y < std::min(row1, height); ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) == colour) {
                    box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x),
                           std::max(box.y1, y)};
                }
            }
        }
        return box;
    }
};

// The triangle's vertices and centre in normalised device coordinates (y grows downwards).
constexpr double kCentreX = (-0.5 + 0.0 + 0.25) / 3.0;
constexpr double kCentreY = (-0.25 + 0.5 - 0.1) / 3.0;

// The X server with one screen, on a display number nobody uses.
class Xvfb {
  public:
    Xvfb() {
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
                            std::vector<std::string>{}, kArtefacts / "xvfb.out", kArtefacts / "xvfb.err");
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!fs::exists(socket_) && server_->running() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~Xvfb() {
        if (server_) {
            server_->terminate();
            (void)server_->wait_for_exit(5s);
        }
    }
    [[nodiscard]] bool ready() { return server_ && server_->running() && fs::exists(socket_); }
    [[nodiscard]] const std::string& display() const { return display_; }

  private:
    std::string display_;
    std::string socket_;
    std::optional<Process> server_;
};

class BackendE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "convert"}) {
            if (!have_program(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        if (!fs::exists(kLavapipe)) {
            GTEST_SKIP() << "the lavapipe Vulkan device is not installed (" << kLavapipe << ")";
        }
        fs::create_directories(kArtefacts);
    }

    // The demo's environment: lavapipe only, X11 only.
    static std::vector<std::string> demo_env(const std::string& display) {
        std::vector<std::string> env{std::string("VK_ICD_FILENAMES=") + kLavapipe,
                                     std::string("VK_DRIVER_FILES=") + kLavapipe, "WAYLAND_DISPLAY",
                                     "SDL_VIDEODRIVER"};
        env.push_back(display.empty() ? "DISPLAY" : "DISPLAY=" + display);
        return env;
    }

    std::string xdotool(const std::string& display, const std::string& args) {
        return shell("DISPLAY=" + display + " timeout 20 xdotool " + args + " 2>/dev/null").value_or("");
    }

    // A screenshot of the window, kept as `name`.png among the artefacts.
    std::optional<Image> screenshot(const std::string& display, const std::string& window,
                                    const std::string& name) {
        const fs::path png = kArtefacts / (name + ".png");
        if (!shell("import -display " + display + " -window " + window + " " + png.string() +
                   " 2>/dev/null")) {
            return std::nullopt;
        }
        const auto ppm = shell("convert " + png.string() + " -depth 8 ppm:- 2>/dev/null");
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
    std::optional<Image> wait_for(const std::string& display, const std::string& window,
                                  const std::string& name, const std::function<bool(const Image&)>& good) {
        std::optional<Image> image;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        do {
            image = screenshot(display, window, name);
            if (image && good(*image)) {
                break;
            }
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return image;
    }
};

// The frame at a given size: blue clear, the red triangle where its vertices put it, the toolkit's panels.
void expect_frame(const Image& image, int width, int height) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    EXPECT_EQ(image.at_ndc(kCentreX, kCentreY), kRed);
    EXPECT_EQ(image.at_ndc(0.0, 0.45), kRed) << "near the lower vertex (0, 0.5)";
    EXPECT_EQ(image.at_ndc(0.0, 0.55), kBlue) << "just below the lower vertex";
    EXPECT_EQ(image.at_ndc(-0.55, -0.25), kBlue) << "just left of the vertex (-0.5, -0.25)";
    EXPECT_EQ(image.at(width - 5, height - 5), kBlue);
    EXPECT_EQ(image.at(width - 5, 60), kBlue);
    // The top panel's buttons, in exactly the sRGB colour the GUI asked for, and the central "Paint".
    const Image::Box top = image.find(kButton, 0, 40);
    EXPECT_FALSE(top.empty()) << "no top panel buttons";
    const Image::Box paint = image.find(kButton, 40, height);
    EXPECT_GE(paint.x1 - paint.x0, 190) << "no central button";
    EXPECT_GE(paint.y1 - paint.y0, 90) << "no central button";
}

TEST_F(BackendE2e, DrawsFollowsResizesSurvivesUnmappingAndClosesWithStatusZero) {
    Xvfb x;
    ASSERT_TRUE(x.ready()) << read_file(kArtefacts / "xvfb.err");
    Process demo({VENTOSCOPED_BACKEND_DEMO}, demo_env(x.display()), kArtefacts / "demo.out",
                 kArtefacts / "demo.err");
    ASSERT_TRUE(demo.started());
    const std::string found = xdotool(x.display(), "search --sync --name \"^Vento Scope$\"");
    ASSERT_FALSE(found.empty()) << "no window; stderr: " << read_file(kArtefacts / "demo.err");
    const std::string window = found.substr(0, found.find('\n'));

    auto drawn_at = [](int w, int h) {
        return [w, h](const Image& i) {
            return i.width == w && i.height == h && i.at_ndc(kCentreX, kCentreY) == kRed &&
                   i.at(w - 5, h - 5) == kBlue;
        };
    };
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
    ASSERT_TRUE(demo.running()) << read_file(kArtefacts / "demo.err");
    xdotool(x.display(), "windowmap " + window);
    xdotool(x.display(), "windowsize " + window + " 640 480");
    auto remapped = wait_for(x.display(), window, "4-remapped", drawn_at(640, 480));
    ASSERT_TRUE(remapped);
    expect_frame(*remapped, 640, 480);

    // Closing, as a window manager asks for it.
    ASSERT_TRUE(send_close_request(x.display(), std::stoul(window)));
    EXPECT_EQ(demo.wait_for_exit(5s), std::optional<int>(0)) << read_file(kArtefacts / "demo.err");
    EXPECT_EQ(read_file(kArtefacts / "demo.out"), "");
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
        const std::string err = read_file(kArtefacts / "fail.err");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

} // namespace

#include <X11/Xlib.h>

namespace {

bool send_close_request(const std::string& display, unsigned long window) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(connection, window, False, NoEventMask, &event);
    XFlush(connection);
    XCloseDisplay(connection);
    return sent != 0;
}

} // namespace
