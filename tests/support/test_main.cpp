// Test main: every test process runs in an IPC namespace of its own, entered before
// any thread exists, and its cases in a PID namespace of their own, so that nothing they
// start outlives the process.
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "case_namespace.h"
#include "ipc_namespace.h"

// Qt and GLib as Debian ships them are not built with ThreadSanitizer, so it does not
// see their own locking (event queues, wake-up descriptors): reports from inside them
// are noise. Races in our code still show wherever both sides are ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so\n"
           "race:libQt5Network.so\n"
           "race:libQt5WebSockets.so\n"
           "race:libglib-2.0.so\n";
}

namespace {

std::string g_processRoot;

void removeProcessRoot() {
    if (g_processRoot.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_processRoot, ec);
}

// A test that forgets its sandbox must still never reach the host's paths: every test
// process runs under a root of its own unless the environment names one.
void enterProcessRoot() {
    const char* given = std::getenv("QV_ROOT");
    if (given && *given)
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "test main: cannot create a root folder for the test process\n");
        std::exit(1);
    }
    g_processRoot = pattern;
    ::setenv("QV_ROOT", g_processRoot.c_str(), 1);
}

// Queue memory is counted per user across the machine: the whole of the hard limit, which
// only CAP_SYS_RESOURCE could raise, is the test process's own (see
// qv_take_own_queue_budget).
void liftQueueMemoryLimit() {
    rlimit limit{0x7fffffff, 0x7fffffff};
    if (::setrlimit(RLIMIT_MSGQUEUE, &limit) != 0 && ::getrlimit(RLIMIT_MSGQUEUE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_MSGQUEUE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    liftQueueMemoryLimit();
    std::string error = qv_enter_private_ipc();
    if (error.empty())
        error = qv_take_own_queue_budget();
    if (!error.empty()) {
        std::fprintf(stderr, "test main: %s\n", error.c_str());
        return 1;
    }
    enterProcessRoot();
    // The root goes once everything that could write into it has ended.
    error = qv_run_cases_in_own_pid_namespace(removeProcessRoot);
    if (!error.empty()) {
        std::fprintf(stderr, "test main: %s\n", error.c_str());
        removeProcessRoot();
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
