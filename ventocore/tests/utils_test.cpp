/*
 * Exercises card discovery, hwmon attribute reads and writes, the linear mapping and directory
 * creation, mostly against a fake /sys/class/drm tree. Tests that touch files ask for the sandbox
 * first, either directly or through the fixture, and those using cards rebuild the tree before
 * adding any, so they can run in any order. Tests that check log text set the log level
 * themselves, capture standard error around the call and compare the parsed lines. Directory order
 * is not fixed, so expected orders are read back with sandbox::list_dir or compared without order.
 */
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/log_lines.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "ventocore/log.hpp"
#include "ventocore/utils.hpp"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace ventocore;
using sandbox::LogLine;

// The cards of the listing, in listing order.
std::vector<Card> cards_in_listing_order() {
    // Names that Card::from_str rejects are left out, so connectors, render nodes and the version
    // file do not show up in the expected list.
    std::vector<Card> cards;
    for (const auto& name : sandbox::list_dir(sandbox::DRM)) {
        if (auto card = Card::from_str(name)) {
            cards.push_back(*card);
        }
    }
    return cards;
}

std::vector<Card> cards_of(const std::vector<HwMon>& hw_mons) {
    std::vector<Card> cards;
    for (const auto& hw_mon : hw_mons) {
        cards.push_back(hw_mon.card);
    }
    return cards;
}

// An info line of the utils module.
LogLine info(std::string message) {
    return {"INFO", "ventocore::utils", std::move(message)};
}

// Only computed paths and text are compared, so no sandbox or card is set up.
TEST(HwMonPaths, JoinCardAndName) {
    const HwMon hw_mon{"hwmon3", Card(2)};
    EXPECT_EQ(card_device_dir(hw_mon), fs::path("/sys/class/drm/card2/device"));
    EXPECT_EQ(hw_mon_dir(hw_mon), fs::path("/sys/class/drm/card2/device/hwmon/hwmon3"));
    EXPECT_EQ(debug(HwMon{"hwmon0", Card(0)}), R"(HwMon { name: "hwmon0", card: Card(0) })");
}

TEST(HwMons, KeepsOnlyCardsInListingOrder) {
    REQUIRE_SANDBOX();
    sandbox::reset_drm();
    log::init("debug");
    for (const std::uint32_t card : {0U, 1U}) {
        sandbox::add_card(card);
        sandbox::add_hwmon(card);
    }
    sandbox::add_connector(0, "DP-1");
    sandbox::add_connector(0, "HDMI-A-1");
    sandbox::add_render_node(128);
    sandbox::add_version_file();

    // The capture starts after the tree is built and ends right after the call, so the text holds
    // only what hw_mons logged.
    sandbox::StderrCapture capture;
    const auto found = hw_mons(false);
    const std::string log = capture.finish();

    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(cards_of(*found), cards_in_listing_order());
    EXPECT_THAT(*found, testing::Contains(HwMon{"hwmon0", Card(0)}));
    // The expected list above is itself built with Card::from_str. If that took a connector for a
    // card, the expected list would grow as well, but this fixed count would not.
    EXPECT_EQ(found->size(), 2U);
    // One opening line per card and nothing else: entries that are not cards must be passed over
    // silently.
    std::vector<LogLine> expected;
    for (const Card card : cards_in_listing_order()) {
        expected.push_back(info("opening hw mon for " + debug(card)));
    }
    EXPECT_EQ(sandbox::parse_log_lines(log), expected);
}

// One vendor and driver pair with its expected outcome. The lines hold only the check results; the
// test puts the opening line in front of them.
struct FilterCase {
    const char* what;
    std::optional<std::string_view> vendor; // no vendor file when empty
    std::string_view driver;
    bool accepted;
    std::vector<std::string> lines;
};

