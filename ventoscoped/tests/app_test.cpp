/*
 * Checks the application state without opening a window: the sample ring, App::create, the
 * temperature history, the polling for fan services and the background refresh task. The AppTest
 * cases run in a sandbox, where card files are written by the test and a FakeHelper answers the
 * requests. Most of them call tick by hand, and set services and reload_countdown beforehand to
 * decide whether that tick asks the helper. The last test runs the real task on a thread, inside a
 * child process.
 */
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "ventoscoped/app.hpp"
#include "widget_support.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace ventoscoped {
namespace {

namespace cmd = ventocore::helper_cmd;
using cmd::Pid;
using cmd::Response;
using testing::FakeHelper;
using testing::LogCapture;
using testing::LogLine;
using testing::request_line;
using ventocore_config::Config;

SharedConfig default_config() {
    return make_shared_value<Config>(Config::default_config());
}

// A clean sandbox: no cards, no helper.
class AppTest : public ::testing::Test {
  protected:
    // Skips instead of failing where the sandbox cannot run, and otherwise removes the cards an
    // earlier test may have added.
    void SetUp() override {
        if (!sandbox::active()) {
            GTEST_SKIP() << "test sandbox unavailable: " << sandbox::unavailable_reason();
        }
        sandbox::reset_drm();
    }
};

// Takes the list by value so that the states can be moved out of it. FanService is filled state
// first, then pid, the reverse of the pairs.
std::vector<FanService> rows(std::vector<std::pair<int, ChangeState>> list) {
    std::vector<FanService> out;
    for (auto& [pid, state] : list) {
        out.push_back({std::move(state), Pid{pid}});
    }
    return out;
}

std::vector<Pid> pids(const std::vector<FanService>& services) {
    std::vector<Pid> out;
    for (const FanService& s : services) {
        out.push_back(s.pid);
    }
    return out;
}

TEST(RingBufferTest, KeepsTheNewestUpToItsCapacityInStorageTakenOnce) {
    RingBuffer<double> ring(100);
    for (int i = 1; i <= 100; ++i) {
        ring.push_back(i);
    }
    // The ring is exactly full here, so this is the address of the oldest element, 1, whose slot
    // the next push has to reuse.
    const double* storage = &ring[0];
    ring.push_back(101);
    EXPECT_EQ(ring.size(), 100u);
    EXPECT_EQ(ring.capacity(), 100u);
    EXPECT_EQ(ring[0], 2.0);
    EXPECT_EQ(ring.back(), 101.0);
    EXPECT_EQ(&ring[99], storage); // the 101st took the oldest one's place
    // Goes round the ring more than twice. After 350 pushes the newest hundred remain, 251 to 350,
    // so element k is 251 + k.
    for (int i = 102; i <= 350; ++i) {
        ring.push_back(i);
    }
    const std::vector<double> all = ring.to_vector();
    ASSERT_EQ(all.size(), 100u);
    for (std::size_t k = 0; k < all.size(); ++k) {
        EXPECT_EQ(all[k], 251.0 + static_cast<double>(k));
    }
}

TEST_F(AppTest, CreateSharesOneConfigurationAndStartsIdle) {
    const SharedConfig config = default_config();
    const App app = App::create(config);
    EXPECT_TRUE(app.services.empty());
    EXPECT_EQ(app.page, Page::Config);
    EXPECT_EQ(app.reload_countdown, 18);
    EXPECT_EQ(app.change_fan_settings.config, config);
    EXPECT_FALSE(app.change_fan_settings.selected.has_value());
    EXPECT_EQ(app.config_save.config, config);
    EXPECT_EQ(app.config_save.state, ChangeState(ChangeState::Idle{}));
    EXPECT_EQ(app.cooling_performance.max_samples, 100u);
    EXPECT_EQ(app.cooling_performance.samples.capacity(), 100u);
    EXPECT_FALSE(app.cooling_performance.reader.has_value()); // no card 0
    // The three owners are the local variable, change_fan_settings and config_save.
    EXPECT_EQ(config.use_count(), 3);                         // the reader's handle is gone again
}

TEST_F(AppTest, HistoryReadsCardZerosFirstListedInputWhateverTheConfigurationNames) {
    const auto hwmon = sandbox::add_hwmon(0); // no vendor file: the vendor does not matter
    sandbox::write_file(hwmon / "temp2_input", "70000\n");
    std::string first;
    // The directory's listing order is not assumed: the test looks up which input comes first and
    // then configures the other one, so a sample can only match if the configuration was ignored.
    for (const std::string& name : sandbox::list_dir(hwmon)) {
        if (name.starts_with("temp") && name.ends_with("_input")) {
            first = name;
            break;
        }
    }
    ASSERT_FALSE(first.empty());
    const std::string other = first == "temp1_input" ? "temp2_input" : "temp1_input";
    Config config = Config::default_config();
    config = Config(config.path(), ventocore::TempInput(other == "temp1_input" ? 1 : 2), config.log_level(),
                    std::nullopt, std::vector(config.speed_matrix().begin(), config.speed_matrix().end()));

    CoolingPerformance history =
        CoolingPerformance::create(100, make_shared_value<Config>(std::move(config)));
    ASSERT_TRUE(history.reader.has_value());
    // The file holds thousandths of a degree, so 41500 is sampled as 41.5. Three ticks with one
    // unreadable value leave two samples.
    sandbox::write_file(hwmon / first, "41500\n");
    history.tick();
    sandbox::write_file(hwmon / first, "garbage\n"); // a failed read takes no sample
    history.tick();
    sandbox::write_file(hwmon / first, "42000\n");
    history.tick();
    EXPECT_EQ(history.samples.to_vector(), (std::vector<double>{41.5, 42.0}));
}

TEST_F(AppTest, HistoryWithoutReaderOrInputStaysEmpty) {
    CoolingPerformance none = CoolingPerformance::create(100, default_config());
    none.tick();
    EXPECT_FALSE(none.reader.has_value());
    EXPECT_TRUE(none.samples.empty());

    const auto hwmon = sandbox::add_hwmon(0);
    // Unlike the case above, the card exists and a reader is made, but there is no input file left
    // to read.
    std::filesystem::remove(hwmon / "temp1_input");
    CoolingPerformance no_input = CoolingPerformance::create(100, default_config());
    ASSERT_TRUE(no_input.reader.has_value());
    no_input.tick();
    EXPECT_TRUE(no_input.samples.empty());
}

TEST_F(AppTest, HistoryDropsTheOldestAtTheHundredAndFirstSample) {
    const auto hwmon = sandbox::add_hwmon(0);
    App app = App::create(default_config());
    app.services = rows({{1, ChangeState::Idle{}}}); // keeps the ticks off the helper
    // 255 outlasts the 101 ticks below, so the countdown does not reach zero and no request is
    // made.
    app.reload_countdown = 255;
    for (int k = 1; k <= 101; ++k) {
        // Tick k samples k degrees, so after 101 ticks the value 1 is gone and 2 is the oldest.
        sandbox::write_file(hwmon / "temp1_input", std::to_string(k * 1000) + "\n");
        app.tick();
    }
    const auto& samples = app.cooling_performance.samples;
    ASSERT_EQ(samples.size(), 100u);
    EXPECT_EQ(samples.capacity(), 100u);
    EXPECT_EQ(samples[0], 2.0);
    EXPECT_EQ(samples.back(), 101.0);
}

TEST_F(AppTest, TickAsksOnEveryTickWhileEmptyAndOnEveryNineteenthOtherwise) {
    // Declared before the helper because the callback holds a reference to it.
    int replies = 0;
    FakeHelper helper([&](const std::string&) {
        // The first two answers are empty, then one daemon.
        return cmd::encode(++replies <= 2 ? Response(Response::Services{})
                                          : Response(Response::Services{{Pid{7}}}));
    });
    App app = App::create(default_config());
    app.tick();
    app.tick();
    EXPECT_EQ(helper.requests().size(), 2u);
    EXPECT_TRUE(app.services.empty());
    app.tick();
    EXPECT_EQ(pids(app.services), (std::vector<Pid>{Pid{7}}));
    EXPECT_EQ(app.reload_countdown, 18);
    // The third request filled the list and left the countdown at 18. These 18 ticks only bring it
    // to 0; the next one asks and starts again at 18, which makes one request per 19 ticks.
    for (int i = 0; i < 18; ++i) {
        app.tick();
    }
    EXPECT_EQ(helper.requests().size(), 3u);
    EXPECT_EQ(app.reload_countdown, 0);
    app.tick();
    EXPECT_EQ(helper.requests().size(), 4u);
    EXPECT_EQ(app.reload_countdown, 18);
    for (const std::string& request : helper.requests()) {
        EXPECT_EQ(request, request_line(cmd::Command::FanServices{}));
    }
}

TEST_F(AppTest, TickKeepsTheRowsForTheSamePidsAndRebuildsOtherwise) {
    // Neither state is Idle, so kept rows can be told from rebuilt ones. The cases pin down the
    // rule: a reply with as many pids as there are rows, all of them known, changes nothing, which
    // is why {10, 10} keeps both rows. Otherwise the list is rebuilt from the reply, in its order,
    // and even pid 10 loses its Done.
    const auto before = rows({{10, ChangeState::Done{}}, {20, ChangeState::Failure{"x"}}});
    struct Case {
        const char* name;
        std::vector<Pid> reply;
        std::vector<FanService> after;
    };
    const std::vector<Case> cases = {
        {"same order", {Pid{10}, Pid{20}}, before},
        {"other order", {Pid{20}, Pid{10}}, before},
        {"one more",
         {Pid{10}, Pid{20}, Pid{30}},
         rows({{10, ChangeState::Idle{}}, {20, ChangeState::Idle{}}, {30, ChangeState::Idle{}}})},
        {"one less", {Pid{20}}, rows({{20, ChangeState::Idle{}}})},
        {"one replaced", {Pid{30}, Pid{10}}, rows({{30, ChangeState::Idle{}}, {10, ChangeState::Idle{}}})},
        {"same count, a pid twice", {Pid{10}, Pid{10}}, before},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper helper(Response(Response::Services{c.reply}));
        App app = App::create(default_config());
        app.services = before;
        // With a non-empty list, only a countdown of zero makes the tick ask.
        app.reload_countdown = 0;
        app.tick();
        EXPECT_EQ(app.services, c.after);
    }
}

TEST_F(AppTest, TickLogsAFailedOrUnexpectedAnswerAndKeepsTheList) {
    {
        SCOPED_TRACE("no helper, empty list: every tick asks and logs");
        App app = App::create(default_config());
        LogCapture log;
        app.tick();
        app.tick();
        const LogLine line{"WARN", "ventoscoped::app",
                           "Failed to load amd fan services pid list. GuiHelper(NoSockFile)"};
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{line, line}));
        EXPECT_TRUE(app.services.empty());
    }
    {
        SCOPED_TRACE("no helper, known daemons: the stale list stays, one line per 19 ticks");
        App app = App::create(default_config());
        app.services = rows({{5, ChangeState::Done{}}});
        app.reload_countdown = 0;
        LogCapture log;
        // The first tick finds the countdown at 0, asks and fails. The failure restarts the
        // countdown too, so the other 18 ticks stay silent.
        for (int i = 0; i < 19; ++i) {
            app.tick();
        }
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(app.services, rows({{5, ChangeState::Done{}}}));
    }
    {
        SCOPED_TRACE("an answer that is not Services");
        // The request itself succeeds here; it is the kind of the reply that does not fit, so the
        // warning quotes it and the rows stay.
        FakeHelper helper(Response(Response::ConfigFileSaveFailed{"no"}));
        App app = App::create(default_config());
        app.services = rows({{5, ChangeState::Done{}}});
        app.reload_countdown = 0;
        LogCapture log;
        app.tick();
        EXPECT_EQ(log.lines(),
                  (std::vector<LogLine>{{"WARN", "ventoscoped::app",
                                         "Unexpected response ConfigFileSaveFailed(\"no\") while "
                                         "loading fan services"}}));
        EXPECT_EQ(app.services, rows({{5, ChangeState::Done{}}}));
    }
}

