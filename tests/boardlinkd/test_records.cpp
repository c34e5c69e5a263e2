/*
 * Checks that the shared-memory records exchanged with the control board keep their byte and bit
 * positions, and that threads working on them at once do not spoil each other's data. The layout
 * tests zero a record, set values through struct members or the field tables, and look at the raw
 * byte or the member they should reach. The concurrency tests run threads against the bridge byte
 * and the receive record, count bad observations in atomics, and judge those counts after the
 * threads are joined.
 */
#include <fcntl.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "boardlinkd_app.h"
#include "cb_bridge.h"
#include "cb_inst.h"
#include "nb_inst.h"
#include "qv_shm.h"
#include "sandbox.h"

namespace {

// Views a record as plain bytes, which the aliasing rules allow for unsigned char whatever the
// record's type.
template <typename Record>
const uint8_t* raw(const Record& r) {
    return reinterpret_cast<const uint8_t*>(&r);
}

TEST(ControlBoardRecords, StateBitsLieWhereTheBoardPutsThem) {
    const struct {
        const char* name;
        std::function<void(Common_Shm_CB_Inst_S&)> set;
        // Counted in bytes from the start of the record; the expected byte shows where in it the
        // field begins. A meter_calibration_state of 2 gives 0x08, that is 2 << 2, so the field
        // starts at bit 2.
        size_t offset;
        uint8_t byte;
    } cases[] = {
        {"Auth_situ_rcv", [](auto& r) { r.cb_state.Auth_situ_rcv = 0xF; }, 0, 0x0F},
        {"PWM_on", [](auto& r) { r.cb_state.PWM_on = 1; }, 0, 0x80},
        {"main_state", [](auto& r) { r.cb_state.main_state = 3; }, 1, 0x03},
        {"cb_ready", [](auto& r) { r.cb_state.cb_ready = 1; }, 1, 0x08},
        {"resp_charging_reserved", [](auto& r) { r.cb_state.resp_charging_reserved = 1; }, 1, 0x20},
        {"state A, resistance 2, socket type",
         [](auto& r) {
             // Three members share byte 2, each adding one bit here. An overlap would lose a bit
             // and 0x51 would not come out.
             r.cb_state.evse_state = 1;
             r.cb_state.cable_resistance = 2;
             r.cb_state.socket_type = 1;
         },
         2, 0x51},
        {"three_phase", [](auto& r) { r.cb_state.three_phase = 1; }, 2, 0x80},
        {"meter_calibration_state 2", [](auto& r) { r.cb_state.meter_calibration_state = 2; }, 3,
         0x08},
        {"RAstate", [](auto& r) { r.cb_state.RAstate = 7; }, 3, 0xE0},
        {"default_ampere low byte first", [](auto& r) { r.default_ampere = 0x0102; }, 100, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Common_Shm_CB_Inst_S cb;
        // The whole byte is compared below, so the bits a case leaves alone must be zero
        // beforehand.
        std::memset(&cb, 0, sizeof cb);
        c.set(cb);
        EXPECT_EQ(raw(cb)[c.offset], c.byte);
    }
}

// Members that fill a byte show their value unchanged, as 80 at offset 6; flags show their
// position, as charging_reserved giving 0x04, bit 2 of byte 4.
TEST(ControlBoardRecords, SendBitsLieWhereTheBoardReadsThem) {
    const struct {
        const char* name;
        std::function<void(Common_Shm_NB_Inst_S&)> set;
        size_t offset;
        uint8_t byte;
    } cases[] = {
        {"Auth_situ_snd", [](auto& r) { r.nb_basic.Auth_situ_snd = 3; }, 0, 0x03},
        {"nb_ready", [](auto& r) { r.nb_basic.nb_ready = 1; }, 0, 0x80},
        {"evse_fault", [](auto& r) { r.nb_basic.evse_fault = 1; }, 1, 0x08},
        {"pwm_n12_on", [](auto& r) { r.nb_basic.pwm_n12_on = 1; }, 2, 0x02},
        {"charging_reserved", [](auto& r) { r.nb_extend.charging_reserved = 1; }, 4, 0x04},
        {"led_brightness", [](auto& r) { r.nb_extend.led_brightness = 80; }, 6, 80},
        {"calibration_cmd", [](auto& r) { r.nb_meter_calibration.calibration_cmd = 3; }, 20, 0x03},
        {"NB_cmd", [](auto& r) { r.NB_cmd = 9; }, 46, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Common_Shm_NB_Inst_S nb;
        std::memset(&nb, 0, sizeof nb);
        c.set(nb);
        EXPECT_EQ(raw(nb)[c.offset], c.byte);
    }
}

TEST(ControlBoardRecords, NamedFieldsMatchTheRecordLayout) {
    // Every fault name sets exactly its bit of the 64-bit word.
    for (int n = 0; n < CB_FAULT_BITS; ++n) {
        SCOPED_TRACE(kCbFaultNames[n]);
        Common_Shm_CB_Inst_S cb;
        std::memset(&cb, 0, sizeof cb);
        const ShmField* f = shm_field_find(kCbInstFields, kCbFaultNames[n]);
        // Must end the test on an unknown name, since the pointer is dereferenced next.
        ASSERT_NE(f, nullptr);
        shm_field_set(&cb, *f, 1);
        // Comparing the whole word also proves that no second bit was set. The shifted 1 has to be
        // 64 bits wide, because n can pass the width of an int.
        EXPECT_EQ(cb.cb_fault.word(), uint64_t{1} << n);
        EXPECT_TRUE(cb.cb_fault.bit(n));
    }
    // The loop goes by index alone and would still pass if names and enum constants drifted apart;
    // these two checks tie them together.
    EXPECT_STREQ(kCbFaultNames[CB_FAULT_evse_fault], "evse_fault");
    EXPECT_STREQ(kCbFaultNames[CB_FAULT_LN_inverse], "LN_inverse");

    // Named access agrees with the struct members, widths and signs included.
    Common_Shm_CB_Inst_S cb;
    std::memset(&cb, 0, sizeof cb);
    shm_field_set(&cb, *shm_field_find(kCbInstFields, "evse_state"), 6);
    shm_field_set(&cb, *shm_field_find(kCbInstFields, "act_power"), -1500);
    shm_field_set(&cb, *shm_field_find(kCbInstFields, "temperature_board"), -12);
    // Tells unsigned from signed: a signed 16-bit member would read back as -32768.
    shm_field_set(&cb, *shm_field_find(kCbInstFields, "debug6"), 0x8000);
    shm_field_set(&cb, *shm_field_find(kCbInstFields, "dip_switch"), 0x1000F);
    EXPECT_EQ(cb.cb_state.evse_state, 6);
    EXPECT_EQ(cb.measure_value.act_power, -1500);
    EXPECT_EQ(cb.measure_value.temperature_board, -12);
    EXPECT_EQ(cb.measure_value.debug6, 0x8000);
    EXPECT_EQ(cb.dip_switch, 0x000F);  // the low 16 bits only
    // Reading by name has to extend the sign, or -12 would come back as a large positive number.
    EXPECT_EQ(shm_field_get(&cb, *shm_field_find(kCbInstFields, "temperature_board")), -12);
    EXPECT_EQ(shm_field_get(&cb, *shm_field_find(kCbInstFields, "act_energy")), 0);

    Common_Shm_NB_Inst_S nb;
    std::memset(&nb, 0, sizeof nb);
    // 19 is binary 10011: the bits beyond the field's width must be dropped, leaving 3, and not
    // spill into the next member.
    shm_field_set(&nb, *shm_field_find(kNbInstFields, "Auth_situ_snd"), 19);
    shm_field_set(&nb, *shm_field_find(kNbInstFields, "undertemperature_low_board"), -20);
    shm_field_set(&nb, *shm_field_find(kNbInstFields, "assign_ampere"), 160);
    shm_field_set(&nb, *shm_field_find(kNbInstFields, "delay"), -7);
    EXPECT_EQ(nb.nb_basic.Auth_situ_snd, 3);
    EXPECT_EQ(nb.nb_basic.Upgrade, 0);  // the neighbour bit is untouched
    EXPECT_EQ(nb.undertemperature_low_board, -20);
    EXPECT_EQ(nb.assign_ampere, 160);
    EXPECT_EQ(nb.nb_meter_calibration.delay, -7);
    EXPECT_EQ(shm_field_find(kNbInstFields, "nb_Ready"), nullptr);  // case matters
}

// boardlinkd changes com_rx_timeout while corvexd or segview change close_com in the
// same byte: neither may undo the other's write.
TEST(BridgeRecord, ConcurrentWritersKeepEachOthersBits) {
    Common_Shm_Bridge_S bridge{};
    // Even on purpose of the last check: the final round has i = 199999, which is odd, so both
    // threads finish with their bit set.
    constexpr int kRounds = 200000;
    std::atomic<int> lostRx{0};
    std::atomic<int> lostClose{0};
    std::thread link([&] {
        for (int i = 0; i < kRounds; ++i) {
            const bool on = i & 1;
            if (on) {
                bridge_set(&bridge, BRIDGE_COM_RX_TIMEOUT);
            } else {
                bridge_clear(&bridge, BRIDGE_COM_RX_TIMEOUT);
            }
            // Only this thread changes this bit, so a mismatch right after the write means the
            // other thread wrote back a stale byte. The mask yields the bit's own value, hence the
            // cast before comparing with a bool.
            if (static_cast<bool>(bridge_load(&bridge) & BRIDGE_COM_RX_TIMEOUT) != on)
                ++lostRx;
        }
    });
    std::thread tool([&] {
        for (int i = 0; i < kRounds; ++i) {
            const bool on = i & 1;
            // Writes through the field table instead of bridge_set, so both ways of writing the
            // byte are raced. Entry 0 has to be close_com, the bit tested next.
            shm_field_set(&bridge, kBridgeFields[0], on);
            if (static_cast<bool>(bridge_load(&bridge) & BRIDGE_CLOSE_COM) != on)
                ++lostClose;
        }
    });
    link.join();
    tool.join();
    EXPECT_EQ(lostRx.load(), 0);
    EXPECT_EQ(lostClose.load(), 0);
    EXPECT_EQ(bridge_load(&bridge), BRIDGE_COM_RX_TIMEOUT | BRIDGE_CLOSE_COM);
}

// boardlinkd takes the receive record over (at each start) while corvexd copies it: no
// copy may show a ready board beside a cleared counter, which the meter would take for
// the board's whole count.
TEST_F(SandboxTest, TakeOverNeverShowsAReadyBoardWithAClearedCounter) {
    for (const int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
        ASSERT_EQ(qv_shm_create(row), 0);
    // Kept apart from the mapping table, whose address may change with each takeover; the reader
    // thread stays on this one mapping throughout.
    void* record = qv_shm_mapping[QV_SHM_CB_RCV].address;
    ASSERT_NE(record, nullptr);
    Common_Shm_CB_Inst_S frame{};
    frame.cb_state.cb_ready = 1;
    // Any value but zero would do: a ready copy with zero energy can then only come from a
    // clearing in progress.
    frame.measure_value.act_energy = 1000000;  // Wh

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> readyCopies{0};
    std::thread meter([&] {
        while (!done) {
            const Common_Shm_CB_Inst_S copy = cb_inst_snapshot(record);
            if (copy.cb_state.cb_ready) {
                ++readyCopies;
                if (copy.measure_value.act_energy == 0)
                    ++torn;
            }
        }
    });
    // The takeovers' messages are not this test's.
    std::fflush(stdout);
    // Keeps the real standard output open under another number so that it can be put back after
    // the loop.
    const int out = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    // A failed takeover ends the loop but not the test function: returning here would destroy a
    // joinable thread, which terminates the program.
    bool taken = true;
    for (int i = 0; i < 3000 && taken; ++i) {
        // A frame of a ready board, as the link writes it.
        cb_inst_publish(record, &frame);
        taken = boardlinkd_create_segments();
        // Drops the attachments a round leaves behind, so that they do not pile up over 3000
        // rounds. The mapping the reader thread uses must stay, or its next copy would fault; the
        // null passed in its place detaches nothing.
        for (const int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            ::shmdt(qv_shm_mapping[row].address == record ? nullptr : qv_shm_mapping[row].address);
    }
    // Buffered messages must leave while descriptor 1 still points to /dev/null, or they would
    // appear on the restored output.
    std::fflush(stdout);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    ::close(null);
    // Has to come before the join, since the reader loops until it sees this flag.
    done = true;
    meter.join();
    EXPECT_TRUE(taken);
    // Without a single ready copy the check for torn ones would pass without having tested
    // anything.
    EXPECT_GT(readyCopies.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
