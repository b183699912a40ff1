// The built daemon's command line, start-up and short commands, seen from outside.
#include "daemon_process.hpp"
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/sandbox.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace daemon_test;
using sandbox::DRM;

// Tests compare the whole of standard output with this text, so each space and line break counts.
// It opens with the program path because Daemon passes VENTORD as argv[0]. VENTORD is an inline
// variable defined in the included header, so it is initialized before this string is built from
// it.
const std::string TOP_USAGE =
    "Usage: " + VENTORD +
    " [OPTIONS]\n"
    "\n"
    "Optional arguments:\n"
    "  -h, --help               Help message\n"
    "  -v, --version            Print version\n"
    "  -c, --config CONFIG      Config location\n"
    "  -p, --pid-file PID-FILE  Pid file name (exp. card1). This should not be path, "
    "only file name without extension\n"
    "\n"
    "Available commands:\n"
    "  service        Check AMD GPU temperature and change fan speed depends on "
    "configuration\n"
    "  set-automatic  Switch GPU to automatic fan speed control\n"
    "  set-manual     Switch GPU to manual fan speed control\n"
    "  available      Print available cards\n";

// Serves the commands whose one option is help. The description starts two spaces after the
// longest option, here `-h, --help` itself.
std::string help_only_usage(std::string_view command) {
    return "Usage: " + VENTORD + " " + std::string(command) +
           " [OPTIONS]\n\nOptional arguments:\n  -h, --help  Help message\n";
}

// Not interchangeable with help_only_usage: the help text is worded differently, and `-c, --card
// CARD` is 15 characters wide, so both descriptions start 17 characters after the option begins.
std::string change_mode_usage(std::string_view command) {
    return "Usage: " + VENTORD + " " + std::string(command) +
           " [OPTIONS]\n\nOptional arguments:\n  -h, --help       Print help message\n  -c, --card CARD  GPU "
           "Card number\n";
}

// Expected to be the entire standard error of a rejected command line. Any log line before or
// after it would fail the comparison, so these errors must be reported before the start-up
// logging.
std::string error_line(std::string_view message) {
    return VENTORD + ": " + std::string(message) + "\n";
}

// Each test starts from an empty set of cards and a valid configuration at level Debug. Tests add
// their own cards, and overwrite the configuration when they need another one.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        sandbox::reset_drm();
        write_config();
    }
};

