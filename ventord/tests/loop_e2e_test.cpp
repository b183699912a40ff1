// The control loop of the built daemon against fake cards: what reaches pwm1 and pwm1_enable, and when.
#include "daemon_process.hpp"
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/sandbox.hpp"

#include <gtest/gtest.h>

namespace {

using namespace daemon_test;

// Each test starts from an empty card tree and no pid files, adds its own fake cards and config,
// and then runs the daemon as a separate process. In the expectations here pwm1 is twice the speed
// in percent: 45 % is written as "90" and 60 % as "120".
class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        // This check has to come first, because the two lines after it delete directories at the
        // paths the daemon uses.
        REQUIRE_SANDBOX();
        sandbox::reset_drm();
        fs::remove_all(PID_DIR);
    }
};

// The default curve gives 45 % at 45 degrees and 52 % at 52 degrees, hence 90 and 104. card1 shows
// that the highest readable input counts: 41 is ignored in favour of 52, and the unreadable third
// input does not spoil the result.
TEST_F(Loop, FirstCycleDrivesEveryAcceptedCardAndUnchangedTemperaturesAreNotWritten) {
    write_config();
    const fs::path card0 = add_card(0);
    const fs::path card1 = add_card(1);
    sandbox::write_file(card1 / "temp1_input", "41000\n");
    sandbox::write_file(card1 / "temp2_input", "52000\n");
    sandbox::write_file(card1 / "temp3_input", "garbage\n");
    // Neither this vendor nor this driver is accepted. The trailing line feeds checked below prove
    // that the files were left alone, since the daemon writes its values without one.
    const fs::path other = add_card(2, "0x10de\n", "nouveau\n");
    sandbox::write_file(other / "pwm1_enable", "2\n");

    Daemon daemon({"service"});
    ASSERT_TRUE(eventually(
        [&] { return read_or_empty(card0 / "pwm1") == "90" && read_or_empty(card1 / "pwm1") == "104"; }));
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1");
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "1");
    EXPECT_EQ(read_or_empty(other / "pwm1_enable"), "2\n");
    EXPECT_EQ(read_or_empty(other / "pwm1"), "0\n");
    EXPECT_EQ(read_or_empty(PID_DIR / "ventord.pid"), std::to_string(daemon.pid()));
    // The log is read through another channel than the pwm files, so the test waits for card1's
    // speed line before it takes the snapshot.
    ASSERT_TRUE(daemon.wait_for_log("> Resolved speed 52.00"));
    const std::string first = daemon.err();
    EXPECT_TRUE(has_log_line(first, "DEBUG", "ventord::service", "Current card0 temperature: 45")) << first;
    EXPECT_TRUE(has_log_line(first, "DEBUG", "ventord::service", "Resolved speed 45.00")) << first;
    EXPECT_TRUE(has_log_line(first, "DEBUG", "ventord::service", "Current card1 temperature: 52")) << first;

    // Second cycle: a value put there by someone else stays unless the temperature moved. One
    // millidegree up from 45 degrees is below the threshold; two up from 52 are not.
    sandbox::write_file(card0 / "pwm1", "7");
    // The foreign values go in before the temperatures. The other way round, a cycle in between
    // could write 104 first, and the 7 put over it would then stay.
    sandbox::write_file(card1 / "pwm1", "7");
    sandbox::write_file(card0 / "temp1_input", "45001\n");
    sandbox::write_file(card1 / "temp2_input", "52002\n");
    ASSERT_TRUE(daemon.wait_for_log("> Current card1 temperature: 52.002\n", 1, 8s)) << daemon.err();
    // The temperature is logged before the speed is written, so the file gets a short extra wait
    // after the log line has appeared.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") == "104"; }, 2s));
    EXPECT_EQ(read_or_empty(card0 / "pwm1"), "7");
    // One such line belongs to card0, whose change of 0.001 degrees was too small; card1 moved by
    // 0.002 and was written.
    EXPECT_EQ(count(daemon.err(), "> Temperature didn't change"), 1u) << daemon.err();
    EXPECT_FALSE(daemon.wait(0ms).has_value());
}

