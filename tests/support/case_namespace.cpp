#include "case_namespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string failed(const char* what) {
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// Ends the calling process as another one ended: with its exit status, or by its signal (so
// that CTest reports a crash as a crash). No core file: this process is not the one at fault.
[[noreturn]] void endAs(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

[[noreturn]] void initFails(const char* what) {
    std::fprintf(stderr, "test main: %s\n", failed(what).c_str());
    ::_exit(1);
}

// The namespace's init: reaps every process handed to it until the cases' process ends,
// reports how that one ended, and ends (the kernel then kills whatever is left).
[[noreturn]] void reapUntilEnd(pid_t cases, int report) {
    int status = 0;
    for (;;) {
        int raw = 0;
        const pid_t pid = ::waitpid(-1, &raw, 0);
        if (pid == cases) {
            status = raw;
            break;
        }
        if (pid < 0 && errno != EINTR) {
            status = 1 << 8;  // exit status 1
            break;
        }
    }
    while (::write(report, &status, sizeof status) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

}  // namespace

std::string qv_run_cases_in_own_pid_namespace(void (*on_end)()) {
    // alive: the started process holds its write end while it lives; its end is the read
    // end's hang-up. report: how the cases' process ended, from init to the started process.
    int alive[2], report[2];
    if (::pipe2(alive, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)
        return failed("cannot make the pipes to the cases' PID namespace");
    if (::unshare(CLONE_NEWPID) != 0)
        return failed("cannot enter a new PID namespace; run as root");
    const pid_t init = ::fork();
    if (init < 0)
        return failed("cannot start the PID namespace's init");

    if (init > 0) {
        ::close(alive[0]);
        ::close(report[1]);
        int raw = 0;
        while (::waitpid(init, &raw, 0) < 0 && errno == EINTR) {
        }
        int status = 0;
        const bool reported = ::read(report[0], &status, sizeof status) == sizeof status;
        if (on_end)
            on_end();
        endAs(reported ? status : raw);
    }

    // The namespace's init. It dies when the started process does, whatever kills it; if
    // that has happened already, the pipe has hung up.
    ::close(alive[1]);
    ::close(report[0]);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        initFails("cannot tie the PID namespace to the test process");
    pollfd parent{alive[0], POLLIN, 0};
    if (::poll(&parent, 1, 0) != 0)
        ::_exit(1);
    // /proc as the namespace sees it, in a mount namespace of its processes alone.
    if (::unshare(CLONE_NEWNS) != 0)
        initFails("cannot enter a new mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        initFails("cannot make the mounts private");
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        initFails("cannot mount the PID namespace's /proc");
    // The network namespaces the cases name ("ip netns add") are theirs alone, and go with
    // them, file and mount.
    if ((::mkdir("/run/netns", 0755) != 0 && errno != EEXIST) ||
        ::mount("tmpfs", "/run/netns", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)
        initFails("cannot give the cases a /run/netns of their own");
    const pid_t cases = ::fork();
    if (cases < 0)
        initFails("cannot start the cases' process");
    if (cases > 0)
        reapUntilEnd(cases, report[1]);
    ::close(alive[0]);
    ::close(report[1]);
    return "";
}
