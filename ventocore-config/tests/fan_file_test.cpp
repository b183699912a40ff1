// The configuration file in /etc/ventord and the card temperature reader, run in the test sandbox.
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/log_lines.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "ventocore/log.hpp"
#include "ventocore_config/fan.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using sandbox::LogLine;
using ventocore_config::Config;
using ventocore_config::FanConfigError;
using ventocore_config::load_fan_config;

// Tests load_fan_config and reload against real files at a fixed path under /etc, then FanHwMon
// against a fake sysfs tree. The file tests prepare the directory, load, and compare the debug
// text of the result as well as what is left on disk: a missing file is created, while a failed
// load must change nothing. REQUIRE_SANDBOX has to come first in every test, since the setup
// deletes the whole configuration directory. Tests that look at log output set the log level
// before they capture stderr.
const fs::path DIR{"/etc/ventord"};
const fs::path FILE_PATH{"/etc/ventord/fan.toml"};

// Clears whatever an earlier test left behind. The mode is set explicitly because
// create_directories is subject to the umask; the test with an unprivileged user relies on 0755.
void fresh_config_dir() {
    fs::remove_all(DIR);
    fs::create_directories(DIR);
    fs::permissions(DIR, fs::perms(0755));
}

// Takes the expected text from the writer, so the tests follow a change of the default
// configuration.
std::string default_text() {
    return *ventocore_config::write_config_toml(Config::default_config());
}

// Gives text for success as well as for failure, so a load that unexpectedly succeeds shows its
// Config in the test output.
std::string debug_of(const std::expected<Config, FanConfigError>& result) {
    return result ? debug(*result) : debug(result.error());
}

TEST(ConfigFile, MissingFileIsCreatedWithTheDefault) {
    REQUIRE_SANDBOX();
    fresh_config_dir();
    // A fixed umask makes the 0644 below independent of the caller's: 0666 without the bits of 022
    // is 0644. It is restored right after the load, before an ASSERT can leave the test.
    const mode_t mask = ::umask(022);

    const auto loaded = load_fan_config(FILE_PATH.string());
    ::umask(mask);
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    Config expected = Config::default_config();
    // The loaded Config differs from the default in its path, which is the file asked for and not
    // the default's own.
    EXPECT_EQ(debug(*loaded),
              debug(Config{FILE_PATH.string(),
                           expected.temp_input(),
                           expected.log_level(),
                           std::nullopt,
                           {expected.speed_matrix().begin(), expected.speed_matrix().end()}}));
    EXPECT_EQ(sandbox::read_file(FILE_PATH), default_text());
    EXPECT_EQ(fs::status(FILE_PATH).permissions(), fs::perms(0644));

    // Present now: it is read, not written again.
    sandbox::write_file(FILE_PATH, "log_level = \"Warn\"\nspeed_matrix = [[10, 20]]\n");
    // The content differs from the default, so the Warn level shows that the file was read.
    const auto again = load_fan_config(FILE_PATH.string());
    ASSERT_TRUE(again.has_value()) << debug(again.error());
    EXPECT_EQ(again->log_level(), ventocore::LogLevel::Warn);
    EXPECT_EQ(again->path(), FILE_PATH.string());
    // The writer would lay the point out as a [[speed_matrix]] section, so a rewrite would show up
    // here even with equal values.
    EXPECT_EQ(sandbox::read_file(FILE_PATH), "log_level = \"Warn\"\nspeed_matrix = [[10, 20]]\n");
}

TEST(ConfigFile, MissingDirectoryIsAnIoError) {
    REQUIRE_SANDBOX();
    fs::remove_all(DIR);
    const auto loaded = load_fan_config("/etc/ventord/config.toml");
    EXPECT_EQ(debug_of(loaded),
              R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))");
    // The load creates a missing file but not the directory above it.
    EXPECT_FALSE(fs::exists(DIR));
}

TEST(ConfigFile, ReadOnlyDirectoryIsAnIoError) {
    REQUIRE_SANDBOX();
    fresh_config_dir();
    // Two calls are needed: the first makes the directory a mount point of its own, and the second
    // turns that mount read-only, because a plain bind ignores the read-only flag.
    if (::mount(DIR.c_str(), DIR.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, DIR.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "cannot make a read-only bind mount: " << std::strerror(errno);
    }
    // The mount is undone straight after the load, so it is gone before the results are checked
    // and does not hinder later tests.
    const auto loaded = load_fan_config(FILE_PATH.string());
    ::umount(DIR.c_str());
    EXPECT_EQ(debug_of(loaded),
              R"(Io(Os { code: 30, kind: ReadOnlyFilesystem, message: "Read-only file system" }))");
    EXPECT_FALSE(fs::exists(FILE_PATH));
}

TEST(ConfigFile, DirectoryNotWritableByTheUserIsAnIoError) {
    REQUIRE_SANDBOX();
    // Root passes the permission checks on files, so the test has to become another user, which
    // only the real root can do.
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root to drop to another user";
    }
    fresh_config_dir();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Giving up root cannot be undone, so it happens in a child, which sends its result back
    // through the pipe. The child leaves with _exit so that the test runner's exit handlers do not
    // run twice.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // Stays in place if the switch of user fails, so the comparison in the parent shows the
        // reason.
        std::string out = "cannot drop privileges";
        // The group must change first, since after setuid the process no longer has the right to
        // change it.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            out = debug_of(load_fan_config(FILE_PATH.string()));
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    // The loop ends when read returns 0, which needs every write end closed: the parent closed its
    // copy above and the child's goes when it exits.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(out, R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))");
    EXPECT_FALSE(fs::exists(FILE_PATH));
}

