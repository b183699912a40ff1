// The TOML form of a configuration: what is accepted and refused, the written text and hostile input.
#include "ventocore_config/fan.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <variant>

namespace {

using ventocore::LogLevel;
using ventocore::TempInput;
using ventocore_config::Config;
using ventocore_config::FanConfigError;
using ventocore_config::MatrixPoint;

// The reader's message of a failed read, without its position.
std::string message_of(const std::expected<Config, FanConfigError>& result) {
    // An unexpected outcome is returned as text too, so a failing comparison shows what was read
    // instead of only that the message differed.
    if (result) {
        return "read succeeded: " + debug(*result);
    }
    // The error is a variant, and only the Toml alternative carries a reader message.
    if (const auto* toml = std::get_if<FanConfigError::Toml>(&result.error().value)) {
        return toml->message;
    }
    return "not a reader error: " + debug(result.error());
}

// Expected value for a read. The path is fixed because the reader does not take one from the text.
Config config(std::optional<TempInput> temp_input, LogLevel level,
              std::optional<std::vector<std::string>> cards, std::vector<MatrixPoint> curve) {
    return Config{"", temp_input, level, std::move(cards), std::move(curve)};
}

TEST(ReadToml, AcceptedTexts) {
    struct Case {
        const char* name;
        std::string text;
        Config expected;
    };
    // The skipped-keys case includes Log_Level = 5, which would be a type error if keys were
    // matched without regard to case. The one with digits after the first shows that temp1a2_input
    // is read as input 12: the letter between the digits is passed over. The last case shows that
    // reading does not judge the numbers, as inf and nan arrive in the points.
    const std::vector<Case> cases = {
        {"required keys only", "log_level = \"Warn\"\nspeed_matrix = []\n",
         config(std::nullopt, LogLevel::Warn, std::nullopt, {})},
        {"every key, integers as floats",
         "temp_input = \"temp2_input\"\nlog_level = \"Debug\"\ncards = [\"card0\", \"card1\"]\n"
         "[[speed_matrix]]\ntemp = 4\nspeed = 4.5\n[[speed_matrix]]\ntemp = 30.0\nspeed = 100\n",
         config(TempInput(2), LogLevel::Debug, std::vector<std::string>{"card0", "card1"},
                {{4.0, 4.5}, {30.0, 100.0}})},
        {"unknown keys of any shape and a path key are skipped",
         "path = \"/elsewhere.toml\"\nLog_Level = 5\nextra = { nested = [1, [2, \"x\"]], when = 1979-05-27 "
         "}\n"
         "log_level = \"Off\"\nspeed_matrix = [{ temp = 1, speed = 2, note = \"x\", more = {} }]\n"
         "[unknown.deeper]\na = [[1], { b = true }]\n",
         config(std::nullopt, LogLevel::Off, std::nullopt, {{1.0, 2.0}})},
        {"inline points as tables and two-number arrays",
         "log_level = \"Trace\"\nspeed_matrix = [[4, 4], { speed = 33, temp = 30 }, [45.5, 50.25]]\n",
         config(std::nullopt, LogLevel::Trace, std::nullopt, {{4.0, 4.0}, {30.0, 33.0}, {45.5, 50.25}})},
        {"byte-order mark", "\xEF\xBB\xBFlog_level = \"Info\"\nspeed_matrix = [[1, 2]]\n",
         config(std::nullopt, LogLevel::Info, std::nullopt, {{1.0, 2.0}})},
        {"empty cards list", "log_level = \"Error\"\ncards = []\nspeed_matrix = []\n",
         config(std::nullopt, LogLevel::Error, std::vector<std::string>{}, {})},
        {"temp input digits after the first one",
         "temp_input = \"temp1a2_input\"\nlog_level = \"Error\"\nspeed_matrix = []\n",
         config(TempInput(12), LogLevel::Error, std::nullopt, {})},
        {"hostile numbers are read as they are",
         "log_level = \"Error\"\nspeed_matrix = [[-0.0, inf], [nan, -inf]]\n",
         config(std::nullopt, LogLevel::Error, std::nullopt,
                {{-0.0, std::numeric_limits<double>::infinity()},
                 {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}})},
    };
    for (const Case& c : cases) {
        // Reading is all that is tested here; no curve rules are applied, so points that
        // validate_speed_matrix would refuse still count as accepted.
        const auto result = Config::from_toml(c.text);
        // Stops at a failed read, because the lines below dereference the result.
        ASSERT_TRUE(result.has_value()) << c.name << ": " << debug(result.error());
        // Compared through the debug form so that NaN points compare equal.
        EXPECT_EQ(debug(*result), debug(c.expected)) << c.name;
        // Holds also for the text with a path key, which must not reach the Config.
        EXPECT_EQ(result->path(), "") << c.name;
    }
}

// Compares messages only; places are covered by the next two tests. The wording is part of what is
// checked, down to the backticks.
TEST(ReadToml, RejectedTexts) {
    // Good lines for the two required keys. Joined to one bad line they leave a single fault in
    // the text, so the expected message can come from that line alone.
    const std::string ok_level = "log_level = \"Error\"\n";
    const std::string ok_curve = "speed_matrix = []\n";
    struct Case {
        std::string text;
        std::string message;
    };
    // Among the points, [[1, 2, "x", 4]] is refused for its length, because elements past the
    // second are not read, whereas [["x"]] is refused for its type, because the first element is
    // read before the length is known to be short. An unknown key such as Speed does not stand in
    // for speed, so that point lacks a field. The closing cases swap keys to show that file order,
    // not alphabetical order, picks the error.
    const std::vector<Case> cases = {
        // Required keys, in this order.
        {"", "missing field `log_level`"},
        {"temp_input = \"temp1_input\"\n", "missing field `log_level`"},
        {ok_level, "missing field `speed_matrix`"},
        {ok_curve, "missing field `log_level`"},
        {"log_level = \"error\"\n" + ok_curve,
         "unknown variant `error`, expected one of `Off`, `Error`, `Warn`, `Info`, `Debug`, `Trace`"},
        {"log_level = \"\"\n" + ok_curve,
         "unknown variant ``, expected one of `Off`, `Error`, `Warn`, `Info`, `Debug`, `Trace`"},
        {"log_level = 5\n" + ok_curve, "invalid type: integer `5`, expected enum LogLevel"},
        {"log_level = { Error = [] }\n" + ok_curve, "invalid type: map, expected enum LogLevel"},
        // temp_input
        {"temp_input = 1\n" + ok_level + ok_curve,
         "invalid type: integer `1`, expected a temperature input name of the form temp{N}_input"},
        {"temp_input = 1.5\n" + ok_level + ok_curve,
         "invalid type: floating point `1.5`, expected a temperature input name of the form temp{N}_input"},
        {"temp_input = 1979-05-27\n" + ok_level + ok_curve,
         "invalid type: datetime `1979-05-27`, expected a temperature input name of the form temp{N}_input"},
        {"temp_input = \"\"\n" + ok_level + ok_curve,
         "invalid value: string \"\", expected a temperature input name of the form temp{N}_input"},
        {"temp_input = \"temp_input\"\n" + ok_level + ok_curve,
         "invalid value: string \"temp_input\", expected a temperature input name of the form temp{N}_input"},
        {"temp_input = \"temp99999_input\"\n" + ok_level + ok_curve,
         "invalid value: string \"temp99999_input\", expected a temperature input name of the form "
         "temp{N}_input"},
        // cards
        {ok_level + "cards = \"card0\"\n" + ok_curve, "invalid type: string \"card0\", expected a sequence"},
        {ok_level + "cards = [\"card0\", false]\n" + ok_curve,
         "invalid type: boolean `false`, expected a string"},
        // speed_matrix and its points
        {ok_level + "speed_matrix = 7\n", "invalid type: integer `7`, expected a sequence"},
        {ok_level + "[speed_matrix]\ntemp = 1\n", "invalid type: map, expected a sequence"},
        {ok_level + "speed_matrix = [true]\n", "invalid type: boolean `true`, expected struct MatrixPoint"},
        {ok_level + "speed_matrix = [\"a\\\"b\"]\n",
         "invalid type: string \"a\\\"b\", expected struct MatrixPoint"},
        {ok_level + "speed_matrix = [[]]\n", "invalid length 0, expected struct MatrixPoint with 2 elements"},
        {ok_level + "speed_matrix = [[1]]\n",
         "invalid length 1, expected struct MatrixPoint with 2 elements"},
        {ok_level + "speed_matrix = [[1, 2, 3]]\n", "invalid length 3, expected 2 elements in sequence"},
        {ok_level + "speed_matrix = [[1, 2, \"x\", 4]]\n",
         "invalid length 4, expected 2 elements in sequence"},
        {ok_level + "speed_matrix = [[\"x\"]]\n", "invalid type: string \"x\", expected f64"},
        {ok_level + "speed_matrix = [[1, [2]]]\n", "invalid type: sequence, expected f64"},
        {ok_level + "speed_matrix = [{}]\n", "missing field `temp`"},
        {ok_level + "speed_matrix = [{ speed = 1 }]\n", "missing field `temp`"},
        {ok_level + "speed_matrix = [{ temp = 1, Speed = 2 }]\n", "missing field `speed`"},
        {ok_level + "speed_matrix = [{ temp = 1, speed = true }]\n",
         "invalid type: boolean `true`, expected f64"},
        {ok_level + "speed_matrix = [{ temp = {}, speed = 1 }]\n", "invalid type: map, expected f64"},
        {ok_level + "speed_matrix = [[1, 2], 3]\n", "invalid type: integer `3`, expected struct MatrixPoint"},
        // The first bad value in the file is reported, whatever the key order.
        {"speed_matrix = 1\nlog_level = \"x\"\n", "invalid type: integer `1`, expected a sequence"},
        {"log_level = \"x\"\nspeed_matrix = 1\n",
         "unknown variant `x`, expected one of `Off`, `Error`, `Warn`, `Info`, `Debug`, `Trace`"},
        {ok_level + "speed_matrix = [{ temp = \"t\", speed = \"s\" }]\n",
         "invalid type: string \"t\", expected f64"},
        {ok_level + "speed_matrix = [{ speed = \"s\", temp = \"t\" }]\n",
         "invalid type: string \"s\", expected f64"},
    };
    for (const Case& c : cases) {
        // The text is printed on failure since the cases have no names.
        EXPECT_EQ(message_of(Config::from_toml(c.text)), c.message) << c.text;
    }
}

// Uses the full display text, which appends the line and column to the message.
TEST(ReadToml, ReaderFailuresNameTheKeyAndPlace) {
    struct Case {
        std::string text;
        std::string display;
    };
    const std::vector<Case> cases = {
        {"log_level = \"Error\"\nlog_level = \"Warn\"\nspeed_matrix = []\n",
         "duplicate field `log_level` at line 2 column 1"},
        {"log_level = \"Error\"\nspeed_matrix = [{ temp = 1, temp = 2, speed = 3 }]\n",
         "duplicate field `temp` at line 2 column 29"},
        {"log_level = \"Error\"\nspeed_matrix = [[1]]\n",
         "invalid length 1, expected struct MatrixPoint with 2 elements at line 2 column 17"},
        {"log_level = \"Error\"\n", "missing field `speed_matrix` at line 1 column 1"},
    };
    for (const Case& c : cases) {
        const auto result = Config::from_toml(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        // Checks the kind of error as well, since display text alone would not tell which
        // alternative holds it.
        EXPECT_TRUE(result.error().is<FanConfigError::Toml>()) << debug(result.error());
        EXPECT_EQ(display(result.error()), c.display);
    }
}

// The key is read from the text, so quoting and escapes do not change the name reported, and the place
// is that of the second occurrence.
TEST(ReadToml, KeyGivenTwiceIsNamedWhereItComesAgain) {
    // Put after the repeated key in most cases, so that the text would be complete if the repeat
    // were taken away.
    const std::string curve = "speed_matrix = []\n";
    struct Case {
        std::string text;
        std::string display;
    };
    // A quoted key is placed at its opening quote, and a key in a header after the brackets:
    // column 3 for [[speed_matrix]], column 2 for [log_level]. Columns count characters, not
    // bytes: in the byte-order mark case the é before the repeated temp takes two bytes but one
    // column, so the place is 38 and not 39. Text inside strings, such as the `temp = ` in the
    // multi-line value, is no key. For unknown keys toml++ points at the second value, hence
    // column 9 for `extra = 2`.
    const std::vector<Case> cases = {
        {"log_level = \"Error\"\n  \"log_level\" = \"Warn\"\n" + curve,
         "duplicate field `log_level` at line 2 column 3"},
        {"log_level = \"Error\"\n'log_level' = \"Warn\"\n" + curve,
         "duplicate field `log_level` at line 2 column 1"},
        {"temp_input = \"temp1_input\"\nlog_level = \"Error\"\n\"temp\\u005Finput\" = \"temp2_input\"\n" +
             curve,
         "duplicate field `temp_input` at line 3 column 1"},
        {"log_level = \"Error\"\ncards = []\ncards = [\"card0\"]\n" + curve,
         "duplicate field `cards` at line 3 column 1"},
        {"log_level = \"Error\"\nspeed_matrix = []\nspeed_matrix = [[1, 2]]\n",
         "duplicate field `speed_matrix` at line 3 column 1"},
        {"log_level = \"Error\"\nspeed_matrix = []\n[[speed_matrix]]\ntemp = 1\nspeed = 2\n",
         "duplicate field `speed_matrix` at line 3 column 3"},
        {"log_level = \"Error\"\n[log_level]\n" + curve, "duplicate field `log_level` at line 2 column 2"},
        {"\xEF\xBB\xBF# \xC3\xA9\nlog_level = \"Error\" # \xC3\xA9\xC3\xA9\n"
         "speed_matrix = [{ \"\xC3\xA9\" = 1, temp = 1, temp = 2, speed = 1 }]\n",
         "duplicate field `temp` at line 3 column 38"},
        // Points, inline or as tables, bare or quoted; values of any shape are skipped on the way.
        {"log_level = \"Error\"\nspeed_matrix = [[1, 2], { temp = 1, speed = 2, \"temp\" = 3 }]\n",
         "duplicate field `temp` at line 2 column 48"},
        {"log_level = \"Error\"\nspeed_matrix = [\n  { temp = 1, note = \"a}\\\"]\", x = [{ speed = 1 }], "
         "speed = 2, "
         "speed = 3 },\n]\n",
         "duplicate field `speed` at line 3 column 63"},
        {"log_level = \"Error\"\n[[speed_matrix]]\ntemp = 1\nspeed = 2\n[[speed_matrix]]\ntemp = 3\n"
         "speed = 4\n'temp' = 5\n",
         "duplicate field `temp` at line 8 column 1"},
        {"log_level = \"Error\"\n[[speed_matrix]]\ntemp = '''\n''\nx = 1'''\nspeed = \"\"\"\ntemp = \"\"\"\n"
         "\"te\\u006Dp\" = 3\n",
         "duplicate field `temp` at line 8 column 1"},
        // Keys the configuration does not know, and point keys outside a point, keep toml++'s message.
        {"log_level = \"Error\"\nextra = 1\nextra = 2\n" + curve,
         "Error while parsing key-value pair: cannot redefine existing integer 'extra' at line 3 column 9"},
        {"log_level = \"Error\"\n" + curve + "[other]\ntemp = 1\ntemp = 2\n",
         "Error while parsing key-value pair: cannot redefine existing integer 'temp' at line 5 column 8"},
        // An earlier fault is reported as it is, though a key comes twice further on.
        {"log_level = \"Error\"\nx = [1,\nlog_level = \"Off\"\n" + curve,
         "Error while parsing value: could not determine value type at line 3 column 1"},
    };
    for (const Case& c : cases) {
        const auto result = Config::from_toml(c.text);
        // A success here would mean that one of the two values had been taken silently.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(display(result.error()), c.display) << c.text;
    }
}

// Feeds damaged and extreme text to the reader. What is under test is that from_toml ends with a
// value or an error, without a crash, an endless loop or an exception leaving it.
TEST(ReadToml, HostileTextGivesAValueNotACrash) {
    // The default configuration has a temperature input, a level and a curve, so cutting its text
    // short stops the parser inside strings, numbers, headers and between lines.
    const std::string valid = *ventocore_config::write_config_toml(Config::default_config());
    std::vector<std::string> texts;
    // Every truncation of a valid file.
    for (std::size_t n = 0; n < valid.size(); ++n) {
        texts.push_back(valid.substr(0, n));
    }
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int i = 0; i < 64; ++i) {
        // Between 1 and 512 bytes; the empty text is already covered by the truncation of length
        // 0.
        std::string bytes(1 + random() % 512, '\0');
        for (char& b : bytes) {
            // Keeps the low byte of each number, so zero bytes, control characters and broken
            // UTF-8 all can occur.
            b = static_cast<char>(random());
        }
        texts.push_back(bytes);
    }
    // The length is given because a plain C string would end at the zero byte. It counts 19
    // characters for the level, the zero byte, and 18 for the curve line with its newline: 38.
    texts.push_back(std::string("log_level = \"Error\"\0speed_matrix = []\n", 38));
    // Deep nesting, as array values, inline tables and a header. A parser that called itself for
    // each bracket without a limit would run out of stack.
    texts.push_back("x = " + std::string(100000, '['));
    texts.push_back("x = " + std::string(100000, '{'));
    texts.push_back(std::string(100000, '['));
    // An exponent far beyond the range of a double.
    texts.push_back("log_level = \"Error\"\nspeed_matrix = [[1e999999, 2]]\n");
    // Twenty digits, which do not fit the 64-bit integers of toml++.
    texts.push_back("log_level = \"Error\"\nspeed_matrix = [[99999999999999999999, 2]]\n");
    for (const std::string& text : texts) {
        // Either outcome is fine; the call must return.
        const auto result = Config::from_toml(text);
        if (!result) {
            // An error has to say something, whichever of the texts caused it.
            EXPECT_FALSE(display(result.error()).empty());
        }
    }
}

// Guards against limits on size: a 6 MiB string under an unknown key, then 20000 points. It also
// has to finish in reasonable time, which sorting or copying once per point would put at risk.
TEST(ReadToml, LargeFilesAndLongCurves) {
    std::string text =
        "log_level = \"Error\"\nignored = \"" + std::string(6 << 20, 'x') + "\"\nspeed_matrix = [\n";
    for (int i = 0; i < 20000; ++i) {
        // Speeds run from 0 to 100 and start again, so the curve is not monotonic. It is accepted
        // because the reader leaves such rules to validate_speed_matrix. The comma after the last
        // point is allowed in a TOML array.
        text += "[" + std::to_string(i) + ", " + std::to_string(i % 101) + "],\n";
    }
    text += "]\n";
    const auto result = Config::from_toml(text);
    ASSERT_TRUE(result.has_value()) << debug(result.error());
    ASSERT_EQ(result->speed_matrix().size(), 20000u);
    // The last point shows that nothing was cut off: 19999 % 101 is 1, and both integers have
    // become doubles.
    EXPECT_EQ(result->speed_matrix()[19999], (MatrixPoint{19999.0, 1.0}));
}

// Fixes the exact layout: temperature input, level, then one block for each point with temp before
// speed and a blank line ahead of it. The default has no card list, so no cards line appears.
// Whole numbers keep their .0, which makes them floats in TOML.
TEST(WriteToml, DefaultText) {
    const auto text = ventocore_config::write_config_toml(Config::default_config());
    ASSERT_TRUE(text.has_value());
    std::string expected = "temp_input = \"temp1_input\"\nlog_level = \"Error\"\n";
    for (const auto& [temp, speed] : std::vector<std::pair<const char*, const char*>>{{"4.0", "4.0"},
                                                                                      {"30.0", "33.0"},
                                                                                      {"45.0", "50.0"},
                                                                                      {"60.0", "66.0"},
                                                                                      {"65.0", "69.0"},
                                                                                      {"70.0", "75.0"},
                                                                                      {"75.0", "89.0"},
                                                                                      {"80.0", "100.0"}}) {
        expected += std::string("\n[[speed_matrix]]\ntemp = ") + temp + "\nspeed = " + speed + "\n";
    }
    EXPECT_EQ(*text, expected);
}

// Unset options leave no trace in the text, but the curve key has to be there even when empty.
// Reading the text back proves it: without that line the read would fail with a missing
// speed_matrix.
TEST(WriteToml, OptionalKeysLeftOutAndEmptyCurve) {
    const auto text =
        ventocore_config::write_config_toml(config(std::nullopt, LogLevel::Warn, std::nullopt, {}));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "log_level = \"Warn\"\nspeed_matrix = []\n");
    const auto back = Config::from_toml(*text);
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    EXPECT_TRUE(back->speed_matrix().empty());
}

