// evplayer over the real board simulator (boardlinkd --beBBox) in a sandbox: driven line by
// line on its standard input, with evse_enable written into the send record as corvexd
// would, it shows the vehicle in the receive record.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "nb_inst.h"
#include "player_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "shm_field.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

void* rcv() {
    return qv_shm_mapping[QV_SHM_CB_RCV].address;
}
void* snd() {
    return qv_shm_mapping[QV_SHM_CB_SND].address;
}
int64_t rcvGet(const char* name) {
    const ShmField* f = shm_field_find(kCbInstFields, name);
    EXPECT_NE(f, nullptr) << name;
    return f ? shm_field_get(rcv(), *f) : -1;
}
void rcvSet(const char* name, int64_t value) {
    shm_field_set(rcv(), *shm_field_find(kCbInstFields, name), value);
}
void sndSet(const char* name, int64_t value) {
    shm_field_set(snd(), *shm_field_find(kNbInstFields, name), value);
}
// The metered energy: act_energy and the 1/32 fraction in the top bits of debug6.
double energy() {
    return static_cast<double>(rcvGet("act_energy")) + (rcvGet("debug6") >> 11) / 32.0;
}

class EvPlayerTest : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        player.reset();
        if (board) {
            EXPECT_EQ(board->stop(), 0);
        }
        // The segments outlive boardlinkd in this process's IPC namespace: the next test's
        // board would take them over, the vehicle and the commands of this one in them.
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            if (qv_shm_mapping[row].shmid != -1)
                qv_shm_delete(row);
    }
    void startPlayer() {
        player = std::make_unique<PlayerProcess>();
        ASSERT_TRUE(player->started());
        // The answer to a command shows that the player runs over the segments.
        ASSERT_EQ(player->ask("status").rfind("ok ", 0), 0u);
    }
    void expectDrawing(bool drawing) {
        if (!drawing) {
            EXPECT_EQ(rcvGet("act_power"), 0);
            EXPECT_EQ(rcvGet("irms1"), 0);
            return;
        }
        // The offered current (0.1 A) drawn on phase 1, in mA, at vrms1 (0.01 V).
        const int64_t amps10 = rcvGet("current_ampere");
        EXPECT_TRUE(waitUntil([&] { return rcvGet("irms1") == amps10 * 100; }, 10000))
            << rcvGet("irms1");
        EXPECT_EQ(rcvGet("act_power"), (rcvGet("vrms1") * amps10 + 500) / 1000);
        const double before = energy();
        EXPECT_TRUE(waitUntil([&] { return energy() > before; }, 10000)) << before;
    }

    std::unique_ptr<BackgroundProcess> board;
    std::unique_ptr<PlayerProcess> player;
};

using Fields = std::vector<std::pair<const char*, int64_t>>;

struct Step {
    const char* name;
    const char* command;    // a line for the player, or null
    const char* sendField;  // else a field written into the send record
    int sendValue;
    const char* answer;  // the reply, or the event line of a send-record write
    Fields fields;
    bool drawing;
};

