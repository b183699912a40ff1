/*
 * Takes the pid file lock through its states, New, Acquired and Released, on the real path under
 * /var/lib/ventord, and checks how it treats a file that is already there. A live owner keeps the
 * file, while a stale or malformed one is replaced with a warning. The fixture clears the
 * directory around each test, forked children supply live and dead process ids, and a child
 * running as another user meets refusals that root would not. Where an acquire or release fails,
 * the lock's state must stay as it was.
 */
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace ventocore;
using testing::HasSubstr;

const fs::path PID_DIR{"/var/lib/ventord"};
const fs::path PID_FILE{"/var/lib/ventord/test.pid"};
// Computed once before main, so a forked child that reads it still gets the parent's id and not
// its own.
const std::string OWN_PID = std::to_string(::getpid());

const VentocoreError LOCK_EXISTS = VentocoreError::PidFile{PidFileError::LockExists};
const VentocoreError INVALID_STATE = VentocoreError::PidFile{PidFileError::InvalidState};

class PidLockTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        fs::remove_all(PID_DIR);
        // The lowest threshold used here, so an empty capture shows that not even a debug line was
        // written.
        log::init("debug");
    }
    void TearDown() override { fs::remove_all(PID_DIR); }

    // The two names become directory and file, /var/lib/ventord and test.pid. The directory exists
    // once this returns, so a test can then plant a pid file of its own.
    static PidLock make() {
        auto lock = PidLock::create("ventord", "test");
        EXPECT_TRUE(lock.has_value());
        return std::move(*lock);
    }
};

// A child that sleeps until it is killed.
class LiveChild {
  public:
    LiveChild() : pid_(::fork()) {
        if (pid_ == 0) {
            // The child never leaves this constructor, so it runs none of the test's code. The
            // loop is there because `pause` returns after a handled signal.
            for (;;) {
                ::pause();
            }
        }
    }
    // A copy would kill and reap the same id a second time.
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
    // The child does not end by itself, so the kill has to come before the wait; the wait then
    // reaps it.
    ~LiveChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
    const pid_t pid = ::fork();
    // `_exit` skips the exit handlers and buffered output inherited from the test process, which
    // would otherwise run or appear twice.
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    // The wait has to come first: an ended but unreaped process still answers signal 0 and would
    // pass for a live owner.
    return pid;
}

