// Serial port lock files on real files in a sandbox root: who owns a lock, which locks
// are stale, and a rival process acting between the steps of taking one.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "dead_pid.h"
#include "sandbox.h"
#include "serial_lock.h"

namespace {

// Ties the cases to one lock file inside the sandbox root. The roles look reversed: the lock is
// taken for a pid with no process behind it, while the running test process is the rival.
class SerialLockTest : public SandboxTest {
protected:
    std::string lockFile() const { return root.real("/var/lock/LOCK..ttyUSB2"); }
    // Gives the permission bits as decimal text, so 0444 comes out as "292". Expected values have
    // to go through std::to_string as well; the text "0444" would not match.
    std::string mode() const {
        struct stat st;
        if (::stat(lockFile().c_str(), &st) != 0)
            return "-";
        return std::to_string(st.st_mode & 07777);
    }
    // A lock written by another process: a new file (a new inode) holding text.
    void rivalWrites(const std::string& text) const {
        ::unlink(lockFile().c_str());
        root.writeFile("/var/lock/LOCK..ttyUSB2", text);
    }

    // The taker: a pid that is not the test process, so the test's own pid is a live rival.
    const pid_t self = deadPid();
    const std::string live = std::to_string(::getpid());
};

// The text after the last slash goes into the name and a link is not resolved: the by-id path
// yields modem-if02. A name without a slash is used whole.
TEST(SerialLockPathTest, NamedFromTheLastComponentAsGiven) {
    EXPECT_EQ(serial_lock_path("/dev/ttyACM0"), "/var/lock/LOCK..ttyACM0");
    EXPECT_EQ(serial_lock_path("/dev/serial/by-id/modem-if02"), "/var/lock/LOCK..modem-if02");
    EXPECT_EQ(serial_lock_path("ttyUSB3"), "/var/lock/LOCK..ttyUSB3");
}

TEST_F(SerialLockTest, LiveOwnersRefuseStaleLocksAreReplaced) {
    struct Case {
        const char* name;
        bool present;
        std::string content;
        bool taken;
    };
    // TooLarge has twenty digits, more than 64 bits can hold. Self is refused although no process
    // has that pid, so the taker's own pid counts as held before liveness matters. The DeadPid row
    // therefore needs a pid other than self.
    const Case cases[] = {
        {"NoLock", false, "", true},
        {"Empty", true, "", true},
        {"Zero", true, "0", true},
        {"DeadPid", true, std::to_string(deadPid()), true},
        {"Negative", true, "-1", true},
        {"TooLarge", true, "99999999999999999999", true},
        {"NoNumber", true, "LOCK", true},
        {"LivePid", true, live, false},
        {"LivePidWithLineEnd", true, live + "\n", false},
        {"LivePidWithPadding", true, "     " + live, false},
        {"Self", true, std::to_string(self), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(lockFile().c_str());
        if (c.present)
            root.writeFile("/var/lock/LOCK..ttyUSB2", c.content);
        EXPECT_EQ(serial_lock_take(lockFile(), self), c.taken ? 0 : -1);
        if (c.taken) {
            EXPECT_EQ(root.readFile("/var/lock/LOCK..ttyUSB2"), std::to_string(self));
            EXPECT_EQ(mode(), std::to_string(0444));
            EXPECT_EQ(serial_lock_owner(lockFile()), self);
        } else {
            // A refusal must leave the owner's file as it was, line end and padding included.
            EXPECT_EQ(root.readFile("/var/lock/LOCK..ttyUSB2"), c.content);
        }
        // No file moved aside is left behind.
        EXPECT_FALSE(root.exists("/var/lock/LOCK..ttyUSB2.stale." + std::to_string(self)));
    }
}

// The link's target holds "keep", which names no process, so the lock counts as stale. Opening the
// path for writing would follow the link and overwrite the target; the link itself has to go.
TEST_F(SerialLockTest, ALinkAtTheLockPathIsReplacedNotWrittenThrough) {
    root.writeFile("/etc/victim", "keep");
    ASSERT_EQ(::symlink(root.real("/etc/victim").c_str(), lockFile().c_str()), 0);
    EXPECT_EQ(serial_lock_take(lockFile(), self), 0);
    EXPECT_EQ(root.readFile("/etc/victim"), "keep");
    EXPECT_EQ(root.readFile("/var/lock/LOCK..ttyUSB2"), std::to_string(self));
}

TEST_F(SerialLockTest, ARivalTakingTheLockMidwayWins) {
    struct Case {
        const char* name;
        SerialLockStage stage;
    };
    // Both find the same stale lock; the rival replaces it at the given point.
    const Case cases[] = {
        {"AfterTheStaleLockWasJudged", SerialLockStage::StaleFound},
        {"BeforeTheOwnLockIsCreated", SerialLockStage::BeforeCreate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rivalWrites("0");
        bool acted = false;
        const auto rival = [&](SerialLockStage stage) {
            // Acts once, at the chosen stage. Without the flag a stage reached again would put
            // down another new file and blur which lock the taker met.
            if (stage != c.stage || acted)
                return;
            acted = true;
            rivalWrites(live);
        };
        EXPECT_EQ(serial_lock_take(lockFile(), self, rival), -1);
        EXPECT_TRUE(acted);
        EXPECT_EQ(root.readFile("/var/lock/LOCK..ttyUSB2"), live);
        EXPECT_FALSE(root.exists("/var/lock/LOCK..ttyUSB2.stale." + std::to_string(self)));
    }
}

// Release compares the content with the given pid: even a stale "0" stays and gives -1, since
// clearing stale locks belongs to taking one.
TEST_F(SerialLockTest, ReleaseRemovesOnlyTheOwnLock) {
    struct Case {
        const char* name;
        bool present;
        std::string content;
        bool removed;
    };
    const Case cases[] = {
        {"Own", true, std::to_string(self), true},
        {"Another", true, live, false},
        {"Stale", true, "0", false},
        {"None", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(lockFile().c_str());
        if (c.present)
            root.writeFile("/var/lock/LOCK..ttyUSB2", c.content);
        EXPECT_EQ(serial_lock_release(lockFile(), self), c.removed ? 0 : -1);
        // A file that was never there must not appear either, so both conditions are needed.
        EXPECT_EQ(root.exists("/var/lock/LOCK..ttyUSB2"), c.present && !c.removed);
    }
}

}  // namespace
