/*
 * Checks ventord's fan functions inside the test process, without starting the daemon: the step
 * from speed to PWM value, the writes to pwm1 and pwm1_enable, the temperature readings and the
 * error texts. A test that touches files first lays out a fresh card0 in the fake sysfs, then
 * makes a fan handle over it, calls the function and reads the files back. The handle carries
 * state between calls, namely the limits and the list of temperature inputs, while temperatures
 * are read anew on each call. So a test changes a file after the handle exists to learn what is
 * remembered, and makes a new handle to start over.
 */
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/sandbox.hpp"
#include "ventord/fan.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sys/mount.h>

namespace {

namespace fs = std::filesystem;
using ventocore::FileError;
using ventocore::IoError;
using ventord::Error;
using ventord::FanError;

// The curve is here because a Config needs one. The tests pass speeds straight to set_speed, so no
// expected value depends on it. Without an input the fan takes the hottest reading.
ventocore_config::Config config_with(std::optional<ventocore::TempInput> input = std::nullopt) {
    return ventocore_config::Config("/etc/ventord/config.toml", input, ventocore::LogLevel::Error,
                                    std::nullopt, {{0.0, 0.0}, {100.0, 100.0}});
}

// A fresh card0 with the default files; returns its hwmon directory.
fs::path one_card() {
    // The reset comes first so that read-only links, removed attributes and odd contents from an
    // earlier case don't carry over into the next one.
    sandbox::reset_drm();
    sandbox::add_card(0);
    return sandbox::add_hwmon(0);
}

// Call this after one_card, since "hwmon0" and card 0 name the directory made there. The handle is
// new on each call and so starts without remembered limits.
ventord::FanHwMon fan_of_card0(std::optional<ventocore::TempInput> input = std::nullopt) {
    return ventocore_config::FanHwMon::create(ventocore::HwMon{"hwmon0", ventocore::Card(0)},
                                              config_with(input));
}

// A file that reads back its content but refuses every write (a read-only mount), linked in at `link`.
void link_read_only_file(const fs::path& link, std::string_view content) {
    // Each call gets its own mount point, so a second read-only file in the same test doesn't land
    // on the mount of the first.
    static int count = 0;
    const fs::path dir = "/tmp/read-only-" + std::to_string(count++);
    fs::create_directories(dir);
    // ASSERT_EQ leaves the function with a plain return, so this helper has to be void.
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    sandbox::write_file(dir / "file", content);
    // The content has to be written before this remount. A read-only mount refuses writes with
    // EROFS even to root, whereas root would get past permission bits.
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    // A symlink can't be created over an existing name, so the ordinary attribute goes first.
    fs::remove(link);
    fs::create_symlink(dir / "file", link);
}

// The value runs from min at speed 0 to max at speed 100, so 50..200 gives 50 and 200 at the ends.
// Saturation means the range of the 64-bit result, not max: 1e30 gives the largest uint64 instead
// of 255, while -10 and NaN give 0.
TEST(PwmForSpeed, RoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double speed;
        std::uint32_t min, max;
        std::uint64_t pwm;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             // This pins the order of the arithmetic. Taking 255 / 100 first gives a product just
             // under 127.5 and so 127, whereas 50 * 255 / 100 would be exactly 127.5 and round to
             // 128.
             Case{50.0, 0, 255, 127}, // 50 * 2.55 is 127.49999999999999
             Case{100.0, 0, 255, 255},
             Case{0.0, 0, 255, 0},
             Case{0.0, 50, 200, 50},
             Case{100.0, 50, 200, 200},
             Case{25.25, 0, 200, 51}, // 50.5 rounds up
             Case{nan, 0, 255, 0},
             Case{-10.0, 0, 255, 0},
             Case{1e30, 0, 255, std::numeric_limits<std::uint64_t>::max()},
             Case{std::numeric_limits<double>::infinity(), 0, 255, std::numeric_limits<std::uint64_t>::max()},
         }) {
        EXPECT_EQ(ventord::pwm_for_speed(c.speed, c.min, c.max), c.pwm)
            << c.speed << " " << c.min << ".." << c.max;
    }
}

