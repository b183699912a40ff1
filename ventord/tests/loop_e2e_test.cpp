// The control loop of the built daemon against fake cards: what reaches pwm1 and pwm1_enable, and when.
#include "daemon_process.hpp"
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/sandbox.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace daemon_test;

// Each test starts without cards and without a pid directory. The config file is not cleared here,
// so every test writes its own before it starts a daemon.
class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stands first because the steps after it delete things under fixed system paths, which
        // belong to the test only inside the sandbox.
        REQUIRE_SANDBOX();
        sandbox::reset_drm();
        fs::remove_all(PID_DIR);
    }
};

// With the default curve and the limits from add_card, the PWM value is twice the temperature:
// card0's default 45 degrees give 90, and card1's hottest readable input, 52, gives 104.
TEST_F(Loop, FirstCycleDrivesEveryAcceptedCardAndUnchangedTemperaturesAreNotWritten) {
    write_config();
    const fs::path card0 = add_card(0);
    const fs::path card1 = add_card(1);
    sandbox::write_file(card1 / "temp1_input", "41000\n");
    sandbox::write_file(card1 / "temp2_input", "52000\n");
    sandbox::write_file(card1 / "temp3_input", "garbage\n");
    // Vendor and driver both differ from an accepted card, and the checks below expect its files
    // exactly as the test left them.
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
    // The cards are handled in order, so once card1's speed is logged the snapshot below also
    // holds all of card0's lines for this cycle.
    ASSERT_TRUE(daemon.wait_for_log("> Resolved speed 52.00"));
    const std::string first = daemon.err();
    EXPECT_TRUE(has_log_line(first, "DEBUG", "ventord::service", "Current card0 temperature: 45")) << first;
    EXPECT_TRUE(has_log_line(first, "DEBUG", "ventord::service", "Resolved speed 45.00")) << first;
    EXPECT_TRUE(has_log_line(first, "DEBUG", "ventord::service", "Current card1 temperature: 52")) << first;

    // Second cycle: a value put there by someone else stays unless the temperature moved. One
    // millidegree up from 45 degrees is below the threshold; two up from 52 are not.
    sandbox::write_file(card0 / "pwm1", "7");
    sandbox::write_file(card1 / "pwm1", "7");
    sandbox::write_file(card0 / "temp1_input", "45001\n");
    sandbox::write_file(card1 / "temp2_input", "52002\n");
    // card0 comes before card1 in a cycle, so this line also means that card0's step is over and
    // its unchanged 7 below says something. The time-out leaves room for the sleep between two
    // cycles.
    ASSERT_TRUE(daemon.wait_for_log("> Current card1 temperature: 52.002\n", 1, 8s)) << daemon.err();
    // The temperature is logged before the speed is written, hence a second short wait for the
    // file. 52.002 degrees give 104.004 and round to 104.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") == "104"; }, 2s));
    EXPECT_EQ(read_or_empty(card0 / "pwm1"), "7");
    // The single message is card0's; card1 moved and was written instead.
    EXPECT_EQ(count(daemon.err(), "> Temperature didn't change"), 1u) << daemon.err();
    // A wait of 0 ms only asks whether the process has ended, and no value means that it still
    // runs.
    EXPECT_FALSE(daemon.wait(0ms).has_value());
}

TEST_F(Loop, ConfiguredInputIsReadAndACardWithoutItIsHandedBackUntilItAppears) {
    // The curve starts at 20 %, so speed and temperature differ: 50 degrees give 20 + 0.5 * 80 =
    // 60 %.
    write_config("temp_input = \"temp2_input\"", "Debug", "[[0.0, 20.0], [100.0, 100.0]]");
    const fs::path card0 = add_card(0);
    // The hotter input that must be ignored. If it were used, 80 degrees would give 84 % and a PWM
    // value of 168.
    sandbox::write_file(card0 / "temp1_input", "80000\n");
    sandbox::write_file(card0 / "temp2_input", "50000\n");
    const fs::path card1 = add_card(1);
    sandbox::write_file(card1 / "temp1_input", "80000\n");

    Daemon daemon({});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "120"; })); // 60 % at 50 degrees
    // The card list keeps the start-up choice, so card1's other input is not read: no temperature.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1_enable") == "2"; })) << daemon.err();
    EXPECT_EQ(read_or_empty(card1 / "pwm1"), "0\n");
    // Without a command the loop runs without a pid file.
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));

    // The chosen input turns up while the daemon runs and is used without a restart: 20 + 0.3 * 80
    // = 44 %, so 88.
    sandbox::write_file(card1 / "temp2_input", "30000\n");
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") == "88"; }, 6s)) << daemon.err();
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "1");
}