// Loading keeps only what Config holds, so a load followed by a write loses unknown keys, at the
// top and inside points. It also changes the layout: the inline list becomes [[speed_matrix]]
// blocks and the integers 4 and 5 become 4.0 and 5.0.
TEST(WriteToml, LoadedFileWrittenBackDropsUnknownKeys) {
    const auto loaded = Config::from_toml("path = \"/x\"\nzzz = 1\nlog_level = \"Info\"\n"
                                          "speed_matrix = [{ temp = 4, speed = 5, extra = 1 }]\n");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*ventocore_config::write_config_toml(*loaded),
              "log_level = \"Info\"\n\n[[speed_matrix]]\ntemp = 4.0\nspeed = 5.0\n");
}

TEST(WriteToml, RoundTrip) {
    // Values that a careless number format would damage: ones with no exact decimal form, a
    // negative zero, exponents at both ends of the range, integers above 2^53, and numbers close
    // to where the text changes from plain digits to an exponent.
    std::vector<MatrixPoint> awkward = {
        {0.1, 0.2},
        {-0.0, 0.0},
        {1e300, 5e-324},
        {1e16, 123456789012345678.0},
        {1e-5, 1e15},
        {-1.5, 2.5e-8},
        {std::numeric_limits<double>::max(), std::numeric_limits<double>::min()},
        {55.333333333333336, 1.0 / 3.0},
    };
    std::mt19937_64 random(99);
    for (int i = 0; i < 2000; ++i) {
        // Random bits taken as a double spread over all exponents, which random decimal values
        // would not. NaN and infinities are skipped here, as the bits of a NaN need not survive
        // being written as text; the next test deals with them.
        double temp = std::bit_cast<double>(random());
        double speed = std::bit_cast<double>(random());
        if (std::isfinite(temp) && std::isfinite(speed)) {
            awkward.push_back({temp, speed});
        }
    }
    // The second configuration has an empty card list, which must come back as empty and not as
    // unset, and a temperature input of 65535. The third leaves the input out and has card names
    // with quotes, a newline, a tab, characters outside ASCII and no characters at all.
    const std::vector<Config> configs = {
        Config::default_config(),
        config(TempInput(65535), LogLevel::Off, std::vector<std::string>{}, {}),
        config(std::nullopt, LogLevel::Trace,
               std::vector<std::string>{"card0", "it's \"quoted\"", "line\nbreak\ttab", "grüße \u00b2", ""},
               awkward),
    };
    for (const Config& original : configs) {
        const auto text = ventocore_config::write_config_toml(original);
        ASSERT_TRUE(text.has_value());
        const auto back = Config::from_toml(*text);
        ASSERT_TRUE(back.has_value()) << debug(back.error()) << "\n" << *text;
        EXPECT_EQ(back->temp_input(), original.temp_input());
        EXPECT_EQ(back->log_level(), original.log_level());
        // Compares the optionals, so a list that was lost and one that is empty do not pass for
        // each other.
        EXPECT_EQ(back->cards(), original.cards());
        // Must stop the test on a mismatch, since the loop indexes both curves by the length of
        // the original.
        ASSERT_EQ(back->speed_matrix().size(), original.speed_matrix().size());
        for (std::size_t i = 0; i < original.speed_matrix().size(); ++i) {
            const MatrixPoint a = original.speed_matrix()[i];
            const MatrixPoint b = back->speed_matrix()[i];
            // Bit for bit, so that -0.0 stays negative.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.temp), std::bit_cast<std::uint64_t>(b.temp)) << a.temp;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.speed), std::bit_cast<std::uint64_t>(b.speed))
                << a.speed;
        }
    }
}

// Such values are not valid for a fan, but writing and reading do not check that, so the text has
// to carry them. A spelling that is not TOML, such as inf.0, would make the read below fail.
TEST(WriteToml, NonFiniteValuesReadBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto text = ventocore_config::write_config_toml(
        config(std::nullopt, LogLevel::Error, std::nullopt, {{std::nan(""), inf}, {-inf, -std::nan("")}}));
    ASSERT_TRUE(text.has_value());
    const auto back = Config::from_toml(*text);
    ASSERT_TRUE(back.has_value()) << debug(back.error()) << "\n" << *text;
    // Tested with isnan because NaN is unequal to itself. Only being NaN is required; the sign
    // written for the second one is not compared.
    EXPECT_TRUE(std::isnan(back->speed_matrix()[0].temp));
    EXPECT_EQ(back->speed_matrix()[0].speed, inf);
    EXPECT_EQ(back->speed_matrix()[1].temp, -inf);
    EXPECT_TRUE(std::isnan(back->speed_matrix()[1].speed));
}

} // namespace
