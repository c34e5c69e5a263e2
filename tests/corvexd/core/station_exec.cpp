// Starts one station of a process-level test: enters the named network namespace and an
// IPC namespace of its own (queue limits raised), fills that namespace's network status
// segment with nwstatus_sim when settings are given, starts the simulated control board
// (boardlinkd --beBBox, its pid in /var/run/boardlinkd-sim.pid) when the root holds one and
// beside it the vehicle player (evplayer, pid in /var/run/evplayer.pid) when the root holds
// that: its commands are lines written to the FIFO /tmp/evplayer.in, its answers go to
// /tmp/evplayer.log, and its vehicle starts unplugged with a rating of 32 A. Then it runs each
// daemon given after a "+" (a program that forks away, its output going where this program's
// goes) and, once the network status segment reads as ready, becomes the station's program.
// Programs are board paths under QV_ROOT.
//   station_exec NETNS key=value... -- /usr/bin/corvexd -V
//   station_exec NETNS + /usr/bin/netwarden -V -- /usr/bin/corvexd -V
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cb_inst.h"
#include "ipc_namespace.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "shm_netwarden_data.h"

extern char** environ;

namespace {

// Runs args in the background, its output appended to log and, when input is given, its
// standard input open read-write on that path; writes its pid to pidFile.
bool spawnLogged(const std::string& program, std::vector<std::string> args, const std::string& log,
                 const std::string& input, const std::string& pidFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "station_exec: cannot run %s: %s\n", program.c_str(),
                     std::strerror(rc));
        return false;
    }
    std::ofstream(pidFile) << pid << "\n";
    return true;
}

// boardlinkd --beBBox in the background; true once its board answers as the simulator.
bool startBoard() {
    const std::string program = qv_path("/usr/sbin/boardlinkd");
    if (!spawnLogged(program, {"boardlinkd", "--beBBox"}, qv_path("/tmp/boardlinkd.log"), "",
                     qv_path("/var/run/boardlinkd-sim.pid")))
        return false;
    for (int i = 0; i < 200; ++i) {
        if (qv_shm_attach(QV_SHM_CB_RCV) == 0 &&
            qv_field_text(cb_inst_snapshot(qv_shm_mapping[QV_SHM_CB_RCV].address).model) == "Simu")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "station_exec: the simulated board did not come up\n");
    return false;
}

// evplayer reading the FIFO, which it holds open for writing too, so that the test's
// writers coming and going never end its input.
bool startPlayer() {
    const std::string program = qv_path("/usr/bin/evplayer");
    const std::string fifo = qv_path("/tmp/evplayer.in");
    const std::string log = qv_path("/tmp/evplayer.log");
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "station_exec: cannot make %s: %s\n", fifo.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!spawnLogged(program, {"evplayer"}, log, fifo, qv_path("/var/run/evplayer.pid")))
        return false;
    // The rating before the station starts: it reads the capacity when the board turns active.
    const int in = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const char command[] = "rating 32\n";
    const bool sent = in >= 0 && ::write(in, command, sizeof command - 1) ==
                                     static_cast<ssize_t>(sizeof command - 1);
    if (in >= 0)
        ::close(in);
    if (!sent) {
        std::fprintf(stderr, "station_exec: cannot write to %s\n", fifo.c_str());
        return false;
    }
    const auto rated = [&] {
        std::ifstream file(log);
        std::string line;
        while (std::getline(file, line))
            if (line.rfind("ok rating", 0) == 0)
                return true;
        return false;
    };
    for (int i = 0; i < 200; ++i) {
        if (rated())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "station_exec: the vehicle player did not take its rating\n");
    return false;
}

// Runs a daemon's starter to its end.
bool startDaemon(const std::vector<std::string>& argv) {
    RunOptions options;
    options.timeout_ms = 20000;
    if (!qv_run(argv, options).ok()) {
        std::fprintf(stderr, "station_exec: %s did not start\n", argv.front().c_str());
        return false;
    }
    return true;
}

// Whether the network status segment exists and its owner has filled it.
bool networkStatusReady() {
    if (qv_shm_mapping[QV_SHM_NETWARDEN].shmid == -1 && qv_shm_attach(QV_SHM_NETWARDEN) != 0)
        return false;
    const auto* status =
        static_cast<const volatile shm_netwarden_data*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
    return status->ready == 1;
}

}  // namespace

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
    std::vector<std::vector<std::string>> daemons;
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "+") == 0)
            daemons.emplace_back();
        else if (!daemons.empty())
            daemons.back().push_back(argv[i]);
        else
            sim.push_back(argv[i]);
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "station_exec: no program\n");
        return 2;
    }
    for (const auto& daemon : daemons) {
        if (daemon.empty()) {
            std::fprintf(stderr, "station_exec: no daemon after +\n");
            return 2;
        }
    }
    RunOptions options;
    options.timeout_ms = 10000;
    if (sim.size() > 1 && !qv_run(sim, options).ok()) {
        std::fprintf(stderr, "station_exec: nwstatus_sim failed\n");
        return 3;
    }
    if (::access(qv_path("/usr/sbin/boardlinkd").c_str(), X_OK) == 0 && !startBoard())
        return 3;
    if (::access(qv_path("/usr/bin/evplayer").c_str(), X_OK) == 0 && !startPlayer())
        return 3;
    for (const auto& daemon : daemons)
        if (!startDaemon(daemon))
            return 3;
    // The station's program reads its network settings once, when it starts.
    if (!daemons.empty()) {
        for (int tries = 0; tries < 400 && !networkStatusReady(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!networkStatusReady()) {
            std::fprintf(stderr, "station_exec: the network status did not become ready\n");
            return 3;
        }
    }
    const std::string program = qv_path(argv[i + 1]);
    ::execv(program.c_str(), argv + i + 1);
    std::fprintf(stderr, "station_exec: cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return 3;
}