// The missing newline shows who wrote last: set_speed writes a bare "1", so a file that still ends
// in a newline was left alone.
TEST(SetSpeed, SwitchesAutomaticToManualBeforeWriting) {
    REQUIRE_SANDBOX();
    struct Case {
        std::string_view enable_before;
        std::string_view enable_after;
    };
    // Only the value 2 is switched, and " 2 " shows that surrounding blanks are ignored when it is
    // read. Modes 1 and 0 stay byte for byte as they were.
    for (const Case& c : {Case{"2\n", "1"}, Case{"1\n", "1\n"}, Case{"0\n", "0\n"}, Case{" 2 ", "1"}}) {
        const fs::path hwmon = one_card();
        sandbox::write_file(hwmon / "pwm1_enable", c.enable_before);
        auto fan = fan_of_card0();
        ASSERT_TRUE(ventord::set_speed(fan, 100.0).has_value());
        EXPECT_EQ(sandbox::read_file(hwmon / "pwm1_enable"), c.enable_after) << c.enable_before;
        EXPECT_EQ(sandbox::read_file(hwmon / "pwm1"), "255");
    }

    // Without a readable pwm1_enable the switch is skipped and pwm1 is still written.
    const fs::path hwmon = one_card();
    fs::remove(hwmon / "pwm1_enable");
    auto fan = fan_of_card0();
    ASSERT_TRUE(ventord::set_speed(fan, 0.0).has_value());
    // The attribute must not come into being as a side effect, as it would if the switch were
    // written with a call that creates files.
    EXPECT_FALSE(fs::exists(hwmon / "pwm1_enable"));
    EXPECT_EQ(sandbox::read_file(hwmon / "pwm1"), "0");
}

// The limits belong to the handle: once set_speed has used them, they hold for the handle's whole
// life.
TEST(SetSpeed, ReadsTheLimitsOnceAndFallsBackToDefaults) {
    REQUIRE_SANDBOX();
    fs::path hwmon = one_card();
    sandbox::write_file(hwmon / "pwm1_min", "50\n");
    sandbox::write_file(hwmon / "pwm1_max", "200\n");
    auto fan = fan_of_card0();
    ASSERT_TRUE(ventord::set_speed(fan, 0.0).has_value());
    EXPECT_EQ(sandbox::read_file(hwmon / "pwm1"), "50");
    EXPECT_EQ(fan.pwm_min, 50u);
    EXPECT_EQ(fan.pwm_max, 200u);
    // Later changes of the attributes are not seen.
    sandbox::write_file(hwmon / "pwm1_max", "100\n");
    // With the remembered maximum, full speed is 200. Reading the file again would give 100.
    ASSERT_TRUE(ventord::set_speed(fan, 100.0).has_value());
    EXPECT_EQ(sandbox::read_file(hwmon / "pwm1"), "200");

    // Garbage and missing limits give 0 and 255 for good, even once the files are corrected.
    hwmon = one_card();
    sandbox::write_file(hwmon / "pwm1_min", "abc\n");
    fs::remove(hwmon / "pwm1_max");
    // A new handle is needed, because the old one still holds 50 and 200.
    fan = fan_of_card0();
    ASSERT_TRUE(ventord::set_speed(fan, 50.0).has_value());
    // Half of 0..255 is 127, so the unparsable minimum and the missing maximum were each replaced
    // by their own default.
    EXPECT_EQ(sandbox::read_file(hwmon / "pwm1"), "127");
    sandbox::write_file(hwmon / "pwm1_min", "100\n");
    ASSERT_TRUE(ventord::set_speed(fan, 0.0).has_value());
    // Speed 0 maps to the minimum, so a minimum read again from the corrected file would show here
    // as 100.
    EXPECT_EQ(sandbox::read_file(hwmon / "pwm1"), "0");
    EXPECT_EQ(fan.pwm_min, 0u);
    EXPECT_EQ(fan.pwm_max, 255u);
}

