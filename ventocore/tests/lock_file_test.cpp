/*
 * Exercises the pid file lock against the real file system, inside the sandbox. The fixture
 * empties the lock's directory before and after a test, and make() hands out a new lock for the
 * one fixed pid file. Other owners are played by forked children: one that holds the lock, one
 * that merely lives and one already dead. Pipes tell parent and children when to go on, so the
 * tests need no sleeps. The checks look at the returned error, the state of the lock, the file and
 * the log on stderr.
 */
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "ventocore/lock_file.hpp"
#include "ventocore/log.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace ventocore;
using testing::HasSubstr;

// create("ventord", "test") leads to these paths: the first name is the directory under /var/lib,
// the second the file without its .pid ending.
const fs::path PID_DIR{"/var/lib/ventord"};
const fs::path PID_FILE{"/var/lib/ventord/test.pid"};
// Computed once in the test process. A forked child inherits this text and not one with its own
// id, so it stands only for locks taken by the parent.
const std::string OWN_PID = std::to_string(::getpid());

const VentocoreError LOCK_EXISTS = VentocoreError::PidFile{PidFileError::LockExists};
const VentocoreError INVALID_STATE = VentocoreError::PidFile{PidFileError::InvalidState};

class PidLockTest : public testing::Test {
  protected:
    // The sandbox check has to stay first, as the next line deletes a fixed system path. Logging
    // is set to debug so that the warnings of acquire reach stderr, where the tests capture them.
    void SetUp() override {
        REQUIRE_SANDBOX();
        fs::remove_all(PID_DIR);
        log::init("debug");
    }
    void TearDown() override { fs::remove_all(PID_DIR); }

    // Also creates the directory, so tests call it before planting a file there. It uses EXPECT
    // because the ASSERT macros compile only in functions that return void.
    static PidLock make() {
        auto lock = PidLock::create("ventord", "test");
        EXPECT_TRUE(lock.has_value());
        return std::move(*lock);
    }
};