// Upper minus lower point is 3.4e308, beyond the largest double of about 1.8e308, so a plain
// subtraction would give infinity. Next to such bounds 45 degrees is as good as zero, the exact
// middle, which means 50 % and a PWM value of 100.
TEST_F(Loop, CurveAcrossTheWholeNumberRangeGivesTheMiddleDuty) {
    // The span of the two points does not fit in a double.
    write_config({}, "Debug", "[[-1.7e308, 0.0], [1.7e308, 100.0]]");
    const fs::path card0 = add_card(0);
    Daemon daemon({});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "100"; })) << daemon.err();
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1");
    EXPECT_TRUE(daemon.wait_for_log("> Resolved speed 50.00\n")) << daemon.err();
}

// The temperature stays at 45 throughout, so a new PWM value can only come from the reloaded
// curve.
TEST_F(Loop, HangupAppliesTheChangedCurveOnTheNextCycleAtAnUnchangedTemperature) {
    write_config();
    const fs::path card0 = add_card(0);
    Daemon daemon({"service"});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "90"; }));
    // Waits for a cycle that skipped its write, which shows that the daemon considers the card
    // settled before the config changes.
    ASSERT_TRUE(daemon.wait_for_log("> Temperature didn't change")) << daemon.err();

    write_config({}, "Debug", "[[0.0, 50.0], [100.0, 100.0]]");
    // Taken before the signal is sent, so the measured time covers the reload as well as the write
    // to pwm1.
    const auto sent = std::chrono::steady_clock::now();
    daemon.signal(SIGHUP);
    // 72.5 % at the same 45 degrees.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "145"; }, 6s)) << daemon.err();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    const std::string log = daemon.err();
    EXPECT_TRUE(has_log_line(log, "INFO", "ventord::service", "Reloading config...")) << log;
    EXPECT_TRUE(has_log_line(log, "INFO", "ventord::service", "  config reloaded")) << log;
    // Both lines were found just above, so this compares two real positions: the announcement has
    // to come before the success.
    EXPECT_LT(log.find("> Reloading config...\n"), log.find(">   config reloaded\n"));
    EXPECT_FALSE(daemon.wait(0ms).has_value());
}

// Points the card's pwm1 at a directory, or at a file with this content, in one step.
void replace_pwm1(const fs::path& hwmon, std::optional<std::string_view> content) {
    // Everything is prepared under another name, because rename swaps it in at once and the
    // running daemon at no moment finds pwm1 missing.
    const fs::path next = hwmon / "pwm1.next";
    if (content) {
        sandbox::write_file(next, *content);
    } else {
        // A directory can't be renamed over a file, but a symlink to one can. Opening it for
        // writing then fails with EISDIR, error 21. The link target is relative and so resolves
        // inside the hwmon directory. Making the directory again on a second call does no harm.
        fs::create_directories(hwmon / "no-pwm");
        fs::create_symlink("no-pwm", next);
    }
    fs::rename(next, hwmon / "pwm1");
}

