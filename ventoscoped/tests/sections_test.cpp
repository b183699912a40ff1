/*
 * Clicks the save button and the reload rows in simulated frames and checks the label drawn, the
 * state kept, the request sent and the log lines written. click_text finds a button where the last
 * frame drew it, so a frame must be drawn before each click, and another one after it to show the
 * new state. A FakeHelper answers on the helper's socket while it lives; without one the request
 * fails, which some cases rely on. ReloadTest derives from SaveTest to share its sandbox check and
 * its ImGui fixture.
 */
#include "imgui_fixture.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/socket.hpp"
#include "ventoscoped/widgets/change_fan_settings.hpp"
#include "ventoscoped/widgets/reload_section.hpp"
#include "widget_support.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace ventoscoped::widgets {
namespace {

namespace cmd = ventocore::helper_cmd;
using cmd::Command;
using cmd::Pid;
using cmd::Response;
using testing::all_texts;
using testing::click_text;
using testing::DrawnText;
using testing::FakeHelper;
using testing::ImGuiFixture;
using testing::LogCapture;
using testing::LogLine;
using testing::request_line;
using testing::texts_equal;
using ventocore_config::Config;
using ventocore_config::MatrixPoint;

const ImU32 DEFAULT_TEXT = IM_COL32(255, 255, 255, 255); // ImGui's dark style
// Saving shows success in this green and reloading in the darker one; both show a failure in red.
constexpr ImU32 GREEN = IM_COL32(0, 255, 0, 255);
constexpr ImU32 DARK_GREEN = IM_COL32(0, 100, 0, 255);
constexpr ImU32 RED = IM_COL32(255, 0, 0, 255);

// The text drawn right of `anchor` on its row, if any.
std::optional<DrawnText> right_of(const ImGuiFixture& imgui, const DrawnText& anchor) {
    // Goes through labels() because a button's text and a label of the same colour can come back
    // from the fixture as one joined text. The first match in drawing order wins, not the nearest
    // one.
    for (const DrawnText& t : testing::labels(imgui)) {
        if (t.pos.x > anchor.pos.x && std::abs(t.pos.y - anchor.pos.y) < 1.0f) {
            return t;
        }
    }
    return std::nullopt;
}

class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so no helper socket is bound outside
        // the sandbox.
        if (!sandbox::active()) {
            GTEST_SKIP() << "test sandbox unavailable: " << sandbox::unavailable_reason();
        }
    }

    void draw() {
        imgui_.frame([&] { save_.ui(config_); });
    }
    // Clicks "Save" and returns the label beside it afterwards.
    std::optional<DrawnText> click_save() {
        draw();
        // The body runs twice in here, for the press and for the release. EXPECT rather than
        // ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(click_text(imgui_, "Save", [&] { save_.ui(config_); }));
        draw();
        return right_of(imgui_, texts_equal(imgui_, "Save").at(0));
    }

    ImGuiFixture imgui_;
    // Must be declared before `save_`, which is constructed from it. Tests edit the configuration
    // through this handle, and the next save sends the edit.
    SharedConfig config_ = make_shared_value<Config>(Config::default_config());
    ConfigSave save_{config_, ChangeState::Idle{}};
};