// Each case calls hw_mons on the same tree twice, first with the filter and then without it. A
// failed vendor check ends the filtering, so those cases expect no line about the hwmon name.
TEST(HwMons, FilterChecksVendorThenDriverName) {
    REQUIRE_SANDBOX();
    const std::vector<FilterCase> cases = {
        {"amd card", "0x1002\n", "amdgpu\n", true, {"is vendor ok? true", "is hwmon name ok? true"}},
        {"other vendor", "0x10de\n", "amdgpu\n", false, {"is vendor ok? false"}},
        {"vendor in upper case", "0X1002\n", "amdgpu\n", false, {"is vendor ok? false"}},
        {"no vendor file", std::nullopt, "amdgpu\n", false, {"is vendor ok? false"}},
        {"driver name in upper case",
         "0x1002\n",
         "AMDGPU\n",
         false,
         {"is vendor ok? true", "is hwmon name ok? false"}},
        {"other driver", "0x1002\n", "nouveau\n", false, {"is vendor ok? true", "is hwmon name ok? false"}},
    };
    log::init("debug");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilding the tree for each case keeps the vendor and name files of the previous one
        // from leaking in.
        sandbox::reset_drm();
        const fs::path device = sandbox::add_card(0, c.vendor.value_or(""));
        // The card is first made with an empty vendor text and the file is then deleted, so this
        // case tests a missing file and not an empty one.
        if (!c.vendor) {
            fs::remove(device / "vendor");
        }
        sandbox::add_hwmon(0, "hwmon0", c.driver);

        sandbox::StderrCapture capture;
        const auto filtered = hw_mons(true);
        const std::string filtered_log = capture.finish();
        ASSERT_TRUE(filtered.has_value());
        EXPECT_EQ(filtered->size(), c.accepted ? 1U : 0U);
        std::vector<LogLine> expected = {info("opening hw mon for Card(0)")};
        for (const auto& line : c.lines) {
            expected.push_back(info(line));
        }
        // The whole list is compared in order. For the other vendor that is the opening line and
        // one false vendor line, so a needless name check would show up as an extra line.
        EXPECT_EQ(sandbox::parse_log_lines(filtered_log), expected);

        // Unfiltered, every card with a hwmon directory comes back and nothing is checked.
        sandbox::StderrCapture unfiltered_capture;
        const auto unfiltered = hw_mons(false);
        const std::string unfiltered_log = unfiltered_capture.finish();
        ASSERT_TRUE(unfiltered.has_value());
        EXPECT_EQ(*unfiltered, (std::vector<HwMon>{{"hwmon0", Card(0)}}));
        EXPECT_EQ(sandbox::parse_log_lines(unfiltered_log),
                  std::vector<LogLine>{info("opening hw mon for Card(0)")});
    }
}

// How often each watched file is opened while body runs.
template <class Body> std::map<fs::path, int> opens_during(const std::vector<fs::path>& files, Body body) {
    // Non-blocking mode makes the read below fail once the queue is drained, which ends its loop.
    // A blocking read would wait forever for another event.
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::map<int, fs::path> watches;
    for (const auto& file : files) {
        // With the close events between them, two opens in a row are not merged into one event.
        watches[::inotify_add_watch(inotify, file.c_str(), IN_OPEN | IN_CLOSE)] = file;
    }
    // The kernel queues events from the moment the watches exist, so opens made while preparing
    // the tree are not counted and the queue can be read after body returns.
    body();
    std::map<fs::path, int> opens;
    // Files that are not opened still get an entry, so callers can look them up with at() and find
    // 0 instead of an exception.
    for (const auto& file : files) {
        opens[file] = 0;
    }
    // The bytes are read through an inotify_event pointer, so the buffer needs that type's
    // alignment. One read may return several whole events.
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(inotify, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_OPEN) != 0) {
                ++opens[watches[event->wd]];
            }
            // Events vary in size: len counts the name bytes after the fixed part, and must be
            // added to land on the next event.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(inotify);
    return opens;
}