// Follows one card through the whole round: the write fails, the card goes back to automatic, the
// write works again, and then the same fault returns.
TEST_F(Loop, SpeedThatCannotBeWrittenHandsTheCardBackUntilItCanBe) {
    write_config();
    const fs::path card0 = add_card(0);
    const fs::path card1 = add_card(1);
    replace_pwm1(card0, std::nullopt);
    Daemon daemon({"service"});
    // card1 is handled after card0, so its value shows that a failure on one card doesn't keep the
    // next from being driven.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") == "90"; })) << daemon.err();
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1_enable") == "2"; }, 2s)) << daemon.err();

    // Tried again in every cycle at the same temperature, and said once. card1 comes after card0, so
    // its second unchanged temperature ends the third cycle's step of card0.
    ASSERT_TRUE(daemon.wait_for_log("> Temperature didn't change\n", 2, 12s)) << daemon.err();
    const std::string log = daemon.err();
    // Three come from card0, one for each cycle, and one from card1, which resolved a speed only
    // in the first.
    EXPECT_EQ(count(log, "> Resolved speed 45.00\n"), 4u) << log;
    const std::string failed =
        "ERROR ventord::service > Failed to change speed to 45. Fan(FailedToChangeSpeed "
        "{ value: 90, error: Write { io: Os { code: 21, kind: IsADirectory";
    EXPECT_EQ(count(log, failed), 1u) << log;
    // The hand-back itself worked, so no message about switching the mode may appear.
    EXPECT_EQ(count(log, "Unable to change fan speed"), 0u) << log;
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "2");

    // Writable again: back on the curve within a cycle, though the temperature never moved.
    replace_pwm1(card0, "7");
    // The marker 7 turns into 90 without any change of temperature, so a card that was handed back
    // is not skipped as unchanged.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "90"; }, 6s)) << daemon.err();
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1");
    EXPECT_EQ(read_or_empty(card1 / "pwm1"), "90");

    // After a successful write the same fault is news again.
    replace_pwm1(card0, std::nullopt);
    // After a successful write an unchanged temperature leads to no write, so the fault would stay
    // hidden without this change. pwm1 is replaced first, or the daemon could still write 100 to
    // the good file.
    sandbox::write_file(card0 / "temp1_input", "50000\n");
    ASSERT_TRUE(daemon.wait_for_log("> Failed to change speed to 50. ", 1, 6s)) << daemon.err();
    EXPECT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1_enable") == "2"; }, 2s));
    // One message from the first fault at 45 and one from this fault at 50.
    EXPECT_EQ(count(daemon.err(), "> Failed to change speed to"), 2u) << daemon.err();
    EXPECT_FALSE(daemon.wait(0ms).has_value());
}

// A reload that fails is fatal: the daemon does not carry on with the old curve, but it still
// restores the cards and removes its pid file on the way out.
TEST_F(Loop, RejectedCurveOnReloadEndsTheDaemonWithAutomaticControl) {
    write_config();
    const fs::path card0 = add_card(0);
    Daemon daemon({"service"});
    // Manual mode has to be reached first, so that the "2" checked after the exit shows a real
    // hand-back.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1_enable") == "1"; }));

    // The speed falls from 50 to 40 at index 1, which gives the three numbers in the expected
    // error: the speed, its index and the speed before it.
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

TEST_F(Loop, SecondServiceRefusedByARunningOneLeavesItsCardsAlone) {
    write_config();
    const fs::path card0 = add_card(0);
    // The argument names the pid file, card1.pid in the pid directory, and doesn't select a card:
    // the one driven here is card0.
    Daemon running({"--pid-file", "card1", "service"});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "90"; }));
    ASSERT_EQ(read_or_empty(PID_DIR / "card1.pid"), std::to_string(running.pid()));

    Daemon second({"--pid-file", "card1", "service"});
    // The refused start ends with 1 but must not restore automatic control, because the cards
    // belong to the daemon that holds the file. The checks below therefore expect manual mode, the
    // old PWM value and the first daemon's pid.
    EXPECT_EQ(second.wait(), 1);
    EXPECT_TRUE(has_log_line(second.err(), "ERROR", "ventord", "LockExists")) << second.err();
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1");
    EXPECT_EQ(read_or_empty(card0 / "pwm1"), "90");
    EXPECT_EQ(read_or_empty(PID_DIR / "card1.pid"), std::to_string(running.pid()));
    EXPECT_FALSE(running.wait(0ms).has_value());
}

