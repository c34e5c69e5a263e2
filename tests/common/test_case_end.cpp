// Whatever ends a test process (its cases passing or failing, a crash, or a SIGKILL as CTest
// sends past the time-out), nothing its cases started outlives it: not a daemon that forked
// away, nor a program that ignores SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "sandbox.h"
#include "scoped_env.h"

namespace {

// Far above what starting the program and its grandchildren takes on a loaded machine.
constexpr int kEventMs = 60000;

struct CaseEnd {
    const char* name;
    const char* end;  // QV_CASE_END
    bool killed;      // the test process is killed with SIGKILL once its case has started all
    int status;       // how the test process ends, as BackgroundProcess reports it
};

const CaseEnd kEnds[] = {
    {"Passes", "return", false, 0},
    {"Fails", "fail", false, 1},
    {"Crashes", "abort", false, 128 + SIGABRT},
    {"IsKilled", "hang", true, 128 + SIGKILL},
};

void PrintTo(const CaseEnd& c, std::ostream* os) {
    *os << c.name;
}

// A pipe whose write end the programs under test inherit; this process keeps only the read
// end.
struct InheritedPipe {
    InheritedPipe() { ok = ::pipe2(fds, O_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, 0) == 0; }
    ~InheritedPipe() {
        closeWriteEnd();
        ::close(fds[0]);
    }
    void closeWriteEnd() {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    // Waits for the next byte (true) or the end of the pipe, every writer gone (false).
    bool readByte(int timeout_ms, bool* ended) const {
        pollfd p{fds[0], POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, timeout_ms) != 1)
            return false;
        const ssize_t n = ::read(fds[0], &byte, 1);
        *ended = n == 0;
        return n == 1;
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

class CaseEndTest : public SandboxTest, public ::testing::WithParamInterface<CaseEnd> {};

TEST_P(CaseEndTest, NothingItStartedOutlivesIt) {
    const CaseEnd& c = GetParam();
    InheritedPipe hold, ready;
    ASSERT_TRUE(hold.ok && ready.ok);
    std::unique_ptr<BackgroundProcess> program;
    {
        ScopedEnv end("QV_CASE_END", c.end);
        ScopedEnv holdFd("QV_CASE_HOLD_FD", std::to_string(hold.fds[1]).c_str());
        ScopedEnv readyFd("QV_CASE_READY_FD", std::to_string(ready.fds[1]).c_str());
        program = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{testProgram("case_leaving_daemon")},
            root.real("/tmp/case.txt"), BackgroundProcess::Program::Host);
    }
    hold.closeWriteEnd();
    ready.closeWriteEnd();
    ASSERT_TRUE(program->started());
    const auto output = [&] { return root.readFile("/tmp/case.txt"); };

    // The daemon and the loop run.
    bool ended = false;
    for (int started = 0; started < 2; ++started) {
        ASSERT_TRUE(ready.readByte(kEventMs, &ended)) << output();
    }
    if (c.killed) {
        ASSERT_EQ(::kill(program->pid(), SIGKILL), 0);
    }
    EXPECT_EQ(program->wait(kEventMs), c.status) << output();

    // Every process that held the pipe has ended: the read end sees its end.
    EXPECT_FALSE(hold.readByte(kEventMs, &ended));
    EXPECT_TRUE(ended) << "a process the case started still runs\n" << output();
}

INSTANTIATE_TEST_SUITE_P(Ends, CaseEndTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
