// The configuration model: the curve lookup, the curve rules and the text forms.
#include "sandbox/log_lines.hpp"
#include "sandbox/process.hpp"
#include "ventocore/log.hpp"
#include "ventocore_config/fan.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using sandbox::LogLine;
using ventocore_config::Config;
using ventocore_config::FanConfigError;
using ventocore_config::MatrixPoint;

// NaN equals nothing, itself included, so tests that expect one compare debug text or use a case
// where the result is a plain number.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double MAX = std::numeric_limits<double>::max();

// Only the curve matters to the tests using this. The constructor takes the points as they are,
// which lets those tests try curves that validate_speed_matrix would refuse.
Config with_curve(std::vector<MatrixPoint> points) {
    return Config{"", std::nullopt, ventocore::LogLevel::Error, std::nullopt, std::move(points)};
}

// Copies the points out, since the Config they belong to is gone when this returns.
std::vector<MatrixPoint> default_curve() {
    const Config config = Config::default_config();
    return {config.speed_matrix().begin(), config.speed_matrix().end()};
}

TEST(SpeedForTemp, DefaultCurve) {
    const Config config = Config::default_config();
    struct Case {
        double temp;
        double speed;
    };
    // At 50 the segment from (45, 50) to (60, 66) applies: 50 + 5/15 * 16 = 55.33. At 62.5,
    // halfway from (60, 66) to (65, 69), the result is 67.5. Below the first point and for NaN the
    // first speed, 4, is given; past the last point it is 100.
    const Case cases[] = {
        {0.0, 4.0},    {4.0, 4.0},   {30.0, 33.0}, {50.0, 55.333333333333336}, {62.5, 67.5}, {80.0, 100.0},
        {95.0, 100.0}, {-40.0, 4.0}, {NaN, 4.0},
    };
    for (const Case& c : cases) {
        // Exact: the interpolation's order of operations is part of the result.
        EXPECT_EQ(config.speed_for_temp(c.temp), c.speed) << "at " << c.temp;
    }
}

// Curves with no segment to interpolate in, or with a segment of zero width. No points give speed
// 0 and one point gives its own speed at every temperature, NaN included.
TEST(SpeedForTemp, SmallAndDegenerateCurves) {
    EXPECT_EQ(with_curve({}).speed_for_temp(50.0), 0.0);
    EXPECT_EQ(with_curve({}).speed_for_temp(NaN), 0.0);

    const Config one = with_curve({{40.0, 30.0}});
    for (double t : {-10.0, 40.0, 200.0, NaN}) {
        EXPECT_EQ(one.speed_for_temp(t), 30.0) << t;
    }

    // Of two points with the same temperature the later one starts the next segment, so there is
    // no division by a zero span.
    const Config step = with_curve({{10.0, 20.0}, {10.0, 40.0}, {20.0, 60.0}});
    EXPECT_EQ(step.speed_for_temp(10.0), 40.0);
    // Halfway from (10, 40) to (20, 60), so 50. Had the segment started at the earlier point, (10,
    // 20), this would be 40.
    EXPECT_EQ(step.speed_for_temp(15.0), 50.0);
    // Below the first temperature the first point counts, so the answer is 20 and not the 40 of
    // its twin.
    EXPECT_EQ(step.speed_for_temp(9.0), 20.0);
}