// What a crash, a reused pid or a stray file leaves at the pid file's place.
TEST_F(Loop, PidFilesLeftBehindDoNotStopAStart) {
    // Two warnings are told apart: stale for a file with a readable pid that no daemon stands
    // behind, corrupted for content that is no pid.
    const std::string stale = "Removing stale pid file at /var/lib/ventord/ventord.pid";
    const std::string corrupt = "Removing corrupted/invalid pid file at /var/lib/ventord/ventord.pid";
    const fs::path pid_file = PID_DIR / "ventord.pid";
    struct Case {
        std::string name;
        std::function<void()> place;
        std::string warning;
    };
    // /dev/zero has no end and a fifo without a writer blocks a plain open for reading, so a start
    // that simply read the file to its end would hang on either. The wait for the new pid below
    // would then time out.
    const std::vector<Case> cases = {
        // This test process runs, but it is not a daemon holding the file.
        {"another program", [&] { sandbox::write_file(pid_file, std::to_string(::getpid())); }, stale},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", pid_file); }, corrupt},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(pid_file.c_str(), 0644), 0); }, corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case needs its own reset.
        sandbox::reset_drm();
        write_config();
        const fs::path card0 = add_card(0);
        // The directory has to exist before the case puts its file there, and the end of the
        // previous case removed it.
        sandbox::mkdirs(PID_DIR);
        c.place();
        Daemon daemon({"service"});
        // The file holding the new daemon's own pid shows that the leftover was replaced and not
        // just tolerated.
        ASSERT_TRUE(eventually([&] { return read_or_empty(pid_file) == std::to_string(daemon.pid()); }, 5s))
            << daemon.err();
        EXPECT_TRUE(has_log_line(daemon.err(), "WARN", "ventocore::lock_file", c.warning)) << daemon.err();
        EXPECT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1_enable") == "1"; }));
        // Only the symlink may be removed, not the device it points to.
        EXPECT_TRUE(fs::is_character_file("/dev/zero"));
        daemon.signal(SIGTERM);
        EXPECT_EQ(daemon.wait(), 0);
        fs::remove_all(PID_DIR);
    }

    // A directory cannot be removed as a file: no daemon holds it, so the cards are handed back.
    sandbox::reset_drm();
    write_config();
    const fs::path card0 = add_card(0);
    // Set to manual beforehand, so the "2" below must have been written by the daemon that failed
    // to start.
    sandbox::write_file(card0 / "pwm1_enable", "1\n");
    // The inner directory keeps the outer one from being empty, so a remove that also takes empty
    // directories fails too.
    sandbox::mkdirs(pid_file / "inside");
    Daemon daemon({"service"});
    EXPECT_EQ(daemon.wait(), 1);
    // The same error as for a file held by a running daemon, yet with the opposite outcome for the
    // cards: here nobody else drives them, so they go back to automatic.
    EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", "LockExists")) << daemon.err();
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "2");
    EXPECT_TRUE(fs::is_directory(pid_file / "inside"));
}

// Several starts find the same stale file at once and each may try to replace it. A start that
// removed a file just taken by another would leave two daemons driving the same fans. The outcome
// depends on timing, so the race is run many times.
TEST_F(Loop, SimultaneousStartsOverAStalePidFileLeaveExactlyOneDaemon) {
    constexpr int ROUNDS = 20;
    constexpr int STARTS = 6;
    write_config("", "Warn");
    add_card(0);
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        sandbox::mkdirs(PID_DIR);
        {
            // The pid of a process that ended.
            Daemon ended({"--version"});
            // Waiting for the exit comes first, so that the pid written next belongs to a process
            // that has ended.
            ASSERT_EQ(ended.wait(), 0);
            sandbox::write_file(PID_DIR / "ventord.pid", std::to_string(ended.pid()));
        }
        // The daemons in this list are killed when it is cleared or goes out of scope, also when
        // an assertion leaves the test early.
        std::vector<std::unique_ptr<Daemon>> daemons;
        for (int i = 0; i < STARTS; ++i) {
            daemons.push_back(std::make_unique<Daemon>(std::vector<std::string>{"service"}));
        }
        // Counts those that ended with status 1 without waiting for any of them. It is called over
        // and over, so it relies on wait giving the status again for a process that has already
        // ended.
        const auto refused = [&] {
            return std::ranges::count_if(daemons, [](auto& d) { return d->wait(0ms) == 1; });
        };
        // The refused ones end at once; a second winner would run on.
        (void)eventually([&] { return refused() == STARTS - 1; }, 5s);
        // The result of the wait above is dropped on purpose, because this list decides: none
        // running means that all were refused, two mean that two took the file.
        std::vector<pid_t> running;
        for (auto& d : daemons) {
            if (!d->wait(0ms).has_value()) {
                running.push_back(d->pid());
            }
        }
        ASSERT_EQ(running.size(), 1u);
        // The survivor must also be the one named in the file, or a later start could not
        // recognise it as the holder.
        EXPECT_EQ(read_or_empty(PID_DIR / "ventord.pid"), std::to_string(running.front()));
        // Ends the winner, so the pid file of the next round is again one that no daemon holds.
        daemons.clear();
    }
}