TEST(SetSpeed, ReportsFailedWrites) {
    REQUIRE_SANDBOX();
    // pwm1_enable reads 2 but cannot be written: pwm1 stays untouched.
    fs::path hwmon = one_card();
    // A value that no speed in this test produces, so an untouched pwm1 can be told from one
    // written with 255.
    sandbox::write_file(hwmon / "pwm1", "33\n");
    link_read_only_file(hwmon / "pwm1_enable", "2\n");
    auto fan = fan_of_card0();
    auto result = ventord::set_speed(fan, 100.0);
    ASSERT_FALSE(result.has_value());
    const std::string enable_path = (hwmon / "pwm1_enable").string();
    // The error names the attribute's path in sysfs, not the target of the symlink behind it.
    EXPECT_EQ(result.error(), Error(Error::Fan{FanError::ManualSpeedFailed{
                                  FileError::Write{IoError::from_errno(EROFS), enable_path}}}));
    EXPECT_EQ(sandbox::read_file(hwmon / "pwm1"), "33\n");

    // pwm1 itself refuses the write.
    hwmon = one_card();
    link_read_only_file(hwmon / "pwm1", "33\n");
    fan = fan_of_card0();
    result = ventord::set_speed(fan, 50.0);
    ASSERT_FALSE(result.has_value());
    const std::string pwm_path = (hwmon / "pwm1").string();
    // The number in the error is the PWM value, 127, and not the requested speed of 50.
    EXPECT_EQ(result.error(), Error(Error::Fan{FanError::FailedToChangeSpeed{
                                  127, FileError::Write{IoError::from_errno(EROFS), pwm_path}}}));
    // The switch to manual happens before pwm1 is written and isn't undone when that write fails.
    // Handing the card back is left to the caller.
    EXPECT_EQ(sandbox::read_file(hwmon / "pwm1_enable"), "1");
}

// The result is the raw unsigned number, not yet divided by 1000. A leading plus is accepted, a
// minus counts as an invalid digit, and the last case is 2^64, one more than fits.
TEST(GpuTemp, ReadsOneInputAsMillidegrees) {
    REQUIRE_SANDBOX();
    const fs::path hwmon = one_card();
    auto fan = fan_of_card0();
    struct Case {
        std::string_view content;
        std::optional<std::uint64_t> value;
        // Read only for the cases without a value, so the successful ones can leave it at its
        // default.
        ventocore::IntErrorKind kind = ventocore::IntErrorKind::Empty;
    };
    for (const Case& c :
         {Case{"45000\n", 45000}, Case{"+7", 7}, Case{"-5", {}, ventocore::IntErrorKind::InvalidDigit},
          Case{"45 000", {}, ventocore::IntErrorKind::InvalidDigit},
          Case{"", {}, ventocore::IntErrorKind::Empty},
          Case{"18446744073709551616", {}, ventocore::IntErrorKind::PosOverflow}}) {
        sandbox::write_file(hwmon / "temp1_input", c.content);
        auto value = ventord::gpu_temp_of(fan, "temp1_input");
        if (c.value) {
            EXPECT_EQ(value, *c.value) << c.content;
        } else {
            EXPECT_EQ(value, std::unexpected(Error(Error::Fan{FanError::NonIntTemp{{c.kind}}}))) << c.content;
        }
    }
    // A file that can't be read is reported as a file error, apart from NonIntTemp, which means
    // the content was read but is no number.
    auto missing = ventord::gpu_temp_of(fan, "temp9_input");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is<Error::AmdUtils>());
}

TEST(GpuTemp, TakesTheConfiguredInputOrElseTheHottest) {
    REQUIRE_SANDBOX();
    const fs::path hwmon = one_card();
    sandbox::write_file(hwmon / "temp1_input", "41000\n");
    sandbox::write_file(hwmon / "temp2_input", "60000\n");
    sandbox::write_file(hwmon / "temp3_input", "52000\n");

    // With no configured input all three files take part, and 60000 millidegrees become 60.0.
    auto hottest = fan_of_card0();
    EXPECT_EQ(ventord::max_gpu_temp(hottest), 60.0);
    // An unreadable input counts as 0.
    sandbox::write_file(hwmon / "temp2_input", "garbage\n");
    EXPECT_EQ(ventord::max_gpu_temp(hottest), 52.0);
    EXPECT_EQ(ventord::readable_gpu_temp(hottest), 52.0);
    // A reading of 0 is a temperature; no reading at all is none.
    fs::remove(hwmon / "temp1_input");
    sandbox::write_file(hwmon / "temp3_input", "0\n");
    // temp2_input still holds garbage here, so one readable input is enough for a temperature,
    // even when it reads 0.
    EXPECT_EQ(ventord::readable_gpu_temp(hottest), 0.0);
    fs::remove(hwmon / "temp2_input");
    fs::remove(hwmon / "temp3_input");
    // The handle still lists the inputs whose files are gone. That is why the maximum is 0.0 and
    // not EmptyTempSet, and why only readable_gpu_temp tells "cold" from "no reading".
    EXPECT_EQ(ventord::max_gpu_temp(hottest), 0.0);
    EXPECT_EQ(ventord::readable_gpu_temp(hottest), std::nullopt);
    // Emptying the list by hand is what brings out EmptyTempSet; deleting the files did not.
    hottest.temp_inputs.clear();
    EXPECT_EQ(ventord::max_gpu_temp(hottest), std::unexpected(Error(Error::Fan{FanError::EmptyTempSet{}})));
    EXPECT_EQ(ventord::readable_gpu_temp(hottest), std::nullopt);

    // The configured input alone counts, and its failure is returned without falling back.
    sandbox::write_file(hwmon / "temp1_input", "41000\n");
    sandbox::write_file(hwmon / "temp3_input", "52000\n");
    // temp3_input is hotter at 52, so 41.0 can only come from the configured input.
    auto configured = fan_of_card0(ventocore::TempInput(1));
    EXPECT_EQ(ventord::max_gpu_temp(configured), 41.0);
    // temp2_input was deleted above while inputs 1 and 3 are readable, so a fallback would show up
    // as a value instead of an error.
    configured.temp_input = ventocore::TempInput(2);
    auto failed = ventord::max_gpu_temp(configured);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<Error::AmdUtils>());
    EXPECT_EQ(ventord::readable_gpu_temp(configured), std::nullopt);
}

