// evplayer beside the board simulator with corvexd on top: corvexd offers the board the
// rating the player set, and the vehicle the player shows turns into the connector statuses
// that corvexd's device side reports (the OCPP stand-in's notifications in the module log).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nb_inst.h"
#include "player_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "shm_field.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class EvPlayerStationTest : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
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
    static std::string status(const char* triple) {
        return std::string("stand-in: chargepointStatusChanged(") + triple + ")";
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
        const char* status;  // status, error code, fault word
    } steps[] = {
        {"plug", "2,0,0"},   {"ground on", "7,2,64"}, {"ground off", "2,0,0"},
        {"unplug", "1,0,0"}, {"ground on", "7,2,64"}, {"ground off", "1,0,0"},
        {"plug", "2,0,0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        const int before = occurrences(moduleLog(), status(step.status));
        EXPECT_EQ(player->ask(step.command).rfind("ok ", 0), 0u);
        EXPECT_TRUE(waitUntil(
            [&] { return occurrences(moduleLog(), status(step.status)) > before; }, 20000))
            << moduleLog();
    }

    // A board restart: the meter fails while the board is away, then the vehicle's status
    // returns and the send record corvexd wrote is still there.
    const int faulted = occurrences(moduleLog(), status("7,4,0"));
    const int preparing = occurrences(moduleLog(), status("2,0,0"));
    ASSERT_EQ(player->ask("reboard"), "ok board restarting");
    ASSERT_EQ(player->line(), "board ready");
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string log = moduleLog();
            return occurrences(log, status("7,4,0")) > faulted &&
                   occurrences(log, status("2,0,0")) > preparing;
        },
        20000))
        << moduleLog();
    const void* sent = qv_shm_mapping[QV_SHM_CB_SND].address;
    EXPECT_EQ(shm_field_get(sent, *assign), 320);
    for (const char* name : {"nb_ready", "charger_ready"})
        EXPECT_EQ(shm_field_get(sent, *shm_field_find(kNbInstFields, name)), 1) << name;
}

}  // namespace