TEST(ConfigFile, ReadFailureIsLoggedOnceAndWritesNothing) {
    REQUIRE_SANDBOX();
    ventocore::log::init("error");
    // The line serves twice: as the logged message and, wrapped in Io(...), as the debug text of
    // the returned error. The prepare lambdas capture nothing, so they convert to plain function
    // pointers.
    struct Case {
        const char* name;
        void (*prepare)();
        std::string line;
    };
    const Case cases[] = {
        {"a directory", [] { fs::create_directory(FILE_PATH); },
         R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
        {"invalid UTF-8",
         [] { sandbox::write_file(FILE_PATH, "log_level = \"Error\xff\"\nspeed_matrix = []\n"); },
         R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })"},
    };
    for (const Case& c : cases) {
        fresh_config_dir();
        c.prepare();
        // A directory has no content to read, so the word "dir" stands in for it in the
        // comparison.
        const auto before = fs::is_directory(FILE_PATH) ? std::string("dir") : sandbox::read_file(FILE_PATH);
        // Capturing starts after the setup, so only output of the load is counted. Comparing the
        // whole list also catches a second line.
        sandbox::StderrCapture capture;
        const auto loaded = load_fan_config(FILE_PATH.string());
        const auto lines = sandbox::parse_log_lines(capture.finish());
        EXPECT_EQ(lines, (std::vector<LogLine>{{"ERROR", "ventocore::utils", c.line}})) << c.name;
        EXPECT_EQ(debug_of(loaded), "Io(" + c.line + ")") << c.name;
        const auto after = fs::is_directory(FILE_PATH) ? std::string("dir") : sandbox::read_file(FILE_PATH);
        EXPECT_EQ(after, before) << c.name;
    }
}

TEST(ConfigFile, RejectedFileIsLeftUntouched) {
    REQUIRE_SANDBOX();
    const std::string valid = default_text();
    // These fail at different stages: broken syntax, a missing or repeated key, a bad input name,
    // then curves that parse but break a rule. The binary text has an explicit length because a
    // plain C string would end at its leading zero byte. The long comment is 6 << 20 = 6,291,456
    // characters.
    const std::string contents[] = {
        valid.substr(0, valid.size() / 2),
        std::string("\x00\x01\x02\xfe\x7f binary", 13),
        "log_level = \"Error\"\n" + std::string(6 << 20, '#') + "\n",
        "log_level = \"Error\"\nlog_level = \"Warn\"\nspeed_matrix = []\n",
        "temp_input = \"temp_input\"\nlog_level = \"Error\"\nspeed_matrix = []\n",
        "log_level = \"Error\"\nspeed_matrix = [[0, 50], [10, -0.0]]\n",
        "log_level = \"Error\"\nspeed_matrix = [[0, nan], [10, inf]]\n",
    };
    for (const std::string& content : contents) {
        fresh_config_dir();
        sandbox::write_file(FILE_PATH, content);
        const auto loaded = load_fan_config(FILE_PATH.string());
        EXPECT_FALSE(loaded.has_value()) << content.substr(0, 80);
        // Compared inside EXPECT_TRUE and cut to 80 characters so that a failure does not print
        // megabytes of content.
        EXPECT_TRUE(sandbox::read_file(FILE_PATH) == content) << content.substr(0, 80);
    }
}

TEST(ConfigFile, LoadValidatesTheCurve) {
    REQUIRE_SANDBOX();
    ventocore::log::init("error");
    fresh_config_dir();
    // The text is valid TOML with the right types, so the rejection comes from the curve check.
    // The second point breaks the limit, hence index 1.
    sandbox::write_file(FILE_PATH, "log_level = \"Error\"\nspeed_matrix = [[0, 10], [10, 100.5]]\n");
    sandbox::StderrCapture capture;
    const auto loaded = load_fan_config(FILE_PATH.string());
    EXPECT_EQ(sandbox::parse_log_lines(capture.finish()),
              (std::vector<LogLine>{
                  {"ERROR", "ventocore_config::fan", "Fan speed can't be above 100.0 found 100.5"}}));
    EXPECT_EQ(debug_of(loaded), "FanSpeedTooHigh { value: 100.5, index: 1 }");
}