TEST(ErrorTexts, DisplayAndDebug) {
    const IoError denied = IoError::from_errno(EACCES);
    const FileError write = FileError::Write{denied, "/x/pwm1"};
    const std::string write_display = R"(Write to "/x/pwm1" failed. Permission denied (os error 13))";
    const std::string write_debug =
        R"(Write { io: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }, path: "/x/pwm1" })";
    struct Case {
        Error error;
        std::string display;
        std::string debug;
    };
    // Display puts a sentence before the inner error for the Fan variants that wrap one, while Io,
    // Ventocore, AmdUtils and Config pass the inner text through as it is. Debug spells out the
    // nesting, outermost variant first. The Config text is taken from ventocore_config itself, so
    // this case pins the passing through and not the wording.
    const std::vector<Case> cases{
        {Error::NoHwMonFound{}, "No hwmod has been found in sysfs", "NoHwMonFound"},
        {Error::NoAmdCardFound{}, "No AMD Card has been found in sysfs", "NoAmdCardFound"},
        {Error::Fan{FanError::NonIntTemp{{ventocore::IntErrorKind::InvalidDigit}}},
         "AMD GPU temperature is malformed. It should be number. ParseIntError { kind: InvalidDigit }",
         "Fan(NonIntTemp(ParseIntError { kind: InvalidDigit }))"},
        {Error::Fan{FanError::EmptyTempSet{}},
         "Failed to read AMD GPU temperatures from tempX_input. No input was found", "Fan(EmptyTempSet)"},
        {Error::Fan{FanError::ManualSpeedFailed{write}},
         "Unable to change fan speed to manual mode. " + write_display,
         "Fan(ManualSpeedFailed(" + write_debug + "))"},
        {Error::Fan{FanError::AutomaticSpeedFailed{write}},
         "Unable to change fan speed to automatic mode. " + write_display,
         "Fan(AutomaticSpeedFailed(" + write_debug + "))"},
        {Error::Fan{FanError::FailedToChangeSpeed{127, write}},
         "Unable to change AMD GPU modulation (a.k.a. speed) to 127. " + write_display,
         "Fan(FailedToChangeSpeed { value: 127, error: " + write_debug + " })"},
        {Error::Ventocore{ventocore::VentocoreError::PidFile{ventocore::PidFileError::LockExists}},
         "LockExists", "Ventocore(PidFile(LockExists))"},
        {Error::Io{denied}, "Permission denied (os error 13)",
         R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))"},
        {Error::AmdUtils{FileError::FileNotFound{"/x/temp1_input"}},
         R"(File "/x/temp1_input" does not exists)", R"(AmdUtils(FileNotFound("/x/temp1_input")))"},
        {Error::Config{ventocore_config::FanConfigError::FanSpeedTooLow{-5.0, 0}},
         ventocore_config::display(ventocore_config::FanConfigError::FanSpeedTooLow{-5.0, 0}),
         "Config(FanSpeedTooLow { value: -5.0, index: 0 })"},
    };
    for (const auto& c : cases) {
        // The unqualified calls to display and debug are found through the namespace of their
        // argument.
        EXPECT_EQ(display(c.error), c.display);
        EXPECT_EQ(debug(c.error), c.debug);
    }
}

} // namespace
