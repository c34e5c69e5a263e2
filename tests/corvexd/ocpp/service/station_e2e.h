// A whole station in a sandbox against the ocpp-rpc central system in strict mode:
// boardlinkd simulating the board, the network status of an Ethernet link and corvexd with
// the simulated reader, each a real process. Tear-down stops them and fails the test on any
// strict-validation failure the central system reported.
#pragma once

#include <signal.h>

#include <QJsonObject>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "central_system.h"
#include "nb_inst.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "shm_field.h"
#include "station_processes.h"
#include "wait_until.h"

// A run of a helper program (sqlite3, segview, propset, txbook, ipc_peer) may take seconds
// on a busy machine: this is a ceiling for one that hangs, not its time.
inline constexpr int kToolWaitMs = 60000;

class StationEndToEnd : public SandboxTest {
protected:
    static constexpr int kBootWaitMs = 20000;

    void SetUp() override {
        prepareStationRoot(root);
        root.linkProgram("/usr/bin/nwstatus_sim", testProgram("nwstatus_sim"));
        root.linkProgram("/usr/bin/propset", testProgram("propset"));
        root.linkProgram("/usr/bin/txbook", testProgram("txbook"));
        root.linkProgram("/usr/bin/sqlite3", "/usr/bin/sqlite3");
        central = std::make_unique<CentralSystem>(root);
        ASSERT_TRUE(central->start());
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);
    }

    void TearDown() override {
        stopDaemon(daemon);
        if (board) {
            EXPECT_EQ(board->stop(), 0);
        }
        // The segments outlive their makers in this process's IPC namespace (the board's,
        // the network status nwstatus_sim made, the display's), and the next test's key
        // files may give the same keys.
        for (int row = 0; row < QV_SHM_ROWS; ++row)
            if (qv_shm_mapping[row].shmid != -1 || qv_shm_attach(row) == 0)
                qv_shm_delete(row);
        if (central) {
            EXPECT_EQ(central->failures(), "");
            central->stop();
        }
    }

    // Configures the station as an operator would, then starts it with the link up.
    void startStation(std::vector<std::string> settings = {}) {
        settings.push_back("CentralSystemURL=" + central->url() + "/ocpp");
        settings.push_back("ChargePointId=E2E-STATION");
        run("/usr/bin/propset", settings);
        network(true);
        launchDaemon();
    }
    // corvexd started on the root as it is (configured, or left by an earlier run).
    void launchDaemon() {
        daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        ASSERT_GT(daemon, 0);
    }
    // corvexd killed, as a power cut leaves it.
    void killDaemon() {
        ASSERT_GT(daemon, 0);
        ::kill(daemon, SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return !processAlive(daemon); }, 5000));
        daemon = 0;
    }
    // Started again after a kill and, unless the central system is away, registered: from
    // then on cards are taken.
    void startAgain(bool registers = true) {
        const size_t boots = central->calls("BootNotification").size();
        launchDaemon();
        ASSERT_FALSE(HasFatalFailure());
        if (registers) {
            ASSERT_TRUE(waitForCalls("BootNotification", boots + 1)) << logTail();
        }
    }
    // corvexd stopped and started again, as the unit's restart leaves it; returns once it
    // has sent its BootNotification.
    void restartDaemon() {
        const size_t boots = central->calls("BootNotification").size();
        stopDaemon(daemon);
        daemon = 0;
        launchDaemon();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCalls("BootNotification", boots + 1)) << logTail();
    }

    void run(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run(argv, options);
        ASSERT_TRUE(r.ok()) << program << (r.timed_out ? " timed out" : "") << ": " << r.output;
    }

    // The sqlite3 tool's output for a query on one of the station's databases (a file of its
    // database folder), the trailing newlines taken off.
    std::string stationQuery(const std::string& database, const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run({"/usr/bin/sqlite3", "-cmd", ".timeout 5000",
                                    qv_path("/mnt/config/ocpp/database/" + database), query},
                                   options);
        EXPECT_TRUE(r.ok()) << query << ": " << r.output;
        std::string out = r.output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // The network status as netwarden publishes it: an Ethernet link, or none.
    void network(bool up) {
        run("/usr/bin/nwstatus_sim",
            {"ready=1", "connectivity=2", up ? "active_device=1" : "active_device=0",
             "wanip=127.0.0.1"});
    }

    // Calls wait as long as a boot may take unless told otherwise.
    bool waitForCalls(const std::string& action, size_t count, int timeout_ms = kBootWaitMs) {
        return central->waitForCalls(action, count, timeout_ms);
    }
    void answer(const std::string& action, const QJsonObject& payload) {
        central->setControl(
            QJsonObject{{"mode", "answer"},
                        {"answers", QJsonObject{{QString::fromStdString(action), payload}}}});
    }
    QJsonObject callAndWait(const std::string& action, const QJsonObject& payload) {
        return central->waitForAnswer(central->call(action, payload), 15000);
    }
    // The OCPP log; of a long one its start and its end, where a failure's story is.
    std::string stationLogs() {
        const std::string log = root.readFile("/mnt/config/ocpp/log/ocppd.log");
        if (log.size() <= 20000)
            return log;
        return log.substr(0, 5000) + "\n[...]\n" + log.substr(log.size() - 15000);
    }
    // The end of the OCPP log, where a failure's story is.
    std::string logTail() const {
        const std::string log = root.readFile("/mnt/config/ocpp/log/ocppd.log");
        return log.size() > 20000 ? log.substr(log.size() - 20000) : log;
    }
    // A field of the record the station sends to the board, and of the board's answer.
    static int sentToBoard(const char* field) {
        return static_cast<int>(shm_field_get(qv_shm_mapping[QV_SHM_CB_SND].address,
                                              *shm_field_find(kNbInstFields, field)));
    }
    static int boardAnswer(const char* field) {
        return static_cast<int>(shm_field_get(qv_shm_mapping[QV_SHM_CB_RCV].address,
                                              *shm_field_find(kCbInstFields, field)));
    }
    // Sets a field of the simulator's receive record in place, as segview does.
    static void setBoardAnswer(const char* field, int64_t value) {
        const ShmField* f = shm_field_find(kCbInstFields, field);
        ASSERT_NE(f, nullptr) << field;
        shm_field_set(qv_shm_mapping[QV_SHM_CB_RCV].address, *f, value);
    }

    // A value of segview's SHOW output: the field's column in the line under its header.
    int shown(const char* block, const char* field) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run({"/usr/bin/segview", "SHOW", block}, options);
        if (!r.ok())
            return -1;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);) {
            std::istringstream labels(line);
            int column = 0;
            for (std::string label; labels >> label; ++column) {
                if (label != field)
                    continue;
                std::string dashes, values;
                std::getline(in, dashes);
                std::getline(in, values);
                std::istringstream v(values);
                std::string value;
                for (int i = 0; i <= column; ++i)
                    v >> value;
                return value.empty() ? -1 : std::atoi(value.c_str());
            }
        }
        return -1;
    }

    std::unique_ptr<CentralSystem> central;
    std::unique_ptr<BackgroundProcess> board;
    pid_t daemon = 0;
};