// When info is admitted, a check that runs opens its file twice, otherwise once. The name file is
// not opened at all when the vendor check fails.
TEST(HwMons, InfoLoggingReadsEachCheckTwice) {
    REQUIRE_SANDBOX();
    // The last three fields are the expected opens of the vendor and name files and the number of
    // log lines. For info with vendor 0x10de that is 2, 0 and 2: the vendor fails, so the lines
    // are the opening one and the vendor result.
    struct Case {
        const char* directives;
        std::string_view vendor;
        int vendor_opens;
        int name_opens;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"debug", "0x1002\n", 2, 2, 3},
        {"info", "0x10de\n", 2, 0, 2},
        {"error", "0x1002\n", 1, 1, 0},
        {"error", "0x10de\n", 1, 0, 0},
        // The per-target filter hides the lines, but the global maximum still admits info.
        {"warn,ventord=info", "0x1002\n", 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directives) + " " + std::string(c.vendor));
        sandbox::reset_drm();
        const fs::path vendor = sandbox::add_card(0, c.vendor) / "vendor";
        const fs::path name = sandbox::add_hwmon(0) / "name";
        log::init(c.directives);

        std::string log;
        // The capture sits inside the counted body because opens_during returns only the counts;
        // the log text comes out through the captured variable.
        const auto opens = opens_during({vendor, name}, [&] {
            sandbox::StderrCapture capture;
            (void)hw_mons(true);
            log = capture.finish();
        });
        EXPECT_EQ(opens.at(vendor), c.vendor_opens);
        EXPECT_EQ(opens.at(name), c.name_opens);
        EXPECT_EQ(sandbox::parse_log_lines(log).size(), c.lines) << log;
    }
}

// A card without a hwmon directory is dropped from the result without failing the whole listing,
// though its opening line is still logged.
TEST(HwMons, DropsCardsWithoutHwMonDirectory) {
    REQUIRE_SANDBOX();
    sandbox::reset_drm();
    log::init("debug");
    sandbox::add_card(0);
    sandbox::add_hwmon(0);
    sandbox::add_card(1);

    sandbox::StderrCapture capture;
    const auto found = hw_mons(true);
    const std::string log = capture.finish();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (std::vector<HwMon>{{"hwmon0", Card(0)}}));
    // Either card may be listed first, so the lines are compared without order.
    EXPECT_THAT(sandbox::parse_log_lines(log),
                testing::UnorderedElementsAre(info("opening hw mon for Card(0)"), info("is vendor ok? true"),
                                              info("is hwmon name ok? true"),
                                              info("opening hw mon for Card(1)")));

    // Opening the same card directly returns the error that hw_mons left out, with the path it
    // failed on.
    const auto opened = open_hw_mon(Card(1));
    ASSERT_FALSE(opened.has_value());
    // The alternative is asserted first because std::get throws on any other one.
    ASSERT_TRUE(opened.error().is<VentocoreError::Io>());
    const auto& failure = std::get<VentocoreError::Io>(opened.error().value).failure;
    EXPECT_EQ(failure.path, fs::path("/sys/class/drm/card1/device/hwmon"));
    EXPECT_EQ(failure.io.kind(), ErrorKind::NotFound);
}

TEST(HwMons, ReportsUnlistableDrmRoot) {
    REQUIRE_SANDBOX();
    sandbox::reset_drm();
    fs::rename(sandbox::DRM, "/sys/class/drm.away");
    const auto found = hw_mons(true);
    // The root is put back before any assertion, since a failed ASSERT returns at once and would
    // leave the following tests without their tree.
    fs::rename("/sys/class/drm.away", sandbox::DRM);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), ErrorKind::NotFound);
}

