// corvexd as a process over the board simulator in a sandbox: the start hand-shake,
// a card of the simulated reader, and a plug-in and a fault set with segview, as the
// OCPP service reports its start and the stand-in notifications in the module log.
#include <signal.h>
#include <string>

#include <gtest/gtest.h>

#include "background_process.h"
#include "cb_inst.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "text_count.h"
#include "wait_until.h"

namespace {

class DeviceStationTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/sbin/boardlinkd", testProgram("boardlinkd"));
        root.linkProgram("/usr/bin/corvexd", testProgram("corvexd"));
        root.linkProgram("/usr/bin/segview", testProgram("segview"));
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncard_reader = simulated\n");
        board = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"/usr/sbin/boardlinkd", "--beBBox"},
            root.real("/tmp/boardlinkd.log"));
        ASSERT_TRUE(board->started());
        ASSERT_TRUE(waitUntil(
            [] {
                if (qv_shm_attach(QV_SHM_CB_RCV) != 0)
                    return false;
                const auto record = cb_inst_snapshot(qv_shm_mapping[QV_SHM_CB_RCV].address);
                return qv_field_text(record.model) == "Simu";
            },
            10000))
            << root.readFile("/tmp/boardlinkd.log");
        RunOptions options;
        options.timeout_ms = 20000;
        ASSERT_TRUE(qv_run({"/usr/bin/corvexd"}, options).ok());
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string text = root.readFile("/var/run/corvexd.pid");
                daemon = text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
                return daemon > 0 && processAlive(daemon);
            },
            10000));
    }
    void TearDown() override {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            if (!waitUntil([&] { return !processAlive(daemon); }, 10000)) {
                ::kill(daemon, SIGKILL);
                EXPECT_TRUE(waitUntil([&] { return !processAlive(daemon); }, 5000));
            }
        }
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
    ASSERT_TRUE(waitForLog("stand-in: cardreaderIdtagChanged(E2E0CARD)")) << moduleLog();

    segview("evse_state", "2");
    ASSERT_TRUE(waitForLog("stand-in: chargepointStatusChanged(2,0,0)")) << moduleLog();
    segview("ground_fault", "1");
    ASSERT_TRUE(waitForLog("stand-in: chargepointStatusChanged(7,2,64)")) << moduleLog();
    EXPECT_NE(moduleLog().find("BBOX Fault: 0x40"), std::string::npos);
    segview("ground_fault", "0");
    ASSERT_TRUE(waitForLog("stand-in: chargepointStatusChanged(2,0,0)", 2)) << moduleLog();

    EXPECT_EQ(occurrences(moduleLog(), "OCPP service ready"), 1);
}

}  // namespace