// A child that sleeps until it is killed.
class LiveChild {
  public:
    // The child stays in the loop and so does not return into the test body, which would run the
    // rest of the tests twice. pause() comes back after a handled signal, hence the loop around
    // it.
    LiveChild() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) {
                ::pause();
            }
        }
    }
    // Not copyable: each copy would kill and reap the same pid, by then perhaps given to another
    // process.
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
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
    // _exit skips exit handlers and the flushing of stdio buffers, which the child shares in copy
    // with the test process and would otherwise print a second time.
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A child process that holds the lock of test.pid until it is killed, as a running daemon does.
class Holder {
  public:
    // Returns only after the child has reported over the pipe, so a test can rely on the lock
    // being held from the next line on.
    Holder() {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // Lives as long as the endless loop below, so its destructor does not run; SIGKILL
            // then leaves the file behind.
            auto lock = PidLock::create("ventord", "test");
            // 'y' needs both steps; && keeps acquire from being called on a failed create.
            const char held = lock && lock->acquire() ? 'y' : 'n';
            (void)::write(ready[1], &held, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        // Starts as a failure, so a child that dies without writing fails the check below. The
        // write end was closed just before, so the read then sees the end of the pipe and does not
        // hang.
        char held = 'n';
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 'y');
        ::close(ready[0]);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { kill(); }

    // Ends it the hard way: nothing gives its pid file back.
    void kill() {
        // kill() with -1 would signal every process it may reach, so the reset below also matters:
        // the destructor calls this again after a test has already ended the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Gives "-1" once the child is killed, so take a copy first if the old id is still needed.
    [[nodiscard]] std::string pid() const { return std::to_string(pid_); }

  private:
    pid_t pid_ = -1;
};

TEST_F(PidLockTest, CreateMakesDirectoryAndTouchesNoFile) {
    auto lock = make();
    EXPECT_TRUE(fs::is_directory(PID_DIR));
    EXPECT_EQ(lock.path(), PID_FILE.string());
    EXPECT_EQ(lock.pid(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(lock.state(), PidLock::State::New);
    EXPECT_TRUE(sandbox::list_dir(PID_DIR).empty());

    // A regular file where the directory should go makes create fail with an Io error that names
    // the path.
    sandbox::write_file("/var/lib/blocker", "");
    const auto blocked = PidLock::create("blocker", "x");
    ASSERT_FALSE(blocked.has_value());
    ASSERT_TRUE(blocked.error().is<VentocoreError::Io>());
    const auto& failure = std::get<VentocoreError::Io>(blocked.error().value).failure;
    EXPECT_EQ(failure.path, fs::path("/var/lib/blocker"));
    // mkdir's own error, not a made-up "Not a directory".
    EXPECT_EQ(failure.io, IoError::from_errno(EEXIST));
    // TearDown removes only PID_DIR, so this one has to be cleaned up here.
    fs::remove("/var/lib/blocker");
}

TEST_F(PidLockTest, AcquireWritesOwnPidAndReleaseRemovesIt) {
    auto lock = make();
    // With an empty umask the file shows its full mode, 0666. The mask belongs to the whole
    // process, so it is put back before an ASSERT can leave the test.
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

// The pid file is made where no other user can open it before it is locked, and gets the usual
// bits only then.
TEST_F(PidLockTest, PidFileGetsTheBitsTheUmaskLeaves) {
    auto lock = make();
    // 0666 without the bits of 027 leaves 0640.
    const mode_t old_mask = ::umask(027);
    const auto acquired = lock.acquire();
    ::umask(old_mask);
    ASSERT_TRUE(acquired.has_value());
    EXPECT_EQ(fs::status(PID_FILE).permissions(), fs::perms(0640));
    ASSERT_TRUE(lock.release().has_value());
}

TEST_F(PidLockTest, RunningOwnerKeepsTheLockUntilItEnds) {
    Holder holder;
    // Copied now because pid() changes when the holder is killed further down.
    const std::string content = holder.pid();
    auto lock = make();
    sandbox::StderrCapture capture;
    EXPECT_EQ(lock.acquire().error(), LOCK_EXISTS);
    // An empty log: a running owner is refused without a warning, and its file is not called
    // stale.
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(sandbox::read_file(PID_FILE), content);
    EXPECT_EQ(lock.state(), PidLock::State::New);
    EXPECT_TRUE(lock.held_elsewhere());

    // Killed, it leaves its file behind; the lock is still new, so it may try again.
    holder.kill();
    // kill() has reaped the child, so its lock is already gone although the file is still there:
    // the file alone does not count as held.
    EXPECT_FALSE(lock.held_elsewhere());
    sandbox::StderrCapture after;
    ASSERT_TRUE(lock.acquire().has_value());
    EXPECT_THAT(after.finish(), HasSubstr(" > Removing stale pid file at /var/lib/ventord/test.pid\n"));
    EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
    // A lock held by the object itself is not held elsewhere, while the second object below does
    // see it that way.
    EXPECT_FALSE(lock.held_elsewhere());

    // A second lock of the same process is refused as well.
    auto second = make();
    EXPECT_EQ(second.acquire().error(), LOCK_EXISTS);
    EXPECT_TRUE(second.held_elsewhere());
    EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
    ASSERT_TRUE(lock.release().has_value());
    EXPECT_FALSE(fs::exists(PID_FILE));
}

TEST_F(PidLockTest, StaleOrCorruptFileIsReplaced) {
    // The content planted before acquire and the warning it must cause. A file is stale when it
    // holds one valid pid without a lock behind it, and corrupt when it cannot be read as a pid.
    struct Case {
        std::string content;
        const char* warning;
    };
    const LiveChild stranger;
    const std::string stranger_pid = std::to_string(stranger.pid());
    // Blanks around the number are tolerated, between digits they are not, so "12 34" is corrupt.
    // 99999999999 does not fit 32 bits, and the row of sevens is one byte longer than
    // PID_FILE_MAX.
    const std::vector<Case> cases = {
        {std::to_string(dead_pid()), "Removing stale pid file at /var/lib/ventord/test.pid"},
        // Live processes that hold no lock: the pid was given to another program.
        {stranger_pid, "Removing stale pid file at /var/lib/ventord/test.pid"},
        {" " + stranger_pid + "\n", "Removing stale pid file at /var/lib/ventord/test.pid"},
        {OWN_PID, "Removing stale pid file at /var/lib/ventord/test.pid"},
        {std::string(PID_FILE_MAX + 1, '7'),
         "Removing corrupted/invalid pid file at /var/lib/ventord/test.pid"},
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
        // Planted after make(), which has created the directory and, as tested above, touches no
        // file.
        sandbox::write_file(PID_FILE, c.content);
        sandbox::StderrCapture capture;
        ASSERT_TRUE(lock.acquire().has_value());
        const std::string log = capture.finish();
        EXPECT_THAT(log, HasSubstr(" WARN "));
        EXPECT_THAT(log, HasSubstr("ventocore::lock_file"));
        EXPECT_THAT(log, HasSubstr(std::string(" > ") + c.warning + "\n"));
        EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
        // Takes the file away again, so each case starts without one.
        ASSERT_TRUE(lock.release().has_value());
    }
}

TEST_F(PidLockTest, StateErrorsChangeNothing) {
    // The states run one way, New, Acquired, Released. A call that does not fit the state returns
    // INVALID_STATE and leaves both state and file as they were.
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
    // A released lock cannot be taken again; a new object is needed.
    EXPECT_EQ(fresh.acquire().error(), INVALID_STATE);
    EXPECT_EQ(fresh.state(), PidLock::State::Released);
    EXPECT_FALSE(fs::exists(PID_FILE));
}

TEST_F(PidLockTest, NonRegularFilesNeitherHangNorEndTheProcess) {
    const std::string corrupt = " > Removing corrupted/invalid pid file at /var/lib/ventord/test.pid\n";
    // Each is removed where it can be, leaving what a symlink points at alone.
    for (const auto& place : std::vector<std::function<void()>>{
             [] { fs::create_symlink("/dev/zero", PID_FILE); },
             [] { ASSERT_EQ(::mkfifo(PID_FILE.c_str(), 0644), 0); },
             [] { fs::create_symlink("/nowhere", PID_FILE); },
         }) {
        auto lock = make();
        place();
        sandbox::StderrCapture capture;
        ASSERT_TRUE(lock.acquire().has_value());
        EXPECT_THAT(capture.finish(), HasSubstr(corrupt));
        EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
        EXPECT_TRUE(fs::is_character_file("/dev/zero"));
        ASSERT_TRUE(lock.release().has_value());
    }

    // A directory cannot be removed as a file: the lock is not taken and the directory stays.
    sandbox::mkdirs(PID_FILE);
    auto lock = make();
    EXPECT_EQ(lock.acquire().error(), LOCK_EXISTS);
    EXPECT_EQ(lock.state(), PidLock::State::New);
    // LOCK_EXISTS alone does not prove a running owner; held_elsewhere tells the two cases apart.
    EXPECT_FALSE(lock.held_elsewhere());
    EXPECT_TRUE(fs::is_directory(PID_FILE));
}

// Many processes start at once over a stale file: one gets the lock, and every reader meanwhile
// sees either no file or a complete one.
TEST_F(PidLockTest, SimultaneousAcquiresOverAStaleFileLetExactlyOneWin) {
    constexpr int ROUNDS = 40;
    constexpr int CONTENDERS = 6;
    sandbox::mkdirs(PID_DIR);
    std::set<std::string> seen;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        sandbox::write_file(PID_FILE, std::to_string(dead_pid()));
        // go and finish carry no data: children block reading them until the last write end is
        // closed. Each child therefore closes its inherited copies of those ends first, or the
        // pipes would not reach their end.
        int go[2];
        int results[2];
        int finish[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(results), 0);
        ASSERT_EQ(::pipe(finish), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < CONTENDERS; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(go[1]);
                ::close(finish[1]);
                char byte = 0;
                (void)::read(go[0], &byte, 1);
                // Keeps the children's warnings out of the test output.
                log::init("off");
                auto lock = PidLock::create("ventord", "test");
                const char won = lock && lock->acquire() ? 'y' : 'n';
                (void)::write(results[1], &won, 1);
                // Held until every contender has tried.
                (void)::read(finish[0], &byte, 1);
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(results[1]);
        ::close(finish[0]);
        ::close(go[1]);
        // Nonblocking, so that the loop below can look at the pid file while the results are still
        // coming in.
        ASSERT_EQ(::fcntl(results[0], F_SETFL, O_NONBLOCK), 0);
        int wins = 0;
        for (int i = 0; i < CONTENDERS; ++i) {
            char won = 0;
            // Ends when one byte arrives. Until then each failed read is followed by a look at the
            // file, which samples it in the middle of the race.
            while (::read(results[0], &won, 1) != 1) {
                const auto file = read_pid_file(AT_FDCWD, PID_FILE.c_str());
                if (file) {
                    // A file that is too long is recorded as text that is no number, so the check
                    // after the rounds fails on it.
                    seen.insert(file->content.value_or("(too long)"));
                }
            }
            wins += won == 'y' ? 1 : 0;
        }
        EXPECT_EQ(wins, 1);
        const auto file = read_pid_file(AT_FDCWD, PID_FILE.c_str());
        ASSERT_TRUE(file.has_value());
        // The winner is still blocked on finish and so still holds the lock; check this before
        // that pipe is closed.
        EXPECT_TRUE(file->held);
        const std::string winner = file->content.value_or("");
        EXPECT_TRUE(std::ranges::any_of(children, [&](pid_t c) { return std::to_string(c) == winner; }))
            << winner;
        ::close(finish[1]);
        ::close(results[0]);
        // Closing finish[1] has let the children go, and reaping them ensures the old lock is gone
        // before the next round.
        for (const pid_t child : children) {
            ::waitpid(child, nullptr, 0);
        }
    }
    for (const std::string& content : seen) {
        EXPECT_TRUE(parse_int<std::int32_t>(content).has_value()) << content;
    }
}

TEST_F(PidLockTest, ReleaseRemovesOnlyItsOwnFile) {
    auto lock = make();
    ASSERT_TRUE(lock.acquire().has_value());
    // Someone else has removed the file; release still succeeds, as there is nothing left to
    // remove.
    fs::remove(PID_FILE);
    ASSERT_TRUE(lock.release().has_value());
    EXPECT_EQ(lock.state(), PidLock::State::Released);

    // Replaced meanwhile by another file of the same content: that one is not ours.
    auto replaced = make();
    ASSERT_TRUE(replaced.acquire().has_value());
    fs::remove(PID_FILE);
    // The content equals our own, so release cannot go by the pid in the file but must recognize
    // the file it created.
    sandbox::write_file(PID_FILE, OWN_PID);
    ASSERT_TRUE(replaced.release().has_value());
    EXPECT_EQ(sandbox::read_file(PID_FILE), OWN_PID);
}

TEST_F(PidLockTest, ReleaseThatCannotRemoveStaysAcquired) {
    auto lock = make();
    ASSERT_TRUE(lock.acquire().has_value());
    // Mounts the directory onto itself so that it alone can be made read-only. Two calls are
    // needed because Linux ignores MS_RDONLY on the first bind mount.
    ASSERT_EQ(::mount(PID_DIR.c_str(), PID_DIR.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, PID_DIR.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(lock.release().error(), INVALID_STATE);
    EXPECT_EQ(lock.state(), PidLock::State::Acquired);
    // Still held, so nobody takes it meanwhile.
    EXPECT_TRUE(make().held_elsewhere());
    // Makes the directory writable again, so the same lock can be released on a second try.
    ASSERT_EQ(::umount(PID_DIR.c_str()), 0);
    ASSERT_TRUE(lock.release().has_value());
    EXPECT_FALSE(fs::exists(PID_FILE));
}

// Cases where the lock is not ours to take, seen by a process of another user.
TEST_F(PidLockTest, UnprivilegedAcquireFailures) {
    if (!sandbox::real_root()) {
        GTEST_SKIP() << "needs the real root to drop to another user";
    }
    // Runs in a child because the test process must keep its root rights. The result 0 means
    // refused with LOCK_EXISTS and still New; each other number names the step that went
    // differently.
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
            return acquired.error() == LOCK_EXISTS && lock->state() == PidLock::State::New ? 0 : 5;
        });
    };
    sandbox::mkdirs(PID_DIR);

    // The owner runs as root. The directory lets anyone remove the file, yet the running owner
    // keeps it.
    ::chmod(PID_DIR.c_str(), 0777);
    {
        // The inner scope kills the holder at its end. Its file stays behind, hence the removal
        // that follows.
        const Holder holder;
        EXPECT_EQ(acquire_as_nobody(), 0);
        EXPECT_EQ(sandbox::read_file(PID_FILE), holder.pid());
    }
    fs::remove(PID_FILE);

    // A stale file that cannot be removed.
    ::chmod(PID_DIR.c_str(), 0755);
    // Removing a file needs write permission on its directory, which 0755 gives to root alone, so
    // the corrupt file has to survive the attempt.
    sandbox::write_file(PID_FILE, "abc");
    EXPECT_EQ(acquire_as_nobody(), 0);
    EXPECT_EQ(sandbox::read_file(PID_FILE), "abc");

    // No file, but no right to create one.
    fs::remove(PID_FILE);
    // The same error again, although no file exists: failing to create it is also reported as
    // LOCK_EXISTS.
    EXPECT_EQ(acquire_as_nobody(), 0);
    EXPECT_FALSE(fs::exists(PID_FILE));
}

} // namespace
