// corvexd as a process over the board simulator in a sandbox: the start hand-shake,
// a card of the simulated reader, and a plug-in and a fault set with segview, as the
// OCPP service reports its start and the stand-in notifications in the module log.
#include <string>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "sandbox.h"
#include "station_processes.h"
#include "text_count.h"
#include "wait_until.h"

namespace {

class DeviceStationTest : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);
        daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        ASSERT_GT(daemon, 0);
    }
    void TearDown() override {
        stopDaemon(daemon);
        if (board) {
            EXPECT_EQ(board->stop(), 0);
        }
    }

    std::string moduleLog() { return root.readFile("/mnt/config/qv/log/corvexd.log"); }
    std::string ocppLog() { return root.readFile("/mnt/config/ocpp/log/ocppd.log"); }
    bool waitForLog(const std::string& line, int times = 1) {
        return waitUntil([&] { return occurrences(moduleLog(), line) >= times; }, 20000);
    }
    void segview(const std::string& name, const std::string& value) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run({"/usr/bin/segview", name, value}, options);
        ASSERT_TRUE(r.ok()) << r.output;
        ASSERT_NE(r.output.find("Set " + name), std::string::npos) << r.output;
    }

    std::unique_ptr<BackgroundProcess> board;
    pid_t daemon = 0;
};

TEST_F(DeviceStationTest, HandShakeCardPlugInAndFaultReachTheProtocolSeam) {
    ASSERT_TRUE(waitForLog("OCPP service ready")) << moduleLog();
    // The OCPP service writes its own log too.
    ASSERT_TRUE(waitUntil([&] { return ocppLog().find("OCPP service ready") != std::string::npos; },
                          20000))
        << ocppLog();
    EXPECT_EQ(occurrences(moduleLog(), "Network Board is ready."), 1);
    EXPECT_EQ(occurrences(moduleLog(), "DeviceServiceThread::startService enter"), 1);

    root.writeFile("/dev/shm/simutagid", "E2E0CARD\n");
    // The card reaches the OCPP service's card path: refused (before the charger is ready, or
    // by the decision), or accepted as the start of a session, which writes the valid card.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string log = ocppLog();
            return log.find("ChargerReady is not set yet, ignore any card swiping") !=
                       std::string::npos ||
                   log.find("Charger is not able to start/stop charging. error=") !=
                       std::string::npos ||
                   root.exists("/mnt/config/qv/log/validcard.txt");
        },
        20000))
        << ocppLog();

    // The OCPP service takes each reported status as the connector's.
    const auto statusLines = [&](const char* status) {
        return occurrences(ocppLog(), std::string("(statusChanged, status=") + status + ",");
    };
    const auto waitForStatus = [&](const char* status, int count) {
        return waitUntil([&] { return statusLines(status) >= count; }, 20000);
    };
    segview("evse_state", "2");
    ASSERT_TRUE(waitForStatus("2, error_code=0", 1)) << ocppLog();
    const int preparing = statusLines("2, error_code=0");
    segview("ground_fault", "1");
    ASSERT_TRUE(waitForStatus("7, error_code=2", 1)) << ocppLog();
    EXPECT_NE(moduleLog().find("BBOX Fault: 0x40"), std::string::npos);
    segview("ground_fault", "0");
    // Back from Faulted: Preparing, or SuspendedEV when the accepted card's session has
    // switched the outlet on meanwhile (a busy machine lets it get that far).
    ASSERT_TRUE(waitUntil(
        [&] {
            return statusLines("2, error_code=0") > preparing || statusLines("4, error_code=0") > 0;
        },
        20000))
        << ocppLog();

    EXPECT_EQ(occurrences(moduleLog(), "OCPP service ready"), 1);
}

}  // namespace
