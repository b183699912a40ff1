/*
 * Drives the logger through its filter directives, level cap, environment default and written
 * lines. The filter, the maximum level, the colour choice and the width of the target column
 * belong to the whole process, so a test starts the logger with the setup it needs and the fixture
 * resets the level afterwards. Tests of written lines swap standard error for a capture or a
 * pseudo terminal and compare the bytes exactly. The column width is not reset by a new start,
 * which is why the layout tests depend on the lengths of their targets.
 */
#include "sandbox/process.hpp"
#include "ventocore/log.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ventocore;
using log::Level;

namespace {

// The logger is process-wide and other tests use it: leave it as they expect.
class LogTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too. A fresh start replaces both the filter and the maximum, so a
    // test may end with the maximum at Off without silencing the next one.
    void TearDown() override { log::init("debug"); }
};

// Runs the body with standard error captured and returns the bytes written, padding and all.
template <class F> std::string capture_stderr(F&& body) {
    // Capturing begins before the body runs, so a logger started inside the body sees the capture
    // as standard error, not the real one.
    sandbox::StderrCapture capture;
    body();
    return capture.finish();
}

struct Probe {
    Level level;
    const char* target;
    bool passes;
};

// The most specific matching target decides, and a match ends at a "::" boundary. With "warn,
// a=trace ,a::b=off", "a::b::c" falls under a::b and is off, "a::bc" is not inside a::b and gets
// trace from a, and "b" gets the bare warn. Without a bare level, unlisted targets log nothing,
// not even errors; a list with no directives at all means error for everyone.
TEST_F(LogTest, FilterDirectives) {
    const struct {
        const char* directives;
        // The highest level any directive in force grants. In "a=info,a=warn" the later entry
        // replaces the earlier one, so the maximum is Warn, not Info.
        Level max;
        std::vector<Probe> probes;
    } cases[] = {
        {"", Level::Error, {{Level::Error, "ventord", true}, {Level::Warn, "ventord", false}}},
        {" , ,", Level::Error, {{Level::Error, "x", true}, {Level::Warn, "x", false}}},
        {"debug",
         Level::Debug,
         {{Level::Debug, "ventord::service", true}, {Level::Trace, "ventord::service", false}}},
        {"DEBUG", Level::Debug, {{Level::Debug, "a", true}, {Level::Trace, "a", false}}},
        {" tRaCe ", Level::Trace, {{Level::Trace, "a", true}}},
        {"off", Level::Off, {{Level::Error, "a", false}}},
        {"ventord=info,ventocore::utils=trace",
         Level::Trace,
         {{Level::Info, "ventord", true},
          {Level::Debug, "ventord", false},
          {Level::Info, "ventord::service", true},
          {Level::Error, "ventordx", false},
          {Level::Trace, "ventocore::utils", true},
          {Level::Trace, "ventocore::utils::inner", true},
          {Level::Error, "ventocore", false},
          {Level::Error, "ventocore::card", false},
          {Level::Error, "ventoscoped", false}}},
        {"warn, a=trace ,a::b=off",
         Level::Trace,
         {{Level::Trace, "a", true},
          {Level::Error, "a::b", false},
          {Level::Error, "a::b::c", false},
          {Level::Trace, "a::bc", true},
          {Level::Warn, "b", true},
          {Level::Info, "b", false}}},
        // Unparsable directives are dropped, the rest still apply.
        {"a=debug,junk,b=loud,=info,c=info=debug,trace=x",
         Level::Debug,
         {{Level::Debug, "a", true},
          {Level::Error, "junk", false},
          {Level::Error, "b", false},
          {Level::Error, "c", false},
          {Level::Error, "trace", false},
          {Level::Error, "other", false}}},
        {"a=info,a=warn", Level::Warn, {{Level::Warn, "a", true}, {Level::Info, "a", false}}},
        {"a::b=trace", Level::Trace, {{Level::Trace, "a::b", true}, {Level::Error, "a", false}}},
    };
    for (const auto& c : cases) {
        log::init(c.directives);
        EXPECT_EQ(log::max_level(), c.max) << c.directives;
        for (const Probe& p : c.probes) {
            EXPECT_EQ(log::enabled(p.level, p.target), p.passes)
                << '"' << c.directives << "\" " << log::level_name(p.level) << " " << p.target;
        }
        // Off is a setting for filters, not a level a message can have, so it is refused whatever
        // the filter says.
        EXPECT_FALSE(log::enabled(Level::Off, "a")) << c.directives;
    }
}