TEST_F(SaveTest, SendsTheWholeConfigurationEachTimeAndShowsTheLatestOutcome) {
    // Declared before the helper, whose handler refers to it, so it outlives the helper. The first
    // request is answered with a failure, each later one with success.
    int answer = 0;
    FakeHelper helper([&](const std::string&) {
        return cmd::encode(++answer == 1 ? Response(Response::ConfigFileSaveFailed{"Os { code: 13 }"})
                                         : Response(Response::ConfigFileSaved{}));
    });
    draw();
    EXPECT_FALSE(right_of(imgui_, texts_equal(imgui_, "Save").at(0)).has_value()); // Idle: no label

    const auto first = click_save();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, "Failure. Os { code: 13 }");
    EXPECT_EQ(first->color, RED);

    // The lock is a temporary that ends with this statement, before the click that has the
    // configuration sent.
    config_->lock()->speed_matrix_mut().push_back({100.0, 100.0});
    const auto second = click_save();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->text, "Saved");
    EXPECT_EQ(second->color, GREEN);

    // Many more frames than two were drawn: only a completed click sends a request.
    ASSERT_EQ(helper.requests().size(), 2u);
    // A second configuration given the same edit supplies the expected texts. `before` has to be
    // written out ahead of the push_back, or both would hold the extra point.
    Config edited = Config::default_config();
    const std::string before = *ventocore_config::write_config_toml(edited);
    edited.speed_matrix_mut().push_back({100.0, 100.0});
    const std::string after = *ventocore_config::write_config_toml(edited);
    EXPECT_EQ(helper.requests()[0], request_line(Command::SaveFanConfig{"/etc/ventord/config.toml", before}));
    EXPECT_EQ(helper.requests()[1], request_line(Command::SaveFanConfig{"/etc/ventord/config.toml", after}));
    EXPECT_EQ(save_.state, ChangeState(ChangeState::Done{}));
}

// A socket file that nothing listens on, as a helper that stopped without removing it leaves behind.
class StaleSocket {
  public:
    // Closing a bound Unix socket leaves its file in place, so a later connect finds the path but
    // is refused with ECONNREFUSED, the code 111 in the expected reason.
    StaleSocket() {
        const int fd = sandbox::bind_unix(cmd::sock_file().string());
        EXPECT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
    }
    // Not copyable, because the destructor of a copy would remove the file while the original
    // still stands for it.
    StaleSocket(const StaleSocket&) = delete;
    StaleSocket& operator=(const StaleSocket&) = delete;
    // Removes the file so that the next case starts without a socket.
    ~StaleSocket() { ::unlink(cmd::sock_file().c_str()); }
};