TEST(SpeedForTemp, PointsNearTheEndsOfTheRangeStayBetweenTheirNeighbours) {
    // Spans and speed differences that overflow a double.
    EXPECT_EQ(with_curve({{-1.7e308, 0.0}, {1.7e308, 100.0}}).speed_for_temp(0.0), 50.0);
    // The span is 3.4e308, more than a double holds, and 45 is far too small beside it to move the
    // result from the middle.
    EXPECT_EQ(with_curve({{-1.7e308, 0.0}, {1.7e308, 100.0}}).speed_for_temp(45.0), 50.0);
    // On a flat curve the result has to be 20 exactly; a rounding error in the weights would show
    // here.
    EXPECT_EQ(with_curve({{-MAX, 20.0}, {MAX, 20.0}}).speed_for_temp(1e308), 20.0);
    // Here the speeds differ by twice the largest double while the temperatures are harmless; the
    // midpoint is 0.
    EXPECT_EQ(with_curve({{0.0, -MAX}, {1.0, MAX}}).speed_for_temp(0.5), 0.0);
    // These add falling curves, a middle point, a span of 5e-324 (the smallest positive double)
    // and both differences overflowing at once.
    const std::vector<std::vector<MatrixPoint>> curves = {
        {{-MAX, 0.0}, {MAX, 100.0}},
        {{-MAX, 100.0}, {MAX, 0.0}},
        {{-1e308, 10.0}, {0.0, 20.0}, {1e308, 90.0}},
        {{0.0, 0.0}, {5e-324, 100.0}},
        {{-1.0, -MAX}, {MAX, MAX}},
    };
    for (const auto& curve : curves) {
        const Config config = with_curve(curve);
        for (double t : {-MAX, -1e308, -1.0, 0.0, 5e-324, 45.0, 1e300, 1e308, MAX}) {
            const double speed = config.speed_for_temp(t);
            // The two end speeds bound the whole curve because each curve above only rises or only
            // falls; the middle 20 of the third lies between 10 and 90. A curve with a peak inside
            // would need other bounds.
            const double low = std::min(curve.front().speed, curve.back().speed);
            const double high = std::max(curve.front().speed, curve.back().speed);
            // A NaN speed fails both comparisons, so this also catches an overflow that turned
            // into inf - inf.
            EXPECT_TRUE(speed >= low && speed <= high)
                << debug(curve.front()) << " at " << t << ": " << speed;
        }
    }
}