// Two gates stand before a message: the global maximum and the filter. The call without a target
// asks the maximum alone, the one with a target must pass both.
TEST_F(LogTest, GlobalMaximumCapsTheFilter) {
    log::init("trace");
    EXPECT_TRUE(log::enabled(Level::Trace));
    // Lowers the cap while the trace filter stays in place, so the refusals below come from the
    // cap.
    log::set_max_level(Level::Warn);
    EXPECT_EQ(log::max_level(), Level::Warn);
    EXPECT_TRUE(log::enabled(Level::Warn));
    EXPECT_FALSE(log::enabled(Level::Info));
    EXPECT_TRUE(log::enabled(Level::Warn, "a"));
    EXPECT_FALSE(log::enabled(Level::Info, "a"));
    EXPECT_FALSE(log::enabled(Level::Off));

    // Raising the maximum does not widen the filter.
    log::init("a=info");
    // No target is granted trace here, yet the call without a target answers yes because it does
    // not look at the filter.
    log::set_max_level(Level::Trace);
    EXPECT_TRUE(log::enabled(Level::Trace));
    EXPECT_FALSE(log::enabled(Level::Debug, "a"));

    log::set_max_level(Level::Off);
    EXPECT_FALSE(log::enabled(Level::Error));
    EXPECT_FALSE(log::enabled(Level::Error, "a"));
}

// Parsing ignores case but wants the exact word: "warning" is no alias for warn. Names come back
// in upper case.
TEST_F(LogTest, LevelNames) {
    EXPECT_EQ(log::parse_level("ERROR"), Level::Error);
    EXPECT_EQ(log::parse_level("warn"), Level::Warn);
    EXPECT_EQ(log::parse_level("Info"), Level::Info);
    EXPECT_EQ(log::parse_level("OFF"), Level::Off);
    EXPECT_EQ(log::parse_level("warning"), std::nullopt);
    EXPECT_EQ(log::parse_level(""), std::nullopt);
    EXPECT_EQ(log::level_name(Level::Trace), "TRACE");
}

// An unset variable, or one that is not valid UTF-8, is replaced by DEBUG in the environment
// itself as well as in the filter. Valid text is used and left as it was.
TEST_F(LogTest, InitDefaultFromEnvironment) {
    const char* old = std::getenv(log::ENV_VAR);
    // A copy is needed because the pointer from getenv may no longer be valid once the variable is
    // changed below.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;

    ::unsetenv(log::ENV_VAR);
    log::init_default();
    EXPECT_STREQ(std::getenv(log::ENV_VAR), "DEBUG");
    EXPECT_TRUE(log::enabled(Level::Debug, "anything"));
    EXPECT_FALSE(log::enabled(Level::Trace, "anything"));

    ::setenv(log::ENV_VAR, "a=trace\xFF", 1);
    // The bad byte discards the whole value, not just one directive: "b" gets debug, which a=trace
    // alone would not have given it.
    log::init_default();
    EXPECT_STREQ(std::getenv(log::ENV_VAR), "DEBUG");
    EXPECT_TRUE(log::enabled(Level::Debug, "b"));

    ::setenv(log::ENV_VAR, "warn", 1);
    log::init_default();
    EXPECT_STREQ(std::getenv(log::ENV_VAR), "warn");
    EXPECT_TRUE(log::enabled(Level::Warn, "b"));
    EXPECT_FALSE(log::enabled(Level::Info, "b"));

    // Set but empty is valid text: error for all.
    ::setenv(log::ENV_VAR, "", 1);
    log::init_default();
    EXPECT_STREQ(std::getenv(log::ENV_VAR), "");
    EXPECT_TRUE(log::enabled(Level::Error, "b"));
    EXPECT_FALSE(log::enabled(Level::Warn, "b"));

    // Puts back the caller's value, keeping unset apart from empty, since the two lead to
    // different levels.
    if (saved) {
        ::setenv(log::ENV_VAR, saved->c_str(), 1);
    } else {
        ::unsetenv(log::ENV_VAR);
    }
}

// The target column only grows and is shared by the whole process, so these targets are longer than
// any module path the other tests log from.
const std::string long_target = "layout::" + std::string(92, 'l');    // 100 characters
const std::string longer_target = "layout::" + std::string(102, 'm'); // 110 characters