// Both ways of running are covered: as a service with a named pid file, and without a command,
// where no pid file is written.
TEST_F(Loop, TerminationSignalsRestoreAutomaticControlAndExitCleanly) {
    struct Case {
        std::vector<std::string> args;
        int signal;
        std::string_view name;
    };
    for (const Case& c :
         {Case{{"--pid-file", "card0", "service"}, SIGTERM, "SIGTERM"}, Case{{}, SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(c.name);
        sandbox::reset_drm();
        write_config();
        const fs::path card0 = add_card(0);
        Daemon daemon(c.args);
        ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1_enable") == "1"; }));
        // Waits until a speed has been worked out, so the signal arrives with the loop under way
        // and most likely asleep between two cycles.
        ASSERT_TRUE(daemon.wait_for_log("> Resolved speed"));
        const auto sent = std::chrono::steady_clock::now();
        daemon.signal(c.signal);
        EXPECT_EQ(daemon.wait(), 0);
        // The sleep ends at once.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
        // The exit status is awaited first, so the restored mode and the removed pid file are
        // judged after the daemon has finished its work.
        EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "2");
        EXPECT_FALSE(fs::exists(PID_DIR / "card0.pid"));
        EXPECT_TRUE(has_log_line(daemon.err(), "INFO", "ventord",
                                 "Stopped by " + std::string(c.name) + ", automatic fan control restored"))
            << daemon.err();
    }
}

TEST_F(Loop, CardWithoutATemperatureIsHandedBackUntilOneCanBeReadAgain) {
    write_config();
    const fs::path card0 = add_card(0);
    const fs::path card1 = add_card(1);
    const fs::path card2 = add_card(2);
    Daemon daemon({"service"});
    // card2 comes last, so its value means that the first cycle has dealt with all three cards.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card2 / "pwm1") == "90"; }));
    ASSERT_TRUE(daemon.wait_for_log("> Resolved speed", 3));

    // card0 vanishes, so handing it back fails; card1 holds garbage; card2 carries on as before.
    fs::remove_all(card0.parent_path());
    sandbox::write_file(card1 / "temp1_input", "hot\n");
    // A marker that should survive, because a card under automatic control gets no more writes to
    // pwm1.
    sandbox::write_file(card1 / "pwm1", "7");
    sandbox::write_file(card2 / "temp1_input", "60000\n");
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1_enable") == "2"; }, 6s)) << daemon.err();
    // 60 degrees give 120, so the trouble with the two cards before it didn't cost card2 its
    // cycle.
    EXPECT_EQ(read_or_empty(card2 / "pwm1"), "120");
    // The failed hand-back is tried again in every cycle, and said once.
    const std::string failed = "ERROR ventord::service > Unable to change fan speed to automatic mode. File "
                               "\"/sys/class/drm/card0/device/hwmon/hwmon0/pwm1_enable\" does not exists\n";
    ASSERT_TRUE(daemon.wait_for_log(failed, 1, 6s)) << daemon.err();

    // Another kind of unreadable: nothing changes, and nothing more is said about card1.
    fs::remove(card1 / "temp1_input");
    // A directory makes the read itself fail, where "hot" was read but was no number. Both have to
    // count as no temperature.
    fs::create_directory(card1 / "temp1_input");
    // card2 is logged once in each cycle, so three such lines mean that several cycles went by in
    // which a repeated message or a stray write would have shown.
    ASSERT_TRUE(daemon.wait_for_log("> Current card2 temperature: 60\n", 3, 12s)) << daemon.err();
    EXPECT_EQ(read_or_empty(card1 / "pwm1"), "7");
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "2");
    EXPECT_EQ(count(daemon.err(), failed), 1u) << daemon.err();

    // The first readable temperature is acted on in that same cycle.
    fs::remove(card1 / "temp1_input");
    // The same 45 degrees as at the start. If the daemon still compared with that old reading, it
    // would see no change and the 7 would stay.
    sandbox::write_file(card1 / "temp1_input", "45000\n");
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1") == "90"; }, 6s)) << daemon.err();
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "1");

    const std::string log = daemon.err();
    // One warning for each card, although card1 went through two kinds of unreadable input in the
    // meantime.
    for (const std::string_view card : {"card0", "card1"}) {
        EXPECT_EQ(count(log, " WARN  ventord::service > No temperature can be read from " +
                                 std::string(card) + ", handing its fan back to automatic control\n"),
                  1u)
            << log;
    }
    // The one line is from the first cycle, before the card vanished; a cycle without a reading
    // logs no temperature.
    EXPECT_EQ(count(log, "> Current card0 temperature"), 1u) << log;
    EXPECT_FALSE(daemon.wait(0ms).has_value());
}

