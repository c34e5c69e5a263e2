/*
 * Starts the station's programs out of a sandbox root and waits until they are usable, reporting
 * failures to the running test. prepareStationRoot comes first, since it places the programs that
 * the others name by board path. The board is handed back as an owned process, a daemon only as a
 * pid that the caller passes to stopDaemon.
 */
#include "station_processes.h"

#include <signal.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "wait_until.h"

void prepareStationRoot(const SandboxRoot& root) {
    root.linkProgram("/usr/sbin/boardlinkd", testProgram("boardlinkd"));
    root.linkProgram("/usr/bin/corvexd", testProgram("corvexd"));
    root.linkProgram("/usr/bin/segview", testProgram("segview"));
    root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncard_reader = simulated\n");
}

std::unique_ptr<BackgroundProcess> startSimulatedBoard(const SandboxRoot& root) {
    auto board = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/sbin/boardlinkd", "--beBBox"},
        root.real("/tmp/boardlinkd.log"));
    if (!board->started()) {
        ADD_FAILURE() << "boardlinkd did not start";
        return nullptr;
    }
    // Attach only: whoever comes next must find the segments as the board link made them.
    const bool up = waitUntil(
        [] {
            // Rows attached in an earlier round are skipped, so each retry goes on from the
            // segment that was still missing.
            for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
                if (qv_shm_mapping[row].shmid == -1 && qv_shm_attach(row) != 0)
                    return false;
            // A segment can exist before it is filled, so the wait goes on until the model reads
            // "Simu".
            const auto record = cb_inst_snapshot(qv_shm_mapping[QV_SHM_CB_RCV].address);
            return qv_field_text(record.model) == "Simu";
        },
        10000);
    if (!up) {
        ADD_FAILURE() << "the simulated board did not come up\n"
                      << root.readFile("/tmp/boardlinkd.log");
        return nullptr;
    }
    return board;
}

pid_t startDaemon(const SandboxRoot& root, const std::vector<std::string>& argv,
                  const std::string& pidFile) {
    RunOptions options;
    options.timeout_ms = 20000;
    if (!qv_run(argv, options).ok()) {
        ADD_FAILURE() << argv.front() << " did not start";
        return 0;
    }
    pid_t pid = 0;
    const bool alive = waitUntil(
        [&] {
            const std::string text = root.readFile(pidFile);
            // A missing or empty pid file parses as 0 and is polled again, as is a pid whose
            // process is not alive.
            pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
            return pid > 0 && processAlive(pid);
        },
        10000);
    if (!alive) {
        ADD_FAILURE() << argv.front() << " left no live pid in " << pidFile;
        return 0;
    }
    return pid;
}

void stopDaemon(pid_t pid) {
    // startDaemon's 0 may be passed in. kill would take 0 as the caller's own process group and -1
    // as every process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!waitUntil([&] { return !processAlive(pid); }, 10000)) {
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, 5000));
    }
}
