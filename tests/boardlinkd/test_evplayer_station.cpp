// evplayer beside the board simulator with corvexd on top: corvexd offers the board the
// rating the player set, and the vehicle the player shows turns into the connector statuses
// that corvexd keeps (the connector status it stores among its values).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nb_inst.h"
#include "player_process.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "shm_field.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

class EvPlayerStationTest : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
        root.linkProgram("/usr/bin/sqlite3", "/usr/bin/sqlite3");
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);
        player = std::make_unique<PlayerProcess>();
        ASSERT_TRUE(player->started());
        // The rating before corvexd starts: it reads the capacity when the board turns active.
        ASSERT_EQ(player->ask("rating 32"), "ok rating 32 A");
        daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        ASSERT_GT(daemon, 0);
    }
    void TearDown() override {
        stopDaemon(daemon);
        player.reset();
        if (board) {
            EXPECT_EQ(board->stop(), 0);
        }
    }

    std::string moduleLog() { return root.readFile("/mnt/config/qv/log/corvexd.log"); }
    // The connector status corvexd keeps, "Status/ErrorCode".
    std::string connector() {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run({"/usr/bin/sqlite3", "-cmd", ".timeout 5000",
                                    qv_path("/mnt/config/ocpp/database/ocpp16-property.sqlite3"),
                                    "SELECT value FROM dynamic WHERE key = 'chargerStatus';"},
                                   options);
        const std::string prefix = "ChargePointStatus: ";
        const std::string middle = ", ChargePointErrorCode: ";
        const size_t at = r.output.find(middle);
        if (r.output.rfind(prefix, 0) != 0 || at == std::string::npos)
            return r.output;
        std::string code = r.output.substr(at + middle.size());
        code.erase(code.find_last_not_of("\n") + 1);
        return r.output.substr(prefix.size(), at - prefix.size()) + "/" + code;
    }
    bool becomes(const std::string& status) {
        return waitUntil([&] { return connector() == status; }, 20000);
    }

    std::unique_ptr<BackgroundProcess> board;
    std::unique_ptr<PlayerProcess> player;
    pid_t daemon = 0;
};

TEST_F(EvPlayerStationTest, VehicleStatesBecomeConnectorStatuses) {
    ASSERT_TRUE(waitUntil(
        [&] { return moduleLog().find("OCPP service ready") != std::string::npos; }, 20000))
        << moduleLog();
    // The board is offered the capacity the player gave it.
    const ShmField* assign = shm_field_find(kNbInstFields, "assign_ampere");
    ASSERT_TRUE(waitUntil(
        [&] { return shm_field_get(qv_shm_mapping[QV_SHM_CB_SND].address, *assign) == 320; },
        20000));

    const struct {
        const char* command;
        const char* status;
    } steps[] = {
        {"plug", "Preparing/NoError"},   {"ground on", "Faulted/GroundFailure"},
        {"ground off", "Preparing/NoError"}, {"unplug", "Available/NoError"},
        {"ground on", "Faulted/GroundFailure"}, {"ground off", "Available/NoError"},
        {"plug", "Preparing/NoError"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(player->ask(step.command).rfind("ok ", 0), 0u);
        EXPECT_TRUE(becomes(step.status)) << connector();
    }

    // A board restart: the meter fails while the board is away, then the vehicle's status
    // returns and the send record corvexd wrote is still there.
    ASSERT_EQ(player->ask("reboard"), "ok board restarting");
    EXPECT_TRUE(becomes("Faulted/PowerMeterFailure")) << connector();
    ASSERT_EQ(player->line(), "board ready");
    EXPECT_TRUE(becomes("Preparing/NoError")) << connector();
    const void* sent = qv_shm_mapping[QV_SHM_CB_SND].address;
    EXPECT_EQ(shm_field_get(sent, *assign), 320);
    for (const char* name : {"nb_ready", "charger_ready"})
        EXPECT_EQ(shm_field_get(sent, *shm_field_find(kNbInstFields, name)), 1) << name;
}

}  // namespace