// Runs one process per row and compares status and both streams exactly. Status 2 marks a rejected
// command line, while failures after parsing give 1 in the other tests. Help leaves standard error
// empty, so it must end before the configuration line is logged.
TEST_F(Commands, UsageAndCommandLineErrors) {
    // Kept under the 128 KiB that Linux, with 4 KiB pages, allows for a single argument; a longer
    // one would make execve fail and the child exit with 127.
    const std::string long_text(100'000, 'a');
    // The UTF-8 form of U+FFFD, expected in messages wherever an argument holds invalid bytes. In
    // `\xc3(` the lead byte has no continuation, so it alone is replaced and the bracket survives,
    // while `\xc3\xa9` is a valid pair and is echoed unchanged.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // Help beats version (`-hv`), and help given before a command applies to that command. It does
    // not hide errors: `-hx` still rejects `-x`, and `-h frobnicate` the command. Options belong
    // to their level, so `--pid-file` is unknown after `service` and `-v` after `set-manual`.
    // After `--`, `-h` is plain text: a command name at the top level, a free argument after
    // `service`. Card numbers are unsigned 32-bit values: 4294967296 is 2^32, one too many, and
    // `-c-1` fails on the minus sign.
    const std::vector<Case> cases{
        {{"--help"}, 0, TOP_USAGE, ""},
        {{"-h"}, 0, TOP_USAGE, ""},
        {{"-hv"}, 0, TOP_USAGE, ""},
        {{"-h", "service"}, 0, help_only_usage("service"), ""},
        {{"service", "--help"}, 0, help_only_usage("service"), ""},
        {{"available", "-h"}, 0, help_only_usage("available"), ""},
        {{"set-manual", "-h"}, 0, change_mode_usage("set-manual"), ""},
        {{"--help", "set-automatic", "--card", "3"}, 0, change_mode_usage("set-automatic"), ""},
        {{"service", "--pid-file", "card1"}, 2, "", error_line("unrecognized option `--pid-file`")},
        {{"--frob=1"}, 2, "", error_line("unrecognized option `--frob`")},
        {{"-x"}, 2, "", error_line("unrecognized option `-x`")},
        {{"-hx"}, 2, "", error_line("unrecognized option `-x`")},
        {{"set-manual", "-v"}, 2, "", error_line("unrecognized option `-v`")},
        {{"-c"}, 2, "", error_line("missing argument to option `-c`")},
        {{"--config"}, 2, "", error_line("missing argument to option `--config`")},
        {{"-p"}, 2, "", error_line("missing argument to option `-p`")},
        {{"set-manual", "-c"}, 2, "", error_line("missing argument to option `-c`")},
        {{"set-automatic", "--card", "1", "--card"},
         2,
         "",
         error_line("missing argument to option `--card`")},
        {{"--help=x"}, 2, "", error_line("option `--help` does not accept an argument")},
        {{"--version="}, 2, "", error_line("option `--version` does not accept an argument")},
        {{"service", "--help=yes"}, 2, "", error_line("option `--help` does not accept an argument")},
        {{"service", "extra"}, 2, "", error_line("unexpected free argument `extra`")},
        {{"available", "-h", "x"}, 2, "", error_line("unexpected free argument `x`")},
        {{"service", "--", "-h"}, 2, "", error_line("unexpected free argument `-h`")},
        {{"frobnicate"}, 2, "", error_line("unrecognized command `frobnicate`")},
        {{"-h", "frobnicate"}, 2, "", error_line("unrecognized command `frobnicate`")},
        {{"--", "-h"}, 2, "", error_line("unrecognized command `-h`")},
        {{"set-manual", "--card", "x"},
         2,
         "",
         error_line("invalid argument to option `--card`: invalid digit found in string")},
        {{"set-manual", "-c-1"},
         2,
         "",
         error_line("invalid argument to option `-c`: invalid digit found in string")},
        {{"set-manual", "-c", ""},
         2,
         "",
         error_line("invalid argument to option `-c`: cannot parse integer from empty string")},
        {{"set-automatic", "--card=4294967296"},
         2,
         "",
         error_line("invalid argument to option `--card`: number too large to fit in target type")},
        // Empty, invalid UTF-8 and very long arguments.
        {{""}, 2, "", error_line("unrecognized command ``")},
        {{"service", ""}, 2, "", error_line("unexpected free argument ``")},
        {{"\xff\xfe"}, 2, "", error_line("unrecognized command `" + replacement + replacement + "`")},
        {{"--\xc3(x"}, 2, "", error_line("unrecognized option `--" + replacement + "(x`")},
        {{"-\xe9"}, 2, "", error_line("unrecognized option `-" + replacement + "`")},
        {{"-\xc3\xa9"}, 2, "", error_line("unrecognized option `-\xc3\xa9`")},
        {{"set-manual", "--card", "1\xff"},
         2,
         "",
         error_line("invalid argument to option `--card`: invalid digit found in string")},
        {{long_text}, 2, "", error_line("unrecognized command `" + long_text + "`")},
        {{"--" + long_text}, 2, "", error_line("unrecognized option `--" + long_text + "`")},
        {{"set-manual", "-c", std::string(100'000, '9')},
         2,
         "",
         error_line("invalid argument to option `-c`: number too large to fit in target type")},
    };
    for (const auto& c : cases) {
        // Labels a failure with the first argument, cut to 40 characters so that the
        // 100,000-character rows do not flood the report. Rows starting with the same command
        // share a label.
        const std::string shown = c.args.empty() ? "" : c.args.front().substr(0, 40);
        Daemon daemon(c.args);
        // Must come before the streams are read, since the output files are complete only once the
        // process has ended. A process still running after ten seconds yields no value, which
        // equals no status and fails here.
        EXPECT_EQ(daemon.wait(), c.status) << shown;
        EXPECT_EQ(daemon.out(), c.out) << shown;
        EXPECT_EQ(daemon.err(), c.err) << shown;
    }
}

TEST_F(Commands, HelpNeedsNoConfigurationButMakesItsDirectory) {
    // Removes what SetUp wrote, so that a directory found afterwards can only have been made by
    // the daemon.
    fs::remove_all("/etc/ventord");
    Daemon daemon({"--help"});
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_EQ(daemon.out(), TOP_USAGE);
    EXPECT_TRUE(fs::is_directory("/etc/ventord"));
    // Together with the line above this fixes where help stops: after the directory is created,
    // but before a missing configuration is filled with defaults, as happens for `-v` in the next
    // test.
    EXPECT_FALSE(fs::exists(CONFIG));
}

TEST_F(Commands, VersionNeedsALoadableConfiguration) {
    // Version wins over the command: `service` is accepted but not run, as the prompt exit and the
    // absent pid file below confirm.
    Daemon version({"--version", "service"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "ventord 1.0.9\n");
    EXPECT_NE(version.err().find(
                  " INFO  ventord > Config { path: \"/etc/ventord/config.toml\", temp_input: None, "
                  "log_level: Debug, cards: None, speed_matrix: [MatrixPoint { temp: 0.0, speed: 0.0 "
                  "}, MatrixPoint { temp: 100.0, speed: 100.0 }] }\n"),
              std::string::npos)
        << version.err();
    EXPECT_FALSE(fs::exists(PID_DIR / "ventord.pid"));

    // A missing file is created with the default content.
    fs::remove(CONFIG);
    Daemon created({"-v"});
    EXPECT_EQ(created.wait(), 0);
    EXPECT_EQ(created.out(), "ventord 1.0.9\n");
    // The level tells the daemon's default file from the one of write_config, which says Debug.
    EXPECT_NE(read_or_empty(CONFIG).find("log_level = \"Error\""), std::string::npos)
        << read_or_empty(CONFIG);

    // Another path through --config, and a broken file there.
    sandbox::write_file("/tmp/broken.toml",
                        "log_level = \"Debug\"\nspeed_matrix = [[0.0, 50.0], [10.0, 20.0]]\n");
    const fs::path card0 = add_card(0);
    // The trailing newline is the marker. The daemon writes a bare digit, and some failing
    // commands put cards back to automatic with `2`, so an unchanged `1\n` proves that nothing was
    // written.
    sandbox::write_file(card0 / "pwm1_enable", "1\n");
    Daemon broken({"--config=/tmp/broken.toml", "--version"});
    EXPECT_EQ(broken.wait(), 1);
    EXPECT_EQ(broken.out(), "");
    // The temperatures rise from 0 to 10, but the speed at index 1 drops from 50 to 20, so the
    // speed order alone is at fault. The expected text comes from the library's own display
    // function.
    const auto rejected = ventocore_config::FanConfigError::UnsortedFanSpeed{20.0, 1, 50.0};
    EXPECT_TRUE(has_log_line(broken.err(), "ERROR", "ventord", ventocore_config::display(rejected)))
        << broken.err();
    // A start-up failure leaves the cards alone.
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1\n");
}

// The configuration line is logged at INFO even under level Warn, because it is written before the
// configured level takes effect. The deprecation warning comes after that point and is therefore
// filtered, shown under Warn and dropped under Error.
TEST_F(Commands, DeprecatedCardsKeyIsWarnedAboutWhenWarningsAreAdmitted) {
    write_config("cards = []", "Warn");
    Daemon warned({"available"});
    EXPECT_EQ(warned.wait(), 0);
    const std::string log = warned.err();
    const auto config_line = log.find(" INFO  ventord > Config {");
    const auto warning = log.find(" WARN  ventord > cards config field is no longer supported\n");
    // Both positions must be asserted before they are compared: npos is the largest value, so a
    // missing warning would otherwise pass the order check.
    ASSERT_NE(config_line, std::string::npos) << log;
    ASSERT_NE(warning, std::string::npos) << log;
    EXPECT_LT(config_line, warning);

    write_config("cards = [\"card0\"]", "Error");
    Daemon quiet({"available"});
    EXPECT_EQ(quiet.wait(), 0);
    EXPECT_EQ(count(quiet.err(), "cards config field"), 0u) << quiet.err();
}

TEST_F(Commands, ModeCommandsWriteTheChosenCards) {
    const fs::path card0 = add_card(0);
    const fs::path card1 = add_card(1);
    const fs::path other = add_card(2, "0x10de\n", "nouveau\n");
    // A value that neither mode command writes, so any write to the other vendor's card would
    // show.
    sandbox::write_file(other / "pwm1_enable", "5\n");

    Daemon manual({"set-manual"});
    EXPECT_EQ(manual.wait(), 0);
    // No newline follows the digit, which tells the daemon's write from the content set up by the
    // sandbox.
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1");
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "1");
    EXPECT_EQ(read_or_empty(other / "pwm1_enable"), "5\n");
    EXPECT_EQ(manual.out(), "");

    // Card0 must keep the `1` from the previous run; only card1 changes.
    Daemon automatic({"set-automatic", "--card", "1"});
    EXPECT_EQ(automatic.wait(), 0);
    EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1");
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "2");

    // The number is attached to the short option. Card1 held `2` after the previous run, so the
    // change back to `1` is visible.
    Daemon one({"set-manual", "-c1"});
    EXPECT_EQ(one.wait(), 0);
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "1");
    // Nothing here touches pwm1.
    EXPECT_EQ(read_or_empty(card0 / "pwm1"), "0\n");
}

TEST_F(Commands, UnknownCardIsListedAndEveryCardIsRestored) {
    add_card(0, "0x10de\n");
    const fs::path card1 = add_card(1);
    sandbox::write_file(card1 / "pwm1_enable", "1\n");
    const fs::path card0 = DRM / "card0/device/hwmon/hwmon0";
    sandbox::write_file(card0 / "pwm1_enable", "1\n");

    // Card 0 exists but belongs to another vendor, and card 7 does not exist. Both must be refused
    // in the same way, with only card1 offered.
    for (const std::string card : {"0", "7"}) {
        Daemon daemon({"set-automatic", "--card", card});
        EXPECT_EQ(daemon.wait(), 1);
        const std::string log = daemon.err();
        // The newline in front requires the listing to start its own line, without a level or
        // target as log lines have.
        EXPECT_NE(log.find("\nCard does not exists. Available cards: \n * card1\n"), std::string::npos)
            << log;
        EXPECT_TRUE(has_log_line(log, "ERROR", "ventord", "No AMD Card has been found in sysfs")) << log;
        EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "2");
        // The other vendor's card is not the daemon's to restore.
        EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), "1\n");
        // Undoes the restoration, so that the second pass has to prove its own write.
        sandbox::write_file(card1 / "pwm1_enable", "1\n");
    }

    // With the level Off nothing but the listing (and the start-up line before the level applies) is shown.
    write_config({}, "Off");
    Daemon quiet({"set-manual", "--card", "9"});
    EXPECT_EQ(quiet.wait(), 1);
    EXPECT_EQ(count(quiet.err(), "ERROR"), 0u) << quiet.err();
    EXPECT_NE(quiet.err().find("Card does not exists. Available cards: \n * card1\n"), std::string::npos);
    // The clearest sign of the restoration: set-manual would have written `1`, so `2` can only
    // come from the failure path returning the card to automatic.
    EXPECT_EQ(read_or_empty(card1 / "pwm1_enable"), "2");
}

