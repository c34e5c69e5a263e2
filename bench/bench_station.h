// A whole station for the end-to-end benchmarks, as the end-to-end tests run it: the
// simulated board, the network status of an Ethernet link, the strict central system and
// corvexd, in a sandbox root of its own.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "central_system.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "station_processes.h"

inline RunResult runTool(const std::vector<std::string>& argv, int timeoutMs = 30000) {
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = timeoutMs;
    options.max_output = 64u << 20;
    return qv_run(argv, options);
}

class BenchStation {
public:
    // Starts the peers and configures the station as identity; corvexd is not started.
    bool prepare(const std::string& identity, std::string* why) {
        prepareStationRoot(root_);
        root_.linkProgram("/usr/bin/nwstatus_sim", testProgram("nwstatus_sim"));
        root_.linkProgram("/usr/bin/propset", testProgram("propset"));
        root_.linkProgram("/usr/bin/sqlite3", "/usr/bin/sqlite3");
        central_ = std::make_unique<CentralSystem>(root_);
        if (!central_->start())
            return *why = "the central system did not start", false;
        board_ = startSimulatedBoard(root_);
        if (!board_)
            return *why = "the simulated board did not start", false;
        if (!runTool({"/usr/bin/propset", "CentralSystemURL=" + central_->url() + "/ocpp",
                      "ChargePointId=" + identity})
                 .ok() ||
            !runTool({"/usr/bin/nwstatus_sim", "ready=1", "connectivity=2", "active_device=1",
                      "wanip=127.0.0.1"})
                 .ok())
            return *why = "the station could not be configured", false;
        return true;
    }

    bool startDaemon(std::string* why) {
        daemon_ = ::startDaemon(root_, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        if (daemon_ <= 0)
            return *why = "corvexd did not start", false;
        return true;
    }
    void stopDaemon() {
        ::stopDaemon(daemon_);
        daemon_ = 0;
    }

    ~BenchStation() {
        stopDaemon();
        if (board_)
            board_->stop();
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            qv_shm_delete(row);
        if (central_) {
            const std::string failures = central_->failures();
            if (!failures.empty())
                std::fprintf(stderr, "central system failures:\n%s\n", failures.c_str());
            central_->stop();
        }
    }

    const SandboxRoot& root() const { return root_; }
    CentralSystem& central() { return *central_; }
    std::string log() const { return root_.readFile("/mnt/config/ocpp/log/ocppd.log"); }

private:
    SandboxRoot root_;
    std::unique_ptr<CentralSystem> central_;
    std::unique_ptr<BackgroundProcess> board_;
    pid_t daemon_ = 0;
};