// Checks the returned error together with what is logged for it: an accepted curve logs nothing, a
// refused one exactly one line.
TEST(ValidateSpeedMatrix, RulesAndLogLines) {
    // The validator reports at error level, so that level has to be switched on for the lines to
    // appear.
    ventocore::log::init("error");
    struct Case {
        const char* name;
        std::vector<MatrixPoint> curve;
        // Unset means that the curve is accepted, and the expected line is then not used.
        std::optional<FanConfigError> error;
        std::string line;
    };
    // The mixed cases fix the order of checks. Points are taken from first to last, and for each
    // one the speed is judged before the temperature. For (50, 50) then (40, 40.5) both values
    // fall, and the speed is the one reported. For (30, 10) then (20, 20) the temperature at index
    // 1 ends the run before the -1 speed at index 3 is seen.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt, ""},
        {"default", default_curve(), std::nullopt, ""},
        {"bounds and negative zero", {{0.0, -0.0}, {1.0, 0.0}, {2.0, 100.0}}, std::nullopt, ""},
        {"equal neighbours", {{10.0, 20.0}, {10.0, 20.0}, {30.0, 20.0}}, std::nullopt, ""},
        {"no temperature range", {{-1e300, 0.0}, {1e300, 1.0}}, std::nullopt, ""},
        {"largest finite temperatures", {{-MAX, 0.0}, {MAX, 100.0}}, std::nullopt, ""},
        {"too low",
         {{0.0, -5.0}},
         FanConfigError::FanSpeedTooLow{-5.0, 0},
         "Fan speed can't be below 0.0 found -5"},
        {"too high",
         {{0.0, 10.0}, {20.0, 100.5}},
         FanConfigError::FanSpeedTooHigh{100.5, 1},
         "Fan speed can't be above 100.0 found 100.5"},
        {"infinite",
         {{0.0, INF}},
         FanConfigError::FanSpeedTooHigh{INF, 0},
         "Fan speed can't be above 100.0 found inf"},
        {"minus infinite",
         {{0.0, -INF}},
         FanConfigError::FanSpeedTooLow{-INF, 0},
         "Fan speed can't be below 0.0 found -inf"},
        {"speed not a number, checked first",
         {{10.0, 20.0}, {NaN, NaN}},
         FanConfigError::FanSpeedNotFinite{NaN, 1},
         "Fan speed should be a finite number, found NaN"},
        {"temperature not a number",
         {{10.0, 20.0}, {NaN, 30.0}},
         FanConfigError::FanTempNotFinite{NaN, 1},
         "Fan temperature should be a finite number, found NaN"},
        {"temperature minus infinite",
         {{-INF, 40.0}, {60.0, 80.0}},
         FanConfigError::FanTempNotFinite{-INF, 0},
         "Fan temperature should be a finite number, found -inf"},
        {"speed range before a temperature that is no number",
         {{NaN, 100.5}},
         FanConfigError::FanSpeedTooHigh{100.5, 0},
         "Fan speed can't be above 100.0 found 100.5"},
        {"infinite temperature before the order",
         {{0.0, 50.0}, {INF, 40.0}},
         FanConfigError::FanTempNotFinite{INF, 1},
         "Fan temperature should be a finite number, found inf"},
        {"speed checked before temperature",
         {{10.0, 10.0}, {50.0, 50.0}, {40.0, 40.5}},
         FanConfigError::UnsortedFanSpeed{40.5, 2, 50.0},
         "Curve fan speeds should be monotonically increasing, found 50 then 40.5"},
        {"first failing point wins",
         {{30.0, 10.0}, {20.0, 20.0}, {40.0, 30.0}, {50.0, -1.0}},
         FanConfigError::UnsortedFanTemp{20.0, 1, 30.0},
         "Curve fan temps should be monotonically increasing, found 30 then 20"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one case's output out of the next one's comparison.
        sandbox::StderrCapture capture;
        const auto result = ventocore_config::validate_speed_matrix(c.curve);
        const auto lines = sandbox::parse_log_lines(capture.finish());
        if (!c.error) {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(result.has_value()) << c.name << ": " << debug(result.error());
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        // Has to stop the test, since the next check reads error(), which must not be called on a
        // success.
        ASSERT_FALSE(result.has_value()) << c.name;
        // The debug text tells NaN fields apart, which equality cannot.
        EXPECT_EQ(debug(result.error()), debug(*c.error)) << c.name;
        // Comparing whole lists makes a second log line fail as well. The extra parentheses keep
        // the preprocessor from splitting the braces at their commas.
        EXPECT_EQ(lines, (std::vector<LogLine>{{"ERROR", "ventocore_config::fan", c.line}})) << c.name;
    }
}

TEST(ValidateSpeedMatrix, SilentWhenLoggingIsOff) {
    // With logging off the curve must still be refused; only the message goes away.
    ventocore::log::init("off");
    sandbox::StderrCapture capture;
    EXPECT_FALSE(ventocore_config::validate_speed_matrix(std::vector<MatrixPoint>{{0.0, -1.0}}).has_value());
    EXPECT_TRUE(sandbox::parse_log_lines(capture.finish()).empty());
    // The level is shared by the whole process, so it is put back for tests that run later.
    ventocore::log::init("error");
}

// Display is the sentence for users and debug the structured form. Both write floats so that they
// stay recognisable as such: -5.0 rather than -5, and 1e16 without the plus sign that the TOML
// writer gives. The validator's log lines, in contrast, print plain -5.
TEST(FanConfigErrorText, DisplayAndDebug) {
    struct Case {
        FanConfigError error;
        std::string display;
        std::string debug;
    };
    const Case cases[] = {
        {FanConfigError::FanSpeedTooLow{-5.0, 0},
         "Fan speed -5.0 for config entry 0 is too low (minimal value is 0.0)",
         "FanSpeedTooLow { value: -5.0, index: 0 }"},
        {FanConfigError::FanSpeedTooHigh{100.5, 3},
         "Fan speed 100.5 for config entry 3 is too high (maximal value is 100.0)",
         "FanSpeedTooHigh { value: 100.5, index: 3 }"},
        {FanConfigError::UnsortedFanSpeed{40.0, 2, 50.0},
         "Fan speed 40.0 for config entry 2 is lower than previous value 50.0. Entries must be sorted",
         "UnsortedFanSpeed { current: 40.0, index: 2, last: 50.0 }"},
        {FanConfigError::UnsortedFanTemp{1e-5, 1, 1e16},
         "Fan temperature 1e-5 for config entry 1 is lower than previous value 1e16. Entries must be sorted",
         "UnsortedFanTemp { current: 1e-5, index: 1, last: 1e16 }"},
        {ventocore::IoError::from_errno(13), "Permission denied (os error 13)",
         R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))"},
        {FanConfigError::Toml{"missing field `log_level`", 1, 1},
         "missing field `log_level` at line 1 column 1",
         R"(Toml { message: "missing field `log_level`", line: 1, column: 1 })"},
        {FanConfigError::FanSpeedNotFinite{NaN, 0}, "Fan speed NaN for config entry 0 is not a finite number",
         "FanSpeedNotFinite { value: NaN, index: 0 }"},
        {FanConfigError::FanTempNotFinite{-INF, 2},
         "Fan temperature -inf for config entry 2 is not a finite number",
         "FanTempNotFinite { value: -inf, index: 2 }"},
        {FanConfigError::FanTempNotFinite{INF, 1},
         "Fan temperature inf for config entry 1 is not a finite number",
         "FanTempNotFinite { value: inf, index: 1 }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display(c.error), c.display);
        EXPECT_EQ(debug(c.error), c.debug);
    }
}

TEST(ConfigText, DebugForm) {
    EXPECT_EQ(
        debug(Config::default_config()),
        "Config { path: \"/etc/ventord/config.toml\", temp_input: Some(TempInput(1)), log_level: Error, "
        "cards: None, speed_matrix: [MatrixPoint { temp: 4.0, speed: 4.0 }, MatrixPoint { temp: 30.0, "
        "speed: 33.0 }, MatrixPoint { temp: 45.0, speed: 50.0 }, MatrixPoint { temp: 60.0, speed: 66.0 }, "
        "MatrixPoint { temp: 65.0, speed: 69.0 }, MatrixPoint { temp: 70.0, speed: 75.0 }, MatrixPoint { "
        "temp: 75.0, speed: 89.0 }, MatrixPoint { temp: 80.0, speed: 100.0 }] }");
    // Covers what the default lacks: an unset temperature input, a quote and a newline that need
    // escaping, and a NaN speed.
    const Config other{"a\"b",
                       std::nullopt,
                       ventocore::LogLevel::Trace,
                       std::vector<std::string>{"card0", "x\ny"},
                       {{-0.5, NaN}}};
    EXPECT_EQ(debug(other),
              "Config { path: \"a\\\"b\", temp_input: None, log_level: Trace, cards: Some([\"card0\", "
              "\"x\\ny\"]), speed_matrix: [MatrixPoint { temp: -0.5, speed: NaN }] }");
    // An empty card list shows as Some([]), apart from the None of an unset one.
    EXPECT_EQ(debug(Config{"", std::nullopt, ventocore::LogLevel::Off, std::vector<std::string>{}, {}}),
              "Config { path: \"\", temp_input: None, log_level: Off, cards: Some([]), speed_matrix: [] }");
}

TEST(ConfigModel, AccessorsAndCurveEditing) {
    Config config = Config::default_config();
    EXPECT_EQ(config.path(), "/etc/ventord/config.toml");
    EXPECT_EQ(config.temp_input(), ventocore::TempInput(1));
    EXPECT_EQ(config.log_level(), ventocore::LogLevel::Error);
    EXPECT_FALSE(config.cards().has_value());
    ASSERT_EQ(config.speed_matrix().size(), 8u);

    // Index 7 is the last default point, (80, 100). Lowering it to 90 and adding (90, 100) makes a
    // new final segment, so 85 lies halfway between 90 and 100 and gives 95. The lookup has to use
    // the edited points at once.
    config.speed_matrix_mut()[7].speed = 90.0;
    config.speed_matrix_mut().push_back({90.0, 100.0});
    EXPECT_EQ(config.speed_matrix().size(), 9u);
    EXPECT_EQ(config.speed_for_temp(80.0), 90.0);
    EXPECT_EQ(config.speed_for_temp(85.0), 95.0);

    // Unchecked: out-of-range and negative-zero values are kept as given.
    const MatrixPoint point = MatrixPoint::create(-0.0, 250.0);
    // Equality treats -0.0 and 0.0 as the same, so the sign needs its own check; the comparison
    // below would pass without it.
    EXPECT_TRUE(std::signbit(point.temp));
    EXPECT_EQ(point, (MatrixPoint{0.0, 250.0}));
}

} // namespace