TEST_F(Commands, FailedModeWriteFailsTheCommandAfterEveryCardWasTried) {
    struct Case {
        std::vector<std::string> args;
        std::string_view logged;
        std::size_t failures;
        std::string_view command_error;
    };
    for (const Case& c : {
             Case{{"set-manual"}, "ManualSpeedFailed", 2, "manual mode. Write to \"/sys/class/drm/card"},
             Case{{"set-automatic"},
                  "AutomaticSpeedFailed",
                  2,
                  "automatic mode. Write to \"/sys/class/drm/card"},
             Case{{"set-automatic", "--card", "1"},
                  "AutomaticSpeedFailed",
                  1,
                  "automatic mode. Write to \"/sys/class/drm/card1/"},
         }) {
        SCOPED_TRACE(c.args.front());
        sandbox::reset_drm();
        const fs::path card0 = add_card(0);
        const fs::path card1 = add_card(1);
        const fs::path card2 = add_card(2);
        for (const auto& hwmon : {card0, card1}) {
            fs::remove(hwmon / "pwm1_enable");
            fs::create_directory(hwmon / "pwm1_enable");
        }
        sandbox::write_file(card2 / "pwm1_enable", "1\n");
        Daemon daemon(c.args);
        EXPECT_EQ(daemon.wait(), 1);
        const std::string log = daemon.err();
        EXPECT_EQ(count(log, "ERROR ventord::change_mode > Fan(" + std::string(c.logged) +
                                 "(Write { io: Os { code: 21, kind: IsADirectory"),
                  c.failures)
            << log;
        // The restore, then a failure as the command's, as the last line.
        EXPECT_EQ(read_or_empty(card2 / "pwm1_enable"), "2");
        const auto lines = sandbox::parse_log_lines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().target, "ventord") << log;
        EXPECT_TRUE(
            lines.back().message.starts_with("Unable to change fan speed to " + std::string(c.command_error)))
            << log;
        EXPECT_NE(log.find("ERROR ventord::panic_handler > "), std::string::npos) << log;
    }
}