TEST_F(EvPlayerTest, PlaysTheVehicleAndFollowsEvseEnable) {
    // The simulator's own answers share bytes with the player's fields and must survive.
    sndSet("Auth_situ_snd", 3);
    sndSet("nb_ready", 1);
    ASSERT_TRUE(
        waitUntil([] { return rcvGet("Auth_situ_rcv") == 3 && rcvGet("resp_nb_ready"); }, 10000));
    rcvSet("dip_switch", 1);  // bit 0 kept; bits 2-3 select default_ampere
    startPlayer();

    const Fields idle = {{"Plugged", 0}, {"evse_state", 1}, {"Relay_on", 0},
                         {"PWM_on", 0},  {"main_state", 0}, {"ground_fault", 0}};
    const Fields pluggedB = {{"Plugged", 1}, {"evse_state", 2}, {"Relay_on", 0},
                             {"PWM_on", 0},  {"main_state", 0}, {"ground_fault", 0}};
    const Fields drawingC = {{"Plugged", 1}, {"evse_state", 3}, {"Relay_on", 1},
                             {"PWM_on", 1},  {"main_state", 1}, {"ground_fault", 0}};
    const Fields pausedB = {{"Plugged", 1}, {"evse_state", 2}, {"Relay_on", 0},
                            {"PWM_on", 1},  {"main_state", 1}, {"ground_fault", 0}};
    const Step steps[] = {
        {"idle at start", "status", nullptr, 0, nullptr, idle, false},
        {"rating",
         "rating 32",
         nullptr,
         0,
         "ok rating 32 A",
         {{"default_ampere", 320}, {"dip_switch", 13}},
         false},
        {"plug", "plug", nullptr, 0, "ok plugged", pluggedB, false},
        {"enable draws", nullptr, "evse_enable", 1, "relay on", drawingC, true},
        {"offered current follows",
         nullptr,
         "assign_ampere",
         160,
         nullptr,
         {{"current_ampere", 160}},
         true},
        {"pause", "pause", nullptr, 0, "ok paused", pausedB, false},
        {"resume", "resume", nullptr, 0, "ok resumed", drawingC, true},
        {"pwm off",
         "pwm off",
         nullptr,
         0,
         "ok pwm off",
         {{"evse_state", 3},
          {"Relay_on", 1},
          {"PWM_on", 0},
          {"main_state", 1},
          {"current_ampere", 0}},
         false},
        {"pwm on", "pwm on", nullptr, 0, "ok pwm on", drawingC, true},
        {"offer back with pwm", "status", nullptr, 0, nullptr, {{"current_ampere", 160}}, true},
        {"ground fault while drawing",
         "ground on",
         nullptr,
         0,
         "ok ground on",
         {{"Plugged", 1},
          {"evse_state", 2},
          {"Relay_on", 0},
          {"PWM_on", 0},
          {"main_state", 2},
          {"ground_fault", 1}},
         false},
        {"ground fault cleared", "ground off", nullptr, 0, "ok ground off", drawingC, true},
        {"disable opens the relay", nullptr, "evse_enable", 0, "relay off", pluggedB, false},
        {"pause while disabled", "pause", nullptr, 0, "ok paused", pluggedB, false},
        {"enable while paused", nullptr, "evse_enable", 1, "evse_enable 1", pausedB, false},
        {"resume while enabled", "resume", nullptr, 0, "ok resumed", drawingC, true},
        {"unplug while drawing", "unplug", nullptr, 0, "ok unplugged", idle, false},
        {"ground fault idle",
         "ground on",
         nullptr,
         0,
         "ok ground on",
         {{"Plugged", 0},
          {"evse_state", 1},
          {"Relay_on", 0},
          {"main_state", 2},
          {"ground_fault", 1}},
         false},
        {"ground fault idle cleared", "ground off", nullptr, 0, "ok ground off", idle, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.command) {
            const std::string answer = player->ask(step.command);
            if (step.answer)
                EXPECT_EQ(answer, step.answer);
            else
                EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        } else {
            sndSet(step.sendField, step.sendValue);
            if (step.answer)
                EXPECT_EQ(player->line(), step.answer);
            else
                ASSERT_TRUE(
                    waitUntil([&] { return rcvGet("current_ampere") == step.sendValue; }, 10000));
        }
        for (const auto& field : step.fields)
            EXPECT_EQ(rcvGet(field.first), field.second) << field.first;
        expectDrawing(step.drawing);
    }
    EXPECT_EQ(rcvGet("Auth_situ_rcv"), 3);
    EXPECT_EQ(rcvGet("resp_nb_ready"), 1);
    EXPECT_EQ(rcvGet("cb_ready"), 1);
    EXPECT_EQ(player->ask("quit"), "ok bye");
    EXPECT_EQ(player->wait(10000), 0);
}

TEST_F(EvPlayerTest, BoardRestartDropsTheRelayAndTheSessionGoesOn) {
    startPlayer();
    ASSERT_EQ(player->ask("plug"), "ok plugged");
    sndSet("evse_enable", 1);
    ASSERT_EQ(player->line(), "relay on");
    ASSERT_EQ(player->ask("reboard 300"), "ok board restarting");
    EXPECT_EQ(rcvGet("cb_ready"), 0);
    EXPECT_EQ(rcvGet("Relay_on"), 0);
    EXPECT_EQ(rcvGet("Plugged"), 1);
    expectDrawing(false);
    EXPECT_EQ(player->line(), "board ready");
    EXPECT_EQ(player->line(), "relay on");
    EXPECT_EQ(rcvGet("cb_ready"), 1);
    EXPECT_EQ(rcvGet("evse_state"), 3);
    expectDrawing(true);
}