TEST_F(PidLockTest, CreateMakesDirectoryAndTouchesNoFile) {
    auto lock = make();
    EXPECT_TRUE(fs::is_directory(PID_DIR));
    EXPECT_EQ(lock.path(), PID_FILE.string());
    EXPECT_EQ(lock.pid(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(lock.state(), PidLock::State::New);
    EXPECT_TRUE(sandbox::list_dir(PID_DIR).empty());

    // A plain file sits where `create` needs a directory for the name `blocker`.
    sandbox::write_file("/var/lib/blocker", "");
    const auto blocked = PidLock::create("blocker", "x");
    ASSERT_FALSE(blocked.has_value());
    ASSERT_TRUE(blocked.error().is<VentocoreError::Io>());
    const auto& failure = std::get<VentocoreError::Io>(blocked.error().value).failure;
    EXPECT_EQ(failure.path, fs::path("/var/lib/blocker"));
    // mkdir's own error, not a made-up "Not a directory".
    EXPECT_EQ(failure.io, IoError::from_errno(EEXIST));
    // Lies outside PID_DIR, so the fixture's clean-up does not reach it.
    fs::remove("/var/lib/blocker");
}

TEST_F(PidLockTest, AcquireWritesOwnPidAndReleaseRemovesIt) {
    auto lock = make();
    // With no mask the file shows the exact mode that `acquire` asks for; under a mask of 022,
    // 0666 would turn into 0644. The old mask is put back before the first assertion, because a
    // failed one leaves the test at once.
    const mode_t old_mask = ::umask(0);
    const auto acquired = lock.acquire();
    ::umask(old_mask);
    ASSERT_TRUE(acquired.has_value());
    EXPECT_EQ(lock.state(), PidLock::State::Acquired);
    EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
    EXPECT_EQ(fs::status(PID_FILE).permissions(), fs::perms(0666));

    ASSERT_TRUE(lock.release().has_value());
    EXPECT_EQ(lock.state(), PidLock::State::Released);
    EXPECT_FALSE(fs::exists(PID_FILE));
}

TEST_F(PidLockTest, LiveOwnerKeepsTheLock) {
    const LiveChild child;
    const std::string child_pid = std::to_string(child.pid());
    // White space around the number is ignored. The test's own id counts as a live owner like any
    // other, so a second lock in the same process is refused.
    for (const std::string& content : {OWN_PID, OWN_PID + "\n", child_pid, " " + child_pid + "\n"}) {
        SCOPED_TRACE(content);
        auto lock = make();
        sandbox::write_file(PID_FILE, content);
        sandbox::StderrCapture capture;
        EXPECT_EQ(lock.acquire().error(), LOCK_EXISTS);
        EXPECT_EQ(capture.finish(), "");
        EXPECT_EQ(sandbox::read_file(PID_FILE), content);
        EXPECT_EQ(lock.state(), PidLock::State::New);

        // Still new, so it may try again once the owner is gone.
        fs::remove(PID_FILE);
        ASSERT_TRUE(lock.acquire().has_value());
        EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
        ASSERT_TRUE(lock.release().has_value());
    }
}

TEST_F(PidLockTest, StaleOrCorruptFileIsReplaced) {
    struct Case {
        std::string content;
        const char* warning;
    };
    // Corrupt means anything but one positive id in range: `12 34` has white space inside the
    // number, and 99999999999 does not fit in 32 bits. Each `dead_pid()` call forks a child of its
    // own while the table is built.
    const std::vector<Case> cases = {
        {std::to_string(dead_pid()), "Removing stale pid file at /var/lib/ventord/test.pid"},
        {std::to_string(dead_pid()) + "\n", "Removing stale pid file at /var/lib/ventord/test.pid"},
        {"abc", "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
        {"", "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
        {"12 34", "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
        {"99999999999", "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
        {"\xff\xfe", "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
        // kill() takes these as process groups, which always exist: they name no owner.
        {"0", "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
        {"-1", "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        auto lock = make();
        sandbox::write_file(PID_FILE, c.content);
        sandbox::StderrCapture capture;
        ASSERT_TRUE(lock.acquire().has_value());
        const std::string log = capture.finish();
        EXPECT_THAT(log, HasSubstr(" WARN "));
        EXPECT_THAT(log, HasSubstr("ventocore::lock_file"));
        // The text is matched from the separator through to the line feed, so nothing may follow
        // the path in the message.
        EXPECT_THAT(log, HasSubstr(std::string(" > ") + c.warning + "\n"));
        EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
        ASSERT_TRUE(lock.release().has_value());
    }
}

TEST_F(PidLockTest, StateErrorsChangeNothing) {
    // One lock goes through the whole cycle, with each out-of-order call followed by a check of
    // the state.
    auto fresh = make();
    EXPECT_EQ(fresh.release().error(), INVALID_STATE);
    EXPECT_EQ(fresh.state(), PidLock::State::New);
    EXPECT_FALSE(fs::exists(PID_FILE));

    ASSERT_TRUE(fresh.acquire().has_value());
    EXPECT_EQ(fresh.acquire().error(), INVALID_STATE);
    EXPECT_EQ(fresh.state(), PidLock::State::Acquired);
    EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);

    ASSERT_TRUE(fresh.release().has_value());
    EXPECT_EQ(fresh.release().error(), INVALID_STATE);
    // Released is final: the same object cannot take the lock again, and a new one has to be
    // created.
    EXPECT_EQ(fresh.acquire().error(), INVALID_STATE);
    EXPECT_EQ(fresh.state(), PidLock::State::Released);
    EXPECT_FALSE(fs::exists(PID_FILE));
}

TEST_F(PidLockTest, ReleaseOfVanishedFileSucceeds) {
    auto lock = make();
    ASSERT_TRUE(lock.acquire().has_value());
    fs::remove(PID_FILE);
    // The file being gone is what release is after, so finding it already missing is no error.
    ASSERT_TRUE(lock.release().has_value());
    EXPECT_EQ(lock.state(), PidLock::State::Released);
}

TEST_F(PidLockTest, ReleaseThatCannotRemoveStaysAcquired) {
    auto lock = make();
    ASSERT_TRUE(lock.acquire().has_value());
    fs::remove(PID_FILE);
    // A directory with an entry in it now stands at the file's path, and neither unlink nor rmdir
    // can remove that, not even for root.
    sandbox::mkdirs(PID_FILE / "inside");
    // The error is the same one that a call in the wrong state gives; the state, still Acquired,
    // tells the two apart.
    EXPECT_EQ(lock.release().error(), INVALID_STATE);
    EXPECT_EQ(lock.state(), PidLock::State::Acquired);
    fs::remove_all(PID_FILE);
}

// Cases where the lock is not ours to take, seen by a process of another user.
TEST_F(PidLockTest, UnprivilegedAcquireFailures) {
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root to drop to another user";
    }
    // The user changes only inside the child, so the parent keeps the rights to set up the next
    // scene. The child returns 0 for the expected refusal, and 2 to 5 name the step that went
    // wrong.
    const auto acquire_as_nobody = [] {
        return sandbox::run_in_child([] {
            if (!sandbox::drop_to_nobody()) {
                return 2;
            }
            auto lock = PidLock::create("ventord", "test");
            if (!lock) {
                return 3;
            }
            const auto acquired = lock->acquire();
            if (acquired.has_value()) {
                return 4;
            }
            // A live owner, a file that cannot be removed and a file that cannot be created must
            // all come back as LockExists, with the lock still New.
            return acquired.error() == LOCK_EXISTS && lock->state() == PidLock::State::New ? 0 : 5;
        });
    };
    // Made as root beforehand, so `create` in the child finds the directory and the refusal comes
    // from `acquire`.
    sandbox::mkdirs(PID_DIR);

    // The owner runs as root: signal 0 is refused, yet it is alive. The directory lets anyone
    // remove the file, so only the liveness test keeps it.
    ::chmod(PID_DIR.c_str(), 0777);
    // Inside the child this id is that of its parent, the test process, which is alive and still
    // root.
    sandbox::write_file(PID_FILE, OWN_PID);
    EXPECT_EQ(acquire_as_nobody(), 0);
    EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);

    // A stale file that cannot be removed.
    ::chmod(PID_DIR.c_str(), 0755);
    // The content would allow a replacement, but mode 0755 lets only the directory's owner remove
    // entries.
    sandbox::write_file(PID_FILE, "abc");
    EXPECT_EQ(acquire_as_nobody(), 0);
    EXPECT_EQ(sandbox::read_file(PID_FILE), "abc");

    // No file, but no right to create one.
    fs::remove(PID_FILE);
    EXPECT_EQ(acquire_as_nobody(), 0);
    EXPECT_FALSE(fs::exists(PID_FILE));
}

} // namespace