TEST_F(AppTest, RefreshTaskTicksEvery166MillisecondsAndLeavesTheAppUnlockedBetweenTicks) {
    (void)sandbox::add_hwmon(0); // one sample per tick
    // In a child: the task never ends, and the process must go with it.
    const int status = sandbox::run_in_child([] {
        using Clock = std::chrono::steady_clock;
        ventocore::log::init("off");
        const SharedApp app = make_shared_value<App>(App::create(default_config()));
        const auto start = Clock::now();
        // Detached because the task never returns and could not be joined; it ends with the child
        // process.
        std::thread(refresh_task, app).detach();
        auto longest_wait = Clock::duration::zero();
        std::size_t ticks = 0;
        while (Clock::now() - start < std::chrono::seconds(1)) {
            // Tries the lock far more often than the task ticks. If the task slept while holding
            // it, an attempt made 30 ms into a 166 ms period would wait about 136 ms, well over
            // the limit of 100.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const auto before = Clock::now();
            auto locked = app->lock();
            longest_wait = std::max(longest_wait, Clock::now() - before);
            // Each tick adds one sample, and the capacity of 100 is out of reach within a second,
            // so the size counts the ticks.
            ticks = locked->cooling_performance.samples.size();
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // The extra one allows for a tick right at the start: 1000 ms gives 1000 / 166 = 6, so up
        // to 7 ticks pass.
        if (ticks > static_cast<std::size_t>(elapsed.count() / 166 + 1)) {
            return 1; // faster than the period
        }
        // A loose lower bound, about half of what a second allows, so that a busy machine does not
        // fail the test.
        if (ticks < 3) {
            return 2;
        }
        // A task that slept with the lock held would keep the reader waiting for most of a period.
        return longest_wait < std::chrono::milliseconds(100) ? 0 : 3;
    });
    // The status tells which check failed: 1 for too many ticks, 2 for too few, 3 for a long wait
    // on the lock.
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace ventoscoped
