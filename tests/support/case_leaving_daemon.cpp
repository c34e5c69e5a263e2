// A test program, with the test main of every test, whose one case starts two programs that
// outlive their starter and then ends as QV_CASE_END says: "return" (passes), "fail",
// "abort" (crashes) or "hang" (until it is killed). The programs: a daemon (daemon(3),
// ignoring SIGTERM and SIGHUP) and a shell loop that only SIGKILL ends, started by a child
// that exits at once, as pppd detaches. Both keep the descriptor QV_CASE_HOLD_FD open while
// they live, and each writes one byte to QV_CASE_READY_FD once it runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

int fdFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : -1;
}

// The case's own pipe: each program tells it too that it runs, so that the case ends only
// after both have told the test.
int g_started[2] = {-1, -1};

void ready() {
    const int fd = fdFromEnvironment("QV_CASE_READY_FD");
    if (::write(fd, "r", 1) != 1 || ::write(g_started[1], "r", 1) != 1)
        ::_exit(3);
    ::close(g_started[1]);
}

bool bothRun() {
    ::close(g_started[1]);
    char bytes[2];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(g_started[0], bytes + got, sizeof bytes - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Reaps a child that exits as soon as it has started what outlives it.
bool reaped(pid_t child) {
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

pid_t startDaemon() {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::daemon(0, 0) != 0)
            ::_exit(1);
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ready();
        for (;;)
            ::pause();
    }
    return child;
}

pid_t startStubbornLoop() {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        ready();
        ::execl("/bin/sh", "sh", "-c", "trap '' TERM HUP INT; while :; do sleep 1; done",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

}  // namespace

TEST(CaseLeavingADaemon, StartsItAndEnds) {
    ASSERT_GE(fdFromEnvironment("QV_CASE_HOLD_FD"), 0);
    ASSERT_EQ(::pipe2(g_started, O_CLOEXEC), 0);
    ASSERT_TRUE(reaped(startDaemon()));
    ASSERT_TRUE(reaped(startStubbornLoop()));
    ASSERT_TRUE(bothRun());
    const std::string end = std::getenv("QV_CASE_END") ? std::getenv("QV_CASE_END") : "";
    if (end == "fail")
        ADD_FAILURE() << "the case fails";
    if (end == "abort")
        std::abort();
    if (end == "hang")
        for (;;)
            ::pause();
}