TEST(OpenHwMon, TakesFirstListedHwMonEntry) {
    REQUIRE_SANDBOX();
    sandbox::reset_drm();
    sandbox::add_card(0);
    const fs::path hwmon = sandbox::DRM / "card0/device/hwmon";

    // Neither name starts with hwmon, so the directory can be listed but has no match. That gives
    // NoAmdHwMon and not an Io error.
    sandbox::mkdirs(hwmon / "device");
    sandbox::write_file(hwmon / "uevent", "");
    EXPECT_EQ(open_hw_mon(Card(0)).error(), VentocoreError(VentocoreError::NoAmdHwMon{}));

    sandbox::add_hwmon(0, "hwmon5");
    sandbox::add_hwmon(0, "hwmon2");
    // First means first in listing order, not lowest number: hwmon5 wins over hwmon2 if the
    // directory lists it first.
    std::string first;
    for (const auto& name : sandbox::list_dir(hwmon)) {
        if (name.starts_with("hwmon")) {
            first = name;
            break;
        }
    }
    EXPECT_EQ(open_hw_mon(Card(0)), (HwMon{first, Card(0)}));

    // The prefix alone is enough; a bare hwmon without a number is accepted.
    sandbox::reset_drm();
    sandbox::add_card(3);
    sandbox::add_hwmon(3, "hwmon");
    EXPECT_EQ(open_hw_mon(Card(3)), (HwMon{"hwmon", Card(3)}));
}

// Starts each test with a fresh card0 holding hwmon0. The hw_mon_ and dir_ members must name the
// same directory, so that files written through one are seen through the other.
class AttributeFiles : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        sandbox::reset_drm();
        sandbox::add_card(0);
        dir_ = sandbox::add_hwmon(0);
    }
    HwMon hw_mon_{"hwmon0", Card(0)};
    fs::path dir_;
};

TEST_F(AttributeFiles, ReadsAreTrimmedAndRawReadsAreNot) {
    sandbox::write_file(dir_ / "pwm1", "  42\n");
    EXPECT_EQ(read_hw_mon_file(hw_mon_, "pwm1"), "42");
    EXPECT_EQ(read_file_with_path(dir_ / "pwm1"), "  42\n");
    EXPECT_EQ(read_device_file(hw_mon_, "vendor"), "0x1002");
    // Unicode white space goes too: a no-break space and an ideographic space.
    sandbox::write_file(dir_ / "pwm1_max", "\u00a0255\u3000\n");
    EXPECT_EQ(read_hw_mon_file(hw_mon_, "pwm1_max"), "255");
}

TEST_F(AttributeFiles, ReadFailures) {
    const std::string missing = (dir_ / "fan1_input").string();
    EXPECT_EQ(read_hw_mon_file(hw_mon_, "fan1_input").error(), FileError(FileError::FileNotFound{missing}));
    EXPECT_EQ(read_hw_mon_file(HwMon{"hwmon9", Card(0)}, "pwm1").error(),
              FileError(FileError::FileNotFound{"/sys/class/drm/card0/device/hwmon/hwmon9/pwm1"}));
    // A path that is not UTF-8 is reported as empty text.
    EXPECT_EQ(read_file_with_path(dir_ / "\xff").error(), FileError(FileError::FileNotFound{""}));

    // The byte 0xff cannot occur in UTF-8, so the file is found but its content is refused. That
    // is a Read failure carrying the path, not FileNotFound.
    sandbox::write_file(dir_ / "temp1_label", "edge\xff\n");
    const auto invalid = read_hw_mon_file(hw_mon_, "temp1_label");
    ASSERT_FALSE(invalid.has_value());
    ASSERT_TRUE(invalid.error().is<FileError::Read>());
    const auto& read = std::get<FileError::Read>(invalid.error().value);
    EXPECT_EQ(read.path, (dir_ / "temp1_label").string());
    EXPECT_EQ(read.io, IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));

    // Linux lets a directory be opened for reading and fails only the read itself, so this too
    // ends as Read.
    const auto directory = read_file_with_path(dir_);
    ASSERT_FALSE(directory.has_value());
    ASSERT_TRUE(directory.error().is<FileError::Read>());
    EXPECT_EQ(std::get<FileError::Read>(directory.error().value).io.kind(), ErrorKind::IsADirectory);
}