// boardlinkd --beBBox killed and started again writes its initial record (no vehicle, its
// own energy counter) over the vehicle's fields: the player writes the vehicle, its rating
// and its counter again, and goes on drawing.
TEST_F(EvPlayerTest, WritesTheVehicleAgainOverASimulatorStartedAgain) {
    startPlayer();
    ASSERT_EQ(player->ask("rating 32"), "ok rating 32 A");
    ASSERT_EQ(player->ask("plug"), "ok plugged");
    sndSet("evse_enable", 1);
    ASSERT_EQ(player->line(), "relay on");
    expectDrawing(true);
    ASSERT_EQ(::kill(board->pid(), SIGKILL), 0);
    ASSERT_EQ(board->wait(10000), 128 + SIGKILL);
    const double before = energy();
    board = startSimulatedBoard(root);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(player->line(), "board started over");
    const Fields drawingC = {{"Plugged", 1},      {"evse_state", 3},      {"Relay_on", 1},
                             {"PWM_on", 1},       {"main_state", 1},      {"cb_ready", 1},
                             {"ground_fault", 0}, {"default_ampere", 320}};
    for (const auto& field : drawingC)
        EXPECT_EQ(rcvGet(field.first), field.second) << field.first;
    EXPECT_GE(energy(), before);
    expectDrawing(true);
    EXPECT_EQ(player->ask("quit"), "ok bye");
}

TEST_F(EvPlayerTest, RefusesBadInputAndGoesOn) {
    startPlayer();
    const struct {
        std::string line;
        const char* answer;
    } cases[] = {
        {"fly", "error unknown command \"fly\""},
        {"PLUG", "error unknown command \"PLUG\""},
        {"plug now", "error usage: plug"},
        {"rating", "error usage: rating"},
        {"rating 0", "error usage: rating"},
        {"rating -5", "error usage: rating"},
        {"rating 32A", "error usage: rating"},
        {"rating 6554", "error usage: rating"},
        {"rating 99999999999999999999", "error usage: rating"},
        {"pwm", "error usage: pwm on|off"},
        {"pwm maybe", "error usage: pwm on|off"},
        {"ground 1", "error usage: ground on|off"},
        {"pause", "error no vehicle plugged"},
        {"resume", "error no vehicle plugged"},
        {"reboard soon", "error usage: reboard"},
        {"reboard 0", "error usage: reboard"},
        {std::string(5000, 'x'), "error line longer than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        const std::string answer = player->ask(c.line);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    }
    // Nothing was changed by a refused command; blank lines get no answer.
    player->send("\n   \n");
    EXPECT_EQ(player->ask("status"),
              "ok pilot A plugged 0 relay off pwm off main_state 0 ground off cb_ready 1 "
              "evse_enable 0 energy 1234.000");
    EXPECT_EQ(rcvGet("default_ampere"), 0);
    // The end of input ends it, a last line without a new line still answered.
    player->send("plug");
    player->closeInput();
    EXPECT_EQ(player->line(), "ok plugged");
    EXPECT_EQ(player->wait(10000), 0);
    EXPECT_EQ(rcvGet("Plugged"), 1);
}

// Without the simulator's segments the player ends at once with a message, creating nothing.
class EvPlayerWithoutSimulatorTest : public SandboxTest {
protected:
    void TearDown() override {
        for (int row = 0; row < QV_SHM_ROWS; ++row)
            if (qv_shm_mapping[row].shmid != -1)
                qv_shm_delete(row);
    }
};

TEST_F(EvPlayerWithoutSimulatorTest, EndsWithAMessage) {
    const struct {
        const char* name;
        bool segments;
        const char* message;
    } cases[] = {
        {"no segments", false, "evplayer: the control-board segments do not exist"},
        {"not the simulator", true, "evplayer: the board is not the simulator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.segments) {
            for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
                ASSERT_EQ(qv_shm_create(row), 0);
        }
        PlayerProcess player;
        ASSERT_TRUE(player.started());
        EXPECT_EQ(player.line().rfind(c.message, 0), 0u);
        EXPECT_EQ(player.wait(10000), 1);
        if (!c.segments) {
            for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND})
                EXPECT_NE(qv_shm_attach(row), 0) << "a segment was created";
        }
    }
    // The real board's record stays untouched.
    const auto* bytes = static_cast<const uint8_t*>(rcv());
    EXPECT_EQ(std::count(bytes, bytes + 207, 0), 207);
}

}  // namespace