TEST_F(Commands, CurvePointsThatAreNoFiniteNumbersAreRefused) {
    using ventocore_config::FanConfigError;
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string curve;
        std::optional<FanConfigError> error;
        std::string check_line;
    };
    const std::vector<Case> cases = {
        {"speed_matrix = [[0.0, nan], [60.0, 80.0]]", FanConfigError::FanSpeedNotFinite{nan, 0},
         "Fan speed should be a finite number, found NaN"},
        {"speed_matrix = [[-inf, 40.0], [60.0, 80.0]]", FanConfigError::FanTempNotFinite{-inf, 0},
         "Fan temperature should be a finite number, found -inf"},
        {"[[speed_matrix]]\ntemp = 0.0\nspeed = 10.0\n[[speed_matrix]]\ntemp = +inf\nspeed = 20.0",
         FanConfigError::FanTempNotFinite{inf, 1}, "Fan temperature should be a finite number, found inf"},
        {"[[speed_matrix]]\ntemp = nan\nspeed = -nan", FanConfigError::FanSpeedNotFinite{nan, 0},
         "Fan speed should be a finite number, found NaN"},
        {"speed_matrix = [[0.0, 1.7e308]]", FanConfigError::FanSpeedTooHigh{1.7e308, 0},
         "Fan speed can't be above 100.0 found " + ventocore::display_f64(1.7e308)},
        {"speed_matrix = [[-1.7e308, 0.0], [1.7e308, 100.0]]", std::nullopt, ""},
        {"[[speed_matrix]]\ntemp = -1.7e308\nspeed = 0.0\n[[speed_matrix]]\ntemp = 1.7e308\nspeed = 100.0",
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        sandbox::write_file(CONFIG, "log_level = \"Debug\"\n" + c.curve + "\n");
        Daemon daemon({"--version"});
        if (!c.error) {
            EXPECT_EQ(daemon.wait(), 0) << daemon.err();
            EXPECT_EQ(daemon.out(), "ventord 1.0.9\n");
            continue;
        }
        EXPECT_EQ(daemon.wait(), 1);
        EXPECT_EQ(daemon.out(), "");
        EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventocore_config::fan", c.check_line))
            << daemon.err();
        EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", ventocore_config::display(*c.error)))
            << daemon.err();
    }
}