TEST(ConfigFile, ReloadReadsTheSamePathAnew) {
    REQUIRE_SANDBOX();
    fresh_config_dir();
    sandbox::write_file(FILE_PATH, "log_level = \"Info\"\nspeed_matrix = [[0, 10]]\n");
    auto first = load_fan_config(FILE_PATH.string());
    ASSERT_TRUE(first.has_value()) << debug(first.error());

    sandbox::write_file(FILE_PATH,
                        "temp_input = \"temp3_input\"\nlog_level = \"Debug\"\nspeed_matrix = []\n");
    // reload is called on an rvalue and uses up the old Config, so first is not touched again. The
    // path comes from that Config.
    auto second = std::move(*first).reload();
    ASSERT_TRUE(second.has_value()) << debug(second.error());
    EXPECT_EQ(debug(*second), "Config { path: \"/etc/ventord/fan.toml\", temp_input: Some(TempInput(3)), "
                              "log_level: Debug, cards: None, speed_matrix: [] }");

    sandbox::write_file(FILE_PATH, "log_level = \"Debug\"\n");
    // The file is valid TOML without a curve, and the missing key is reported at the start of the
    // root table.
    EXPECT_EQ(debug_of(std::move(*second).reload()),
              R"(Toml { message: "missing field `speed_matrix`", line: 1, column: 1 })");
}

TEST(FanHwMon, ReadsInputsByListingIndex) {
    REQUIRE_SANDBOX();
    sandbox::reset_drm();
    sandbox::add_card(0);
    // add_hwmon supplies temp1_input itself; the files written next add a negative value, one to
    // be removed later, and a label that must not be listed as an input.
    const fs::path dir = sandbox::add_hwmon(0);
    sandbox::write_file(dir / "temp2_input", "-5\n");
    sandbox::write_file(dir / "temp3_input", "1000\n");
    sandbox::write_file(dir / "temp1_label", "edge\n");
    const auto hw_mon = ventocore::open_hw_mon(ventocore::Card(0));
    ASSERT_TRUE(hw_mon.has_value());

    // The configured input has no say in what an index reads.
    Config config = Config::default_config();
    const auto fan = ventocore_config::FanHwMon::create(*hw_mon, config);
    EXPECT_EQ(fan.temp_input, ventocore::TempInput(1));
    EXPECT_FALSE(fan.pwm_min.has_value());
    EXPECT_FALSE(fan.pwm_max.has_value());
    EXPECT_EQ(fan.hw_mon, *hw_mon);

    // The order of a directory listing is not fixed, so the expected names are gathered from the
    // same directory instead of being spelled out.
    std::vector<std::string> listed;
    for (const std::string& name : sandbox::list_dir(dir)) {
        if (name.starts_with("temp") && name.ends_with("_input")) {
            listed.push_back(name);
        }
    }
    ASSERT_EQ(fan.temp_inputs, listed);

    // Removed after create, which shows that the list of names is taken once while the values are
    // read at each call.
    fs::remove(dir / "temp3_input");
    for (std::size_t i = 0; i < fan.temp_inputs.size(); ++i) {
        const auto reading = fan.gpu_temp_at(i);
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->name, fan.temp_inputs[i]);
        // Matched by name because the index of an input depends on the listing order. The "-5"
        // fails as an invalid digit, so the minus sign is not accepted.
        if (reading->name == "temp1_input") {
            EXPECT_EQ(reading->temp, 45.0);
        } else if (reading->name == "temp2_input") {
            ASSERT_FALSE(reading->temp.has_value());
            EXPECT_EQ(reading->temp.error(), (ventocore_config::TempReadError::Parse{ventocore::ParseIntError{
                                                 ventocore::IntErrorKind::InvalidDigit}}));
        } else {
            ASSERT_FALSE(reading->temp.has_value());
            EXPECT_EQ(reading->temp.error(),
                      (ventocore_config::TempReadError::File{
                          ventocore::FileError::FileNotFound{(dir / "temp3_input").string()}}));
        }
    }
    // One past the last index gives no reading at all, unlike a listed input that fails, which
    // gives a reading holding an error.
    EXPECT_FALSE(fan.gpu_temp_at(fan.temp_inputs.size()).has_value());
}

TEST(FanHwMon, CardWithoutInputsReadsNothing) {
    REQUIRE_SANDBOX();
    sandbox::reset_drm();
    sandbox::add_card(1);
    const fs::path dir = sandbox::add_hwmon(1, "hwmon4");
    // Takes away the one input that add_hwmon supplies, so the list is empty and index 0 is
    // already out of range.
    fs::remove(dir / "temp1_input");
    const auto hw_mon = ventocore::open_hw_mon(ventocore::Card(1));
    ASSERT_TRUE(hw_mon.has_value());
    const auto fan = ventocore_config::FanHwMon::create(*hw_mon, Config::default_config());
    EXPECT_TRUE(fan.temp_inputs.empty());
    EXPECT_FALSE(fan.gpu_temp_at(0).has_value());
}

} // namespace
