// netwarden's entry: options, the sandbox guard, daemonising, signals, then the manager.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "netwarden.h"
#include "nw_log.h"
#include "qv_root.h"

namespace {

void onQuitSignal(int) {
    netwarden_request_quit();
}

// The target of a namespace link of the REAL /proc (not the root's: the kernel's view of
// the processes is what counts); "" when it cannot be read.
std::string namespaceLink(const std::string& path) {
    char target[128];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "";
    target[n] = '\0';
    return target;
}

// The network namespace of the host: that of pid 1, or, when its link cannot be read,
// that of pid 2 if it is the kernel's thread starter (kernel threads live in the initial
// namespace). "" when neither can be read.
std::string hostNetworkNamespace() {
    std::string host = namespaceLink("/proc/1/ns/net");
    if (!host.empty())
        return host;
    std::ifstream comm("/proc/2/comm");
    std::string name;
    if (std::getline(comm, name) && name == "kthreadd")
        host = namespaceLink("/proc/2/ns/net");
    return host;
}

// In a sandbox netwarden must not touch the host's interfaces and routes: it runs only
// in a network namespace of its own.
bool sandboxGuardPasses() {
    if (!qv_sandboxed())
        return true;
    const std::string own = namespaceLink("/proc/self/ns/net");
    const std::string host = hostNetworkNamespace();
    if (own.empty() || host.empty()) {
        std::fprintf(stderr,
                     "netwarden: QV_ROOT is set but the host's network namespace cannot be "
                     "told apart from ours; refusing to start\n");
        return false;
    }
    if (own == host) {
        std::fprintf(stderr,
                     "netwarden: QV_ROOT is set and this is the host's network namespace; "
                     "refusing to start (run it in a network namespace of its own)\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int noclose = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--verbose") == 0) {
            std::fprintf(stderr, "Run netwarden with verbose mode.\n");
            noclose = 1;
        }
    }

    if (!sandboxGuardPasses())
        return 1;

    if (::daemon(0, noclose) != 0) {
        std::fprintf(stderr, "can't daemonize: %s\n", std::strerror(errno));
        return 1;
    }
    ::setenv("RES_OPTIONS", "timeout:3 attempts:1", 1);

    struct sigaction quit = {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = 0;
    ::sigaction(SIGTERM, &quit, nullptr);
    ::sigaction(SIGINT, &quit, nullptr);
    ::signal(SIGHUP, SIG_IGN);
    // Every thread started from here on keeps the quit signals blocked: the manager's wait
    // takes them, and no device thread's call is cut short by one.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    auto manager = std::make_unique<CNetwarden>();
    const bool devicesEnded = manager->run();
    if (!manager->stopCommandWorker() || !devicesEnded) {
        // A thread that does not end holds the manager: the exit ends it, nothing is freed.
        nw_log(NWLOG_SIGNAL, NWLOG_INFO, "netwarden ends");
        std::_Exit(0);
    }
    // Every thread of the manager has ended here, before the static objects go.
    manager.reset();
    nw_log(NWLOG_SIGNAL, NWLOG_INFO, "netwarden ends");
    return 0;
}