TEST_F(Loop, ConfiguredInputIsReadAndAMissingOneDrivesTheFanAsAtZeroDegrees) {
    // The curve rises by 0.8 % per degree from 20 %. At 50 degrees that is 20 + 40 = 60 %, so pwm
    // 120. The 80 degrees in temp1_input would give 84 % and pwm 168, so a wrong choice of input
    // shows up.
    write_config("temp_input = \"temp2_input\"", "Debug", "[[0.0, 20.0], [100.0, 100.0]]");
    const fs::path card0 = add_card(0);
    sandbox::write_file(card0 / "temp1_input", "80000\n");
    sandbox::write_file(card0 / "temp2_input", "50000\n");
    const fs::path card1 = add_card(1);
    sandbox::write_file(card1 / "temp1_input", "80000\n");

    Daemon daemon({});
    // Waiting for a change rather than for the expected number lets a wrong speed fail in the
    // comparison below, with its value in the message.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") != "0\n"; }));
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") != "0\n"; }));
    EXPECT_EQ(read_or_empty(card0 / "pwm1"), "120"); // 60 % at 50 degrees
    EXPECT_EQ(read_or_empty(card1 / "pwm1"), "40");  // the curve's speed at 0 degrees
    // Without a command the loop runs without a pid file.
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));
}

TEST_F(Loop, NotANumberOnTheCurveDrivesTheFanAtPwmZero) {
    // The curve check lets NaN through (no comparison holds for it).
    write_config({}, "Debug", "[[0.0, nan], [100.0, 100.0]]");
    const fs::path card0 = add_card(0);
    // Starting from 90 makes the expected zero a visible change.
    sandbox::write_file(card0 / "pwm1", "90\n");
    Daemon daemon({});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "0"; })) << daemon.err();
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1");
    ASSERT_TRUE(daemon.wait_for_log("> Resolved speed")) << daemon.err();
    EXPECT_TRUE(has_log_line(daemon.err(), "DEBUG", "ventord::service", "Resolved speed NaN"))
        << daemon.err();
}

// The new curve gives 50 + 60 / 2 = 80 % at 60 degrees, so pwm 160. A daemon still on the old
// curve would write 120 for the same temperature, which keeps the two apart.
TEST_F(Loop, HangupAppliesTheChangedCurveOnTheNextCycle) {
    write_config();
    const fs::path card0 = add_card(0);
    Daemon daemon({"service"});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "90"; }));

    write_config({}, "Debug", "[[0.0, 50.0], [100.0, 100.0]]");
    // Both the config and the temperature are in place before the signal, so the reload finds the
    // new curve and the cycle has a changed temperature to act on.
    sandbox::write_file(card0 / "temp1_input", "60000\n");
    const auto sent = std::chrono::steady_clock::now();
    daemon.signal(SIGHUP);
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "160"; }, 6s)) << daemon.err();
    // This bound is tighter than the 6 seconds waited above, so a change that comes late passes
    // the wait and still fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    const std::string log = daemon.err();
    EXPECT_TRUE(has_log_line(log, "INFO", "ventord::service", "Reloading config...")) << log;
    EXPECT_TRUE(has_log_line(log, "INFO", "ventord::service", "  config reloaded")) << log;
    EXPECT_LT(log.find("> Reloading config...\n"), log.find(">   config reloaded\n"));
    EXPECT_FALSE(daemon.wait(0ms).has_value());
}

TEST_F(Loop, RejectedCurveOnReloadEndsTheDaemonWithAutomaticControl) {
    write_config();
    const fs::path card0 = add_card(0);
    Daemon daemon({"service"});
    // Manual control must be on before the reload, or the "2" at the end would not show that the
    // daemon gave it back.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1_enable") == "1"; }));

    // The speed falls from 50 to 40 at index 1, which are the three values in the error expected
    // below.
    write_config({}, "Debug", "[[0.0, 50.0], [100.0, 40.0]]");
    daemon.signal(SIGHUP);
    EXPECT_EQ(daemon.wait(8s), 1);
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "2");
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));
    const std::string log = daemon.err();
    const auto rejected = ventocore_config::FanConfigError::UnsortedFanSpeed{40.0, 1, 50.0};
    EXPECT_TRUE(has_log_line(log, "ERROR", "ventord", ventocore_config::display(rejected))) << log;
    EXPECT_EQ(count(log, "  config reloaded"), 0u) << log;
}