TEST_F(SaveTest, ASaveThatDidNotWriteTheFileShowsWhy) {
    enum class Helper { None, Stale, Answers };
    struct Case {
        const char* name;
        Helper helper;
        std::string answer; // the reply line, for a helper that answers
        std::string reason;
        bool logged;
    };
    // The first three cases fail in the request itself and are logged as errors. The last two get
    // a readable reply of the wrong kind, which is shown as a failure but not logged.
    const std::vector<Case> cases = {
        {"no socket file", Helper::None, "", "GuiHelper(NoSockFile)", true},
        {"socket file left behind", Helper::Stale, "",
         "GuiHelper(UnableToConnect(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" "
         "}))",
         true},
        {"unreadable reply", Helper::Answers, "garbage\n",
         "GuiHelper(Serialize(Error { code: Message(\"unknown variant `garbage`, expected one of `NoOp`, "
         "`Services`, `ConfigFileSaved`, `ConfigFileSaveFailed`\"), position: Position { line: 0, col: 0 } "
         "}))",
         true},
        {"NoOp", Helper::Answers, cmd::encode(Response(Response::NoOp{})), "NoOp", false},
        {"Services", Helper::Answers, cmd::encode(Response(Response::Services{{Pid{1}}})),
         "Services([Pid(1)])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from success, so a failure seen below must come from this click and not from the
        // case before.
        save_.state = ChangeState::Done{};
        // Both live for one pass of the loop, so each case sets up the socket path afresh.
        std::optional<StaleSocket> stale;
        std::optional<FakeHelper> helper;
        if (c.helper == Helper::Stale) {
            stale.emplace();
        } else if (c.helper == Helper::Answers) {
            // Sends the answer as it stands, without encoding it, which is how the unreadable
            // reply gets through.
            helper.emplace([&](const std::string&) { return c.answer; });
        }
        LogCapture log;
        const auto label = click_save();
        // Compares the full reason in the state, since the drawn label may be cut off.
        EXPECT_EQ(save_.state, ChangeState(ChangeState::Failure{c.reason}));
        ASSERT_TRUE(label.has_value());
        // A long reason runs past the edge of the screen.
        EXPECT_TRUE(label->text.starts_with("Failure. ")) << label->text;
        // Reversed on purpose of the cut: the label has to be a beginning of the full text, not
        // the other way round.
        EXPECT_TRUE(("Failure. " + c.reason).starts_with(label->text)) << label->text;
        EXPECT_EQ(label->color, RED);
        // Reading the lines ends the capture, so this comes after the click and is done once.
        const std::vector<LogLine> lines = log.lines();
        if (c.logged) {
            EXPECT_EQ(lines, (std::vector<LogLine>{{"ERROR", "ventoscoped::widgets::change_fan_settings",
                                                    "Failed to save config. " + c.reason}}));
        } else {
            EXPECT_EQ(lines, std::vector<LogLine>{});
        }
    }
}

class ReloadTest : public SaveTest {
  protected:
    void draw_reload() {
        imgui_.frame([&] { (void)ReloadSection::ui(services_); });
    }
    // Outlives the frames, because ui() stores each row's outcome in it and the next frame draws
    // from there.
    std::vector<FanService> services_;
};

TEST_F(ReloadTest, ListsOneRowPerDaemon) {
    draw_reload();
    // With no daemons only the heading is drawn.
    EXPECT_EQ(all_texts(imgui_), (std::vector<std::string>{"Reload config for service"}));
    services_ = {
        {ChangeState::Idle{}, Pid{12}}, {ChangeState::Done{}, Pid{34}}, {ChangeState::Failure{"e"}, Pid{56}}};
    draw_reload();
    // The idle row has no label after its button, so it gives two texts where the others give
    // three.
    EXPECT_EQ(all_texts(imgui_),
              (std::vector<std::string>{"Reload config for service", "PID 12", "Reload", "PID 34", "Reload",
                                        "Reloaded", "PID 56", "Reload", "Failure. e"}));
}

TEST_F(ReloadTest, AnyReplyShowsReloadedAndAFailedRequestItsError) {
    struct Case {
        const char* name;
        // Nothing here means that no helper is started and the request finds no socket.
        std::optional<Response> reply;
        std::string label;
        ImU32 color;
        LogLine log;
    };
    const std::vector<Case> cases = {
        {"NoOp",
         Response(Response::NoOp{}),
         "Reloaded",
         DARK_GREEN,
         {"INFO", "ventoscoped::widgets::reload_section", "NoOp"}},
        {"Services",
         Response(Response::Services{{Pid{3}}}),
         "Reloaded",
         DARK_GREEN,
         {"INFO", "ventoscoped::widgets::reload_section", "Services([Pid(3)])"}},
        {"no helper",
         std::nullopt,
         "Failure. GuiHelper(NoSockFile)",
         RED,
         {"ERROR", "ventoscoped::widgets::reload_section", "Failed to reload config. GuiHelper(NoSockFile)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row to be clicked starts with an old failure, so the test also shows that the new
        // outcome replaces it.
        services_ = {{ChangeState::Idle{}, Pid{12}}, {ChangeState::Failure{"old"}, Pid{34}}};
        std::optional<FakeHelper> helper;
        if (c.reply) {
            helper.emplace(*c.reply);
        }
        LogCapture log;
        draw_reload();
        // The index counts from 0: 1 is the second "Reload" button, the one of PID 34.
        ASSERT_TRUE(click_text(
            imgui_, "Reload", [&] { (void)ReloadSection::ui(services_); }, 1));
        draw_reload();
        EXPECT_EQ(log.lines(), std::vector<LogLine>{c.log});
        const auto shown = texts_equal(imgui_, c.label);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].color, c.color);
        // The label must stand on the clicked daemon's row; equal heights prove it, as the text
        // alone does not name the daemon.
        EXPECT_EQ(shown[0].pos.y, texts_equal(imgui_, "PID 34").at(0).pos.y);
        EXPECT_EQ(services_[0].reload_state, ChangeState(ChangeState::Idle{}));
        if (helper) {
            // Exactly one request, and for PID 34: the other row's daemon is left alone.
            EXPECT_EQ(helper->requests(),
                      std::vector<std::string>{request_line(Command::ReloadConfig{Pid{34}})});
        }
    }
}

} // namespace
} // namespace ventoscoped::widgets