TEST_F(Commands, AvailableListsEveryCardWithAnHwmonDirectory) {
    Daemon none({"available"});
    EXPECT_EQ(none.wait(), 0);
    EXPECT_EQ(none.out(), "Available cards\n");

    add_card(0);
    add_card(1, "0x10de\n", "nouveau\n");
    sandbox::add_card(2);
    const fs::path unnamed = add_card(3);
    fs::remove(unnamed / "name");
    sandbox::add_connector(0, "DP-1");
    std::string expected = "Available cards\n";
    for (const auto& entry : sandbox::list_dir(DRM)) {
        const std::map<std::string, std::string> lines{
            {"card0", " * card0 - amdgpu\n"}, {"card1", " * card1 - nouveau\n"}, {"card3", " * card3 - \n"}};
        if (auto line = lines.find(entry); line != lines.end()) {
            expected += line->second;
        }
    }
    Daemon daemon({"available"});
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_EQ(daemon.out(), expected);

    // Listing the cards fails: the heading is out already, before the error line when both streams go
    // to one file, and the command fails.
    fs::remove_all(DRM);
    Daemon failed({"available"}, std::nullopt, Streams{.err_to_out = true});
    EXPECT_EQ(failed.wait(), 1);
    const std::string both = failed.out();
    const auto heading = both.find("Available cards\n");
    const auto error = both.find(" ERROR ventord > No such file or directory (os error 2)\n");
    ASSERT_NE(heading, std::string::npos) << both;
    ASSERT_NE(error, std::string::npos) << both;
    EXPECT_LT(heading, error) << both;
    fs::create_directories(DRM);
}