// The first line expects no padding, so no target longer than 100 characters may have been written
// before it. "short" is then padded by 100 - 5 = 95, and after the 110 character target by 110 - 5
// = 105; "x" gets 110 - 1 = 109.
TEST_F(LogTest, LineLayout) {
    log::init("trace,quiet=warn");
    const std::string out = capture_stderr([] {
        log::write(Level::Info, long_target, "opening hw mon for Card(0)");
        log::write(Level::Warn, "short", "w");
        log::info("quiet", "filtered out {}", 1);
        log::write(Level::Off, "short", "never");
        log::write(Level::Error, longer_target, "e");
        log::debug("short", "value {} and {}", 42, "text");
        log::trace("x", "multi\nline");
        log::warn("quiet", "kept");
    });
    const auto pad = [](std::size_t n) { return std::string(n, ' '); };
    // A line is a space, the level padded to five, a space, the padded target, " > " and the
    // message. The info line for "quiet" and the Off line leave no trace, and a newline inside a
    // message is written as it is, with no indent.
    const std::string expected = " INFO  " + long_target + " > opening hw mon for Card(0)\n" +
                                 " WARN  short" + pad(95) + " > w\n" + " ERROR " + longer_target + " > e\n" +
                                 " DEBUG short" + pad(105) + " > value 42 and text\n" + " TRACE x" +
                                 pad(109) + " > multi\nline\n" + " WARN  quiet" + pad(105) + " > kept\n";
    EXPECT_EQ(out, expected);
}

// The warning is stopped by the filter, the error by the maximum: it would pass the filter.
TEST_F(LogTest, NothingWrittenWhenFilteredOrCapped) {
    log::init("error");
    const std::string out = capture_stderr([] {
        log::warn(long_target, "no");
        log::set_max_level(Level::Off);
        log::error(long_target, "no");
    });
    EXPECT_EQ(out, "");
}

// Eight threads log long lines at once; a write split by another thread would break the start, the
// end or the single separator checked below.
TEST_F(LogTest, LinesFromThreadsStayWhole) {
    log::init("info");
    constexpr int threads = 8;
    constexpr int lines = 200;
    const std::string out = capture_stderr([] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < lines; ++i) {
                    log::info(long_target, "thread {} line {} {}", t, i, std::string(200, 'z'));
                }
            });
        }
        // The threads must finish before the capture does, or late lines would be missed.
        // Destroying a thread that was not joined would also end the process.
        for (auto& w : workers) {
            w.join();
        }
    });
    std::size_t count = 0;
    std::size_t pos = 0;
    // Stops before the padding, whose width depends on what was logged earlier in the process.
    const std::string prefix = " INFO  " + long_target;
    while (pos < out.size()) {
        const std::size_t end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string_view line(out.data() + pos, end - pos);
        ASSERT_TRUE(line.starts_with(prefix)) << line;
        ASSERT_TRUE(line.ends_with(std::string(200, 'z'))) << line;
        // The first separator after the target must also be the last, so two records run together
        // on one line are caught.
        ASSERT_EQ(line.find(" > ", prefix.size()), line.rfind(" > ")) << line;
        ++count;
        pos = end + 1;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(threads * lines));
}

TEST_F(LogTest, LevelColouredOnTerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo terminal";
    }
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Raw mode turns off output processing. Otherwise the terminal would turn "\n" into "\r\n" and
    // the comparison would fail.
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);

    // Decided when the logger starts: a terminal that replaces standard error later gets plain lines
    // until the next start.
    (void)capture_stderr([] { log::init("trace"); });
    // Keeps the real standard error so it can be put back; the test framework and later tests
    // still use it.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    log::write(Level::Error, longer_target, "plain");
    log::init("trace");
    log::write(Level::Error, longer_target, "a");
    log::write(Level::Warn, longer_target, "b");
    log::write(Level::Info, longer_target, "c");
    log::write(Level::Debug, longer_target, "d");
    log::write(Level::Trace, longer_target, "e");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    // The longest target of this file, so no padding whichever test ran first.
    const std::string& t = longer_target;
    // The padding after the level stands outside the colour codes and counts visible characters,
    // so WARN and INFO get two spaces after the reset.
    const std::string expected = " ERROR " + t + " > plain\n" +            //
                                 " \x1b[31mERROR\x1b[0m " + t + " > a\n" + //
                                 " \x1b[33mWARN\x1b[0m  " + t + " > b\n" + //
                                 " \x1b[32mINFO\x1b[0m  " + t + " > c\n" + //
                                 " \x1b[34mDEBUG\x1b[0m " + t + " > d\n" + //
                                 " \x1b[35mTRACE\x1b[0m " + t + " > e\n";
    std::string out;
    // One read may return just part of the output, so reads are joined until the expected size is
    // reached. Two seconds without data end the loop, and the comparison then shows what is
    // missing. The slave stays open meanwhile, because reading the master can fail once its last
    // slave is closed.
    while (out.size() < expected.size()) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
            break;
        }
        char buffer[1024];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(slave);
    ::close(master);
    EXPECT_EQ(out, expected);
}

} // namespace
