// Starts one station of a process-level test: enters the named network namespace and an
// IPC namespace of its own (queue limits raised), fills that namespace's network status
// segment with nwstatus_sim, then becomes the station's program. Programs are board
// paths under QV_ROOT.
//   station_exec NETNS key=value... -- /usr/bin/corvexd -V
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipc_namespace.h"
#include "qv_process.h"
#include "qv_root.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: station_exec NETNS key=value... -- PROGRAM ARGS...\n");
        return 2;
    }
    const std::string netns = std::string("/run/netns/") + argv[1];
    const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "station_exec: cannot enter %s: %s\n", netns.c_str(),
                     std::strerror(errno));
        return 3;
    }
    ::close(fd);
    const std::string ipc = qv_enter_private_ipc();
    if (!ipc.empty()) {
        std::fprintf(stderr, "station_exec: %s\n", ipc.c_str());
        return 3;
    }
    std::vector<std::string> sim = {"/usr/bin/nwstatus_sim"};
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        sim.push_back(argv[i]);
    if (i + 1 >= argc) {
        std::fprintf(stderr, "station_exec: no program\n");
        return 2;
    }
    RunOptions options;
    options.timeout_ms = 10000;
    if (!qv_run(sim, options).ok()) {
        std::fprintf(stderr, "station_exec: nwstatus_sim failed\n");
        return 3;
    }
    const std::string program = qv_path(argv[i + 1]);
    ::execv(program.c_str(), argv + i + 1);
    std::fprintf(stderr, "station_exec: cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return 3;
}