TEST_F(Commands, OutputThatCannotBeWrittenFails) {
    const fs::path card0 = add_card(0);
    struct Case {
        std::vector<std::string> args;
        // Whether the command's failure path hands the cards back.
        bool restores;
    };
    for (const Case& c : {Case{{"available"}, true}, Case{{"--version"}, false}, Case{{"--help"}, false},
                          Case{{"set-manual", "-h"}, false}}) {
        SCOPED_TRACE(c.args.front());
        sandbox::write_file(card0 / "pwm1_enable", "1\n");
        Daemon daemon(c.args, std::nullopt, Streams{.out = "/dev/full"});
        EXPECT_EQ(daemon.wait(), 1);
        EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", "No space left on device (os error 28)"))
            << daemon.err();
        EXPECT_EQ(read_or_empty(card0 / "pwm1_enable"), c.restores ? "2" : "1\n");
    }
}

TEST_F(Commands, KeyGivenTwiceInTheConfigurationIsNamed) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string curve = "speed_matrix = [[0, 0], [100, 100]]\n";
    const std::vector<Case> cases = {
        {"log_level = \"Debug\"\nlog_level = \"Off\"\n" + curve,
         "duplicate field `log_level` at line 2 column 1"},
        {"log_level = \"Debug\"\n\"log_level\" = \"Off\"\n" + curve,
         "duplicate field `log_level` at line 2 column 1"},
        {"log_level = \"Debug\"\n[[speed_matrix]]\ntemp = 1\nspeed = 2\ntemp = 3\n",
         "duplicate field `temp` at line 5 column 1"},
        {"log_level = \"Debug\"\nspeed_matrix = [{ temp = 1, speed = 2, 'temp' = 3 }]\n",
         "duplicate field `temp` at line 2 column 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sandbox::write_file(CONFIG, c.text);
        Daemon daemon({"--version"});
        EXPECT_EQ(daemon.wait(), 1);
        EXPECT_EQ(daemon.out(), "");
        EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", c.message)) << daemon.err();
    }
}

// The second argument is a present but empty vector, so Daemon adds neither the program path nor
// `args` and execve gets only the terminating null. This differs from the `""` row above, where
// the empty string follows the program path and is taken for a command.
TEST_F(Commands, EmptyArgumentVectorRunsAsWithoutArguments) {
    // No card: the loop fails at once, which shows that it was the loop that ran.
    Daemon daemon({}, std::vector<std::string>{});
    EXPECT_EQ(daemon.wait(), 1);
    EXPECT_TRUE(has_log_line(daemon.err(), "ERROR", "ventord", "No hwmod has been found in sysfs"))
        << daemon.err();
}

} // namespace
