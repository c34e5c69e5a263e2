// serial_open and serial_close on a port whose board path links to a pseudo-terminal: the
// lock file decides who gets the port, between this process and the real simunlock too.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "background_process.h"
#include "dead_pid.h"
#include "modem_peer.h"
#include "pty_peer.h"
#include "qv_process.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "serial_at.h"
#include "wait_until.h"

namespace {

const char kPort[] = "/dev/ttyACM0";
const char kLock[] = "/var/lock/LOCK..ttyACM0";
const char kTool[] = "/usr/bin/simunlock";
const char kQuery[] = "AT+CPIN?\r\n";
// The query's echo with an extra CR, the status line, an empty line and OK, each ended by CR LF.
const char kReady[] = "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n";

// A process that lives until it is killed.
class LiveProcess {
public:
    // The child stays in the loop, since pause() returns after a handled signal. Leaving it would
    // run a second copy of the tests.
    LiveProcess() {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;)
                ::pause();
        }
    }
    // The check matters after a failed fork: kill(-1) would signal every process it may. The wait
    // reaps the child, which would otherwise stay a zombie and still answer kill(pid, 0).
    ~LiveProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid a second time.
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class SerialPortTest : public SandboxTest {
protected:
    std::string lockMode() const {
        struct stat st;
        if (::stat(root.real(kLock).c_str(), &st) != 0)
            return "-";
        // The mask leaves at most four octal digits, so eight bytes hold them and the terminator.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        return mode;
    }

    // The bytes still waiting at the port's own side (an untouched port keeps them).
    std::string unreadInput() const {
        // Opens the port apart from serial_open, so no lock is involved. Reading also empties the
        // queue, which lets the next case start with its own bytes. O_NONBLOCK ends the loop once
        // nothing is left.
        const int fd = ::open(pty.slaveName().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return "<cannot open>";
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }

    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    PtyPeer pty{kPort};
};

TEST_F(SerialPortTest, TheLockFileDecidesWhoGetsThePort) {
    const LiveProcess live;
    ASSERT_GT(live.pid(), 0);
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* name;
        bool present;
        std::string content;
        bool opens;
    };
    // 0 and -1 are the values for which kill() asks after a group or all processes and would
    // succeed, so the sign has to be judged before the process is looked up.
    const Case cases[] = {
        {"NoLock", false, "", true},
        {"DeadPid", true, std::to_string(deadPid()), true},
        {"Zero", true, "0", true},
        {"MinusOne", true, "-1", true},
        // kill() of a negative pid asks after a whole process group, the own one here.
        {"OwnProcessGroup", true, "-" + std::to_string(::getpgrp()), true},
        {"OwnPid", true, self, false},
        {"LiveProcess", true, std::to_string(live.pid()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(root.real(kLock).c_str());
        if (c.present)
            root.writeFile(kLock, c.content);
        // Queued before the open, this text shows whether the port was touched: gone after a
        // successful open, still there after a refused one.
        ASSERT_TRUE(pty.write("\r\nRING\r\n"));
        const int fd = serial_open(kPort);
        if (c.opens) {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(root.readFile(kLock), self);
            EXPECT_EQ(lockMode(), "0444");
            EXPECT_EQ(unreadInput(), "");  // flushed when the port was set up
            serial_close(kPort, fd);
            EXPECT_FALSE(root.exists(kLock));
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(root.readFile(kLock), c.content);
            EXPECT_EQ(unreadInput(), "\r\nRING\r\n");
        }
    }
}

// While this process holds the lock simunlock must end with status 3 and send nothing; once the
// port is closed the same call succeeds.
TEST_F(SerialPortTest, APortThisProcessHoldsIsRefusedToSimunlock) {
    root.linkProgram(kTool, testProgram("simunlock"));
    ModemPeer modem(pty, answerLines([](const std::string& line) {
                        return line == "AT+CPIN?" ? std::string(kReady) : std::string();
                    }));
    const auto simunlock = [] {
        RunOptions options;
        options.timeout_ms = 60000;
        return qv_run({kTool, "--device", kPort, "--pin", "1234"}, options);
    };

    const int fd = serial_open(kPort);
    ASSERT_GE(fd, 0);
    const RunResult refused = simunlock();
    EXPECT_TRUE(refused.started);
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(root.readFile(kLock), std::to_string(::getpid()));
    EXPECT_EQ(modem.received(), "");

    serial_close(kPort, fd);
    EXPECT_TRUE(simunlock().ok());
    // The record runs from the modem's start, so a single query here also shows that the refused
    // run wrote none.
    EXPECT_EQ(modem.received(), kQuery);
    EXPECT_FALSE(root.exists(kLock));
}

TEST_F(SerialPortTest, APortSimunlockHoldsIsRefusedHere) {
    // Unscaled, so that simunlock keeps waiting for its answer while the port is tried.
    ScopedEnv unscaled("QV_TIME_SCALE", nullptr);
    root.linkProgram(kTool, testProgram("simunlock"));
    // The modem keeps its answer back; the test sends it.
    ModemPeer modem(pty, answerLines([](const std::string&) { return std::string(); }));
    BackgroundProcess tool({kTool, "--device", kPort}, root.path() + "/simunlock.out");
    ASSERT_TRUE(tool.started());
    // Once the query has arrived, simunlock has opened the port and waits for the answer, so the
    // attempt below falls inside its hold.
    ASSERT_TRUE(waitUntil([&] { return modem.received() == kQuery; }, 10000));

    EXPECT_EQ(root.readFile(kLock), std::to_string(tool.pid()));
    EXPECT_EQ(serial_open(kPort), -1);
    // The refused open must not have replaced or removed the other process's lock.
    EXPECT_EQ(root.readFile(kLock), std::to_string(tool.pid()));

    // Sent from the test past the modem's handler, this lets simunlock finish and give the lock
    // back.
    ASSERT_TRUE(pty.write(kReady));
    EXPECT_EQ(tool.wait(10000), 0);
    EXPECT_FALSE(root.exists(kLock));
    const int fd = serial_open(kPort);
    EXPECT_GE(fd, 0);
    serial_close(kPort, fd);
}

}  // namespace