TEST_F(AttributeFiles, RefusedReadIsAReadFailure) {
    // Mode 0600 does not stop root, so the read has to be made as another user.
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root to drop to another user";
    }
    const fs::path file = dir_ / "pwm1_max";
    ::chmod(file.c_str(), 0600);
    // Dropping to another user is confined to a child process, so the remaining tests keep root.
    // The exit status tells the parent what happened: 2 the drop failed, 3 the read went through,
    // 4 the message differs, 0 all as expected.
    const int status = sandbox::run_in_child([&] {
        if (!sandbox::drop_to_nobody()) {
            return 2;
        }
        const auto result = read_hw_mon_file(hw_mon_, "pwm1_max");
        if (result.has_value()) {
            return 3;
        }
        const std::string expected =
            "Read from \"" + file.string() + "\" failed. Permission denied (os error 13)";
        return display(result.error()) == expected ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(AttributeFiles, WritesExactDecimalText) {
    ASSERT_TRUE(write_hw_mon_file(hw_mon_, "pwm1_enable", 1).has_value());
    EXPECT_EQ(sandbox::read_file(dir_ / "pwm1_enable"), "1");
    // This is the largest 64-bit unsigned value; passing through a signed type would write -1.
    ASSERT_TRUE(write_hw_mon_file(hw_mon_, "pwm1", 18446744073709551615ULL).has_value());
    EXPECT_EQ(sandbox::read_file(dir_ / "pwm1"), "18446744073709551615");
    // The shorter text must replace the 20 digits written before. Without truncation the file
    // would read 08446744073709551615.
    ASSERT_TRUE(write_hw_mon_file(hw_mon_, "pwm1", 0).has_value());
    EXPECT_EQ(sandbox::read_file(dir_ / "pwm1"), "0");

    // The mask is pinned so the mode checked below does not depend on the caller's environment.
    // With 022, a file requested as 0666 comes out as 0644.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_file_with_path(dir_ / "new", "a\nb").has_value());
    ::umask(old_mask);
    EXPECT_EQ(sandbox::read_file(dir_ / "new"), "a\nb");
    EXPECT_EQ(fs::status(dir_ / "new").permissions(), fs::perms(0644));
}

TEST_F(AttributeFiles, WriteFailures) {
    // Writing can create a missing file but not its missing directory, so this is reported as
    // FileNotFound, just like a read.
    EXPECT_EQ(write_hw_mon_file(HwMon{"hwmon9", Card(0)}, "pwm1", 1).error(),
              FileError(FileError::FileNotFound{"/sys/class/drm/card0/device/hwmon/hwmon9/pwm1"}));

    // A regular file where a directory should be.
    const auto written = write_file_with_path(dir_ / "pwm1" / "x", "1");
    ASSERT_FALSE(written.has_value());
    ASSERT_TRUE(written.error().is<FileError::Write>());
    const auto& write = std::get<FileError::Write>(written.error().value);
    EXPECT_EQ(write.path, (dir_ / "pwm1" / "x").string());
    EXPECT_EQ(write.io.kind(), ErrorKind::NotADirectory);
}

TEST_F(AttributeFiles, ListTempInputsKeepsListingOrder) {
    // A second directory keeps the files that the fixture made in hwmon0 out of the listing.
    const fs::path dir = sandbox::DRM / "card0/device/hwmon/hwmon1";
    sandbox::mkdirs(dir);
    for (const char* name :
         {"temp2_input", "temp1_input", "temp1_label", "pwm1", "temp_input", "xtemp1_input"}) {
        sandbox::write_file(dir / name, "1\n");
    }
    // A match needs the temp prefix and the _input suffix, with or without a number between. So
    // temp_input counts, while temp1_label fails on the suffix and xtemp1_input on the prefix.
    std::vector<std::string> expected;
    for (const auto& name : sandbox::list_dir(dir)) {
        if (name == "temp2_input" || name == "temp1_input" || name == "temp_input") {
            expected.push_back(name);
        }
    }
    EXPECT_EQ(list_temp_inputs(HwMon{"hwmon1", Card(0)}), expected);
    // A directory that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_temp_inputs(HwMon{"hwmon9", Card(0)}).empty());
}

// Results are compared exactly, so the order and rounding of the operations matter. Inputs outside
// the range are extrapolated and not clamped: 150 on 0..100 to 0..255 gives 150 * 2.55 = 382.5.
// The output range may also fall: 60 on 40..80 to 255..0 gives 20 * -6.375 + 255 = 127.5.
TEST(LinearMap, RoundsEachOperation) {
    struct Case {
        double x, a, b, c, d, want;
    };
    const std::vector<Case> cases = {
        // 255 / 100 is not exact in binary, so the midpoint lands one step below 127.5.
        {50, 0, 100, 0, 255, 127.49999999999999},
        {150, 0, 100, 0, 255, 382.5},
        {-50, 0, 100, 0, 255, -127.49999999999999},
        {60, 40, 80, 255, 0, 127.5},
        // A fused multiply-add gives 7.233333333333334 here.
        {0.2, 0, 0.3, 1.7, 10, 7.233333333333335},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linear_map(c.x, c.a, c.b, c.c, c.d), c.want) << c.x << " " << c.a << " " << c.b;
    }
    // Shows that the last case can tell the two methods apart: fma rounds once where a separate
    // multiply and add round twice. The volatile quotient is stored as a double before use.
    volatile double q = (10 - 1.7) / 0.3;
    EXPECT_NE(std::fma(0.2, q, 1.7), 7.233333333333335);

    // An empty input range divides by zero: 255 / 0 is infinite, and times 1 - 5 it stays
    // infinite. With x equal to both ends, zero times infinity gives NaN.
    EXPECT_TRUE(std::isinf(linear_map(1, 5, 5, 0, 255)));
    EXPECT_TRUE(std::isnan(linear_map(5, 5, 5, 0, 255)));
}

TEST(EnsureConfigDir, CreatesOnlyWhenMissing) {
    REQUIRE_SANDBOX();
    const fs::path dir{"/etc/ventord"};
    fs::remove_all(dir);

    ASSERT_TRUE(ensure_config_dir().has_value());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));

    // A second call must succeed and leave existing content alone.
    sandbox::write_file(dir / "config.toml", "x");
    ASSERT_TRUE(ensure_config_dir().has_value());
    EXPECT_EQ(sandbox::list_dir(dir), std::vector<std::string>{"config.toml"});

    // Anything already at the path counts as present, even a regular file: the call succeeds and
    // the file stays as it was.
    fs::remove_all(dir);
    sandbox::write_file(dir, "not a directory");
    ASSERT_TRUE(ensure_config_dir().has_value());
    EXPECT_TRUE(fs::is_regular_file(dir));
    EXPECT_EQ(sandbox::read_file(dir), "not a directory");

    // A dangling link reads as missing, but nothing can be made there.
    fs::remove_all(dir);
    fs::create_symlink("/etc/ventord-nowhere/x", dir);
    // The mkdir call does not follow a link at the end of the path, so it meets the link itself
    // and fails with EEXIST.
    EXPECT_EQ(ensure_config_dir(), std::unexpected(IoError::from_errno(EEXIST)));
    fs::remove_all(dir);
}

TEST(CreateDirAll, MakesParentsAndReportsTheSystemError) {
    REQUIRE_SANDBOX();
    const fs::path top{"/tmp/create-dir-all"};
    fs::remove_all(top);
    ASSERT_TRUE(create_dir_all(top / "a/b").has_value());
    EXPECT_TRUE(fs::is_directory(top / "a/b"));
    // A directory that already exists is a success, unlike the regular file below.
    ASSERT_TRUE(create_dir_all(top / "a").has_value());

    sandbox::write_file(top / "file", "");
    EXPECT_EQ(create_dir_all(top / "file"), std::unexpected(IoError::from_errno(EEXIST)));
    // Here the file stands where a parent is needed, so the system reports ENOTDIR; a file at the
    // final path gives EEXIST.
    EXPECT_EQ(create_dir_all(top / "file/x/y"), std::unexpected(IoError::from_errno(ENOTDIR)));
    fs::remove_all(top);
}

} // namespace