TEST_F(Loop, ClosedLogPipeDoesNotStopTheDaemon) {
    write_config();
    const fs::path card0 = add_card(0);
    int pipe_fds[2];
    // O_CLOEXEC keeps the daemon from inheriting the read end under its original descriptor. If it
    // held one, closing ours would leave a reader and its writes would not fail.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    Daemon daemon({"service"}, std::nullopt, Streams{.err_fd = pipe_fds[1]});
    ::close(pipe_fds[1]);
    // Read until the first cycle is logged, then go away as `head` would.
    std::string seen;
    char buffer[4096];
    while (seen.find("> Resolved speed") == std::string::npos) {
        // A result of 0 means that the last writer is gone, so the daemon ended before its first
        // cycle was logged.
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << seen;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "90"; }));

    // Two changes in a row, because the first logged line after the close is where SIGPIPE, whose
    // default action ends a process, would strike. The second shows that the loop also goes on
    // after failed writes: 60 gives 120 and 70 gives 140.
    for (const auto& [temp, pwm] : {std::pair{"60000\n", "120"}, std::pair{"70000\n", "140"}}) {
        sandbox::write_file(card0 / "temp1_input", temp);
        ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == pwm; }, 6s));
    }
    daemon.signal(SIGTERM);
    // Status 0 although the closing message has no reader: a log that can't be written doesn't
    // turn a good stop into a failed one.
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "2");
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));
}

TEST_F(Loop, StopWhoseRestoreFailsNamesTheCardAndFails) {
    write_config();
    const fs::path card0 = add_card(0);
    const fs::path card1 = add_card(1);
    // Unreadable, so the loop drives card0 without switching its mode, and the restore cannot write it.
    fs::remove(card0 / "pwm1_enable");
    // A directory in place of the attribute can be neither read nor written. The unreadable mode
    // is tolerated when driving the fan, while the failed write counts when stopping.
    fs::create_directory(card0 / "pwm1_enable");
    Daemon daemon({"service"});
    ASSERT_TRUE(eventually([&] { return read_or_empty(card0 / "pwm1") == "90"; }));
    // Shows that card1 really was in manual mode, so its "2" after the stop is a restored one.
    ASSERT_TRUE(eventually([&] { return read_or_empty(card1 / "pwm1_enable") == "1"; }));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 1);
    // card0 comes first and fails, and card1 is restored all the same. The failure shows in the
    // exit status and in the card named in the message.
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "2");
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));
    const std::string log = daemon.err();
    EXPECT_TRUE(has_log_line(log, "ERROR", "ventord", "Stopped by SIGTERM, card0 still in manual mode"))
        << log;
    EXPECT_EQ(count(log,
                    "ERROR ventord::panic_handler > Unable to change fan speed to automatic mode. Write to "
                    "\"/sys/class/drm/card0/device/hwmon/hwmon0/pwm1_enable\" failed."),
              1u)
        << log;
    EXPECT_EQ(count(log, "automatic fan control restored"), 0u) << log;

    // The cards cannot even be listed any more.
    sandbox::reset_drm();
    // The first daemon has already exited, so this fresh card0 is driven by the second one alone.
    const fs::path again = add_card(0);
    Daemon unlisted({});
    ASSERT_TRUE(eventually([&] { return read_or_empty(again / "pwm1_enable") == "1"; }));
    // Goes one level further than before: with the whole directory gone there is no card to name,
    // so the message gives the listing error, ENOENT with number 2.
    fs::remove_all(sandbox::DRM);
    unlisted.signal(SIGINT);
    EXPECT_EQ(unlisted.wait(), 1);
    EXPECT_TRUE(
        has_log_line(unlisted.err(), "ERROR", "ventord",
                     "Stopped by SIGINT, automatic fan control not restored: No such file or directory "
                     "(os error 2)"))
        << unlisted.err();
    // Puts the directory back for whatever runs after this test.
    fs::create_directories(sandbox::DRM);
}

TEST_F(Loop, NoAcceptedCardEndsTheLoop) {
    write_config();
    // The driver stays at the default amdgpu, so the vendor alone is enough to have the card
    // refused.
    add_card(0, "0x10de\n");
    Daemon daemon({"service"});
    // With nothing to drive, the daemon gives up with status 1 instead of waiting for a card to
    // appear.
    EXPECT_EQ(daemon.wait(), 1);
    EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", "No hwmod has been found in sysfs"))
        << daemon.err();
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));
}

} // namespace
