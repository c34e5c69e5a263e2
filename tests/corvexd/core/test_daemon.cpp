// corvexd as a process: options, the pid file and its lock, daemonising.
#include <sys/shm.h>
#include <sys/stat.h>
#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "background_process.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

class DaemonTest : public SandboxTest {
protected:
    void SetUp() override { root.linkProgram("/usr/bin/corvexd", testProgram("corvexd")); }
    void TearDown() override {
        for (pid_t pid : started) {
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(waitUntil([pid] { return !processAlive(pid); }, 5000));
        }
    }

    // With capture, the output of the process itself; a daemon started with "-V" keeps
    // the streams, so it is started without capture.
    RunResult run(std::vector<std::string> args, bool capture = true) {
        args.insert(args.begin(), "/usr/bin/corvexd");
        RunOptions options;
        options.capture_output = capture;
        options.merge_stderr = true;
        options.timeout_ms = 20000;
        return qv_run(args, options);
    }

    pid_t pidFromFile() {
        const std::string text = root.readFile("/var/run/corvexd.pid");
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }

    // Starts the daemon and waits until its pid file names the daemonised process.
    pid_t startDaemon(std::vector<std::string> args) {
        const RunResult r = run(args, false);
        EXPECT_TRUE(r.ok());
        pid_t pid = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                pid = pidFromFile();
                return pid > 0 && processAlive(pid);
            },
            5000));
        if (pid > 0)
            started.push_back(pid);
        return pid;
    }

    std::vector<pid_t> started;
};

TEST_F(DaemonTest, VersionOptionPrintsAndCreatesNothing) {
    const RunResult r = run({"-v"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "/usr/bin/corvexd version: V7.0\n");
    EXPECT_FALSE(root.exists("/var/run/corvexd.pid"));
    EXPECT_EQ(::shmget(qv_shm_key(QV_SHM_NETWARDEN), 0, 0), -1);
}

TEST_F(DaemonTest, DaemonHoldsThePidFileAgainstASecondStart) {
    root.writeFile("/var/run/corvexd.pid", "1234567890123\nold line\n");
    const pid_t pid = startDaemon({"-V"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(root.readFile("/var/run/corvexd.pid"), std::to_string(pid) + "\n");
    struct stat st;
    ASSERT_EQ(::stat(root.real("/var/run/corvexd.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const RunResult second = run({});
    EXPECT_EQ(second.exit_code, 10);
    EXPECT_EQ(second.output, "can't lock " + root.real("/var/run/corvexd.pid") +
                                 ", running daemon's pid may be " + std::to_string(pid) + "\n");
    EXPECT_TRUE(processAlive(pid));
    EXPECT_EQ(pidFromFile(), pid) << "the refused start must leave the file alone";

    // Once the daemon is gone, a new one starts.
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitUntil([pid] { return !processAlive(pid); }, 5000));
    const pid_t next = startDaemon({});
    ASSERT_GT(next, 0);
    EXPECT_NE(next, pid);
}

}  // namespace
