// boardlinkd started over the segments that a stopped or killed boardlinkd, or corvexd,
// left behind, with corvexd on top: its start hand-shake completes and segview shows the
// simulated board.
#include <signal.h>

#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

enum class Before { Sigterm, Sigkill, Corvexd };

struct Scenario {
    const char* name;
    Before before;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class BoardlinkdRestart : public SandboxTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override { prepareStationRoot(root); }
    void TearDown() override {
        stopDaemon(daemon);
        if (board) {
            EXPECT_EQ(board->stop(), 0);
        }
    }

    std::string moduleLog() { return root.readFile("/mnt/config/qv/log/corvexd.log"); }
    // Attaches the three segments once some program has made them, creating none.
    static bool segmentsExist() {
        return waitUntil(
            [] {
                for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
                    if (qv_shm_mapping[row].shmid == -1 && qv_shm_attach(row) != 0)
                        return false;
                return true;
            },
            20000);
    }
    // The value line under segview's line of identity fields.
    static std::string identityLine(const std::string& show) {
        const std::string header =
            "default_ampere  current_ampere  dip_switch  version  model  data\n";
        const size_t at = show.find(header);
        if (at == std::string::npos)
            return "";
        const size_t line = show.find('\n', at + header.size()) + 1;  // behind the dashes
        return show.substr(line, show.find('\n', line) - line);
    }

    std::unique_ptr<BackgroundProcess> board;
    pid_t daemon = 0;
};

TEST_P(BoardlinkdRestart, CorvexdCompletesItsHandShakeOverTheSimulator) {
    if (GetParam().before == Before::Corvexd) {
        daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(segmentsExist()) << moduleLog();
    } else {
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);
        const bool term = GetParam().before == Before::Sigterm;
        ::kill(board->pid(), term ? SIGTERM : SIGKILL);
        EXPECT_EQ(board->wait(10000), term ? 0 : 128 + SIGKILL);
        // What it leaves must not pass for a running simulator.
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            std::memset(qv_shm_mapping[row].address, 0xEE, static_cast<size_t>(get_shm_size(row)));
    }

    board = startSimulatedBoard(root);
    ASSERT_NE(board, nullptr);
    if (!daemon) {
        daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        ASSERT_GT(daemon, 0);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return moduleLog().find("OCPP service ready") != std::string::npos; }, 20000))
        << moduleLog() << root.readFile("/tmp/boardlinkd.log");
    // The board's side of the hand-shake ends on the device thread, in its own time.
    EXPECT_TRUE(waitUntil(
        [&] { return moduleLog().find("Network Board is ready.") != std::string::npos; }, 20000))
        << moduleLog() << root.readFile("/tmp/boardlinkd.log");

    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 10000;
    const RunResult show = qv_run({"/usr/bin/segview", "SHOW", "CB"}, options);
    ASSERT_TRUE(show.ok()) << show.output;
    EXPECT_NE(identityLine(show.output).find(" s.41     Simu "), std::string::npos) << show.output;
}

INSTANTIATE_TEST_SUITE_P(After, BoardlinkdRestart,
                         ::testing::Values(Scenario{"Sigterm", Before::Sigterm},
                                           Scenario{"Sigkill", Before::Sigkill},
                                           Scenario{"CorvexdFirst", Before::Corvexd}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