TEST_F(Loop, HeldPidFileFailsAndRestoresAutomaticControl) {
    write_config();
    const fs::path card0 = add_card(0);
    // The card starts under manual control, so a "2" afterwards must have been written by the
    // daemon although it failed to start its loop.
    sandbox::write_file(card0 / "pwm1_enable", "1\n");
    sandbox::mkdirs(PID_DIR);
    // This test process is alive, so the lock is held.
    sandbox::write_file(PID_DIR / "card1.pid", std::to_string(::getpid()));

    Daemon daemon({"--pid-file", "card1", "service"});
    EXPECT_EQ(daemon.wait(), 1);
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "2");
    EXPECT_EQ(read_or_empty(card0 / "pwm1"), "0\n");
    // A daemon that did not get the lock must leave the holder's pid file in place.
    EXPECT_EQ(read_or_empty(PID_DIR / "card1.pid"), std::to_string(::getpid()));
    EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", "LockExists")) << daemon.err();
}

TEST_F(Loop, TerminationSignalsRestoreAutomaticControlAndExitCleanly) {
    struct Case {
        std::vector<std::string> args;
        int signal;
        std::string_view name;
    };
    // The first case runs with a named pid file, the second without a command and so without a pid
    // file; both must end in the same way.
    for (const Case& c :
         {Case{{"--pid-file", "card0", "service"}, SIGTERM, "SIGTERM"}, Case{{}, SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(c.name);
        // A fresh tree keeps the "1" and "2" of the previous case from satisfying the checks of
        // this one.
        sandbox::reset_drm();
        write_config();
        const fs::path card0 = add_card(0);
        Daemon daemon(c.args);
        ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1_enable") == "1"; }));
        // Once a speed has been resolved the first cycle is about done, so the signal reaches the
        // daemon in or close to its sleep.
        ASSERT_TRUE(daemon.wait_for_log("> Resolved speed"));
        const auto sent = std::chrono::steady_clock::now();
        daemon.signal(c.signal);
        EXPECT_EQ(daemon.wait(), 0);
        // The sleep ends at once.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
        EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "2");
        EXPECT_FALSE(fs::exists(PID_DIR / "card0.pid"));
        EXPECT_TRUE(has_log_line(daemon.err(), "INFO", "ventord",
                                 "Stopped by " + std::string(c.name) + ", automatic fan control restored"))
            << daemon.err();
    }
}

TEST_F(Loop, CardsThatVanishOrHoldGarbageDoNotStopTheOthers) {
    write_config();
    const fs::path card0 = add_card(0);
    const fs::path card1 = add_card(1);
    Daemon daemon({"service"});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") == "90"; }));
    // Two speed lines mean that both cards went through the first cycle before one of them is
    // taken away.
    ASSERT_TRUE(daemon.wait_for_log("> Resolved speed", 2));

    // Removing the parent takes the card's whole directory away, so reading and writing both fail
    // from here on.
    fs::remove_all(card0.parent_path());
    sandbox::write_file(card1 / "temp1_input", "hot\n");
    // card0 now reads 0 degrees and its write fails; card1's garbage also reads as 0 degrees.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") == "0"; }, 8s)) << daemon.err();
    ASSERT_TRUE(daemon.wait_for_log("ERROR ventord::service > Failed to change speed to 0. Fan(", 1, 2s))
        << daemon.err();
    EXPECT_TRUE(has_log_line(daemon.err(), "DEBUG", "ventord::service", "Current card0 temperature: 0"));
    // Neither the failed write nor the unreadable input may end the process.
    EXPECT_FALSE(daemon.wait(0ms).has_value());
}

TEST_F(Loop, NoAcceptedCardEndsTheLoop) {
    write_config();
    // Just the vendor differs from an accepted card here, so this alone must be enough for a
    // rejection.
    add_card(0, "0x10de\n");
    Daemon daemon({"service"});
    EXPECT_EQ(daemon.wait(), 1);
    EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", "No hwmod has been found in sysfs"))
        << daemon.err();
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));
}

} // namespace
