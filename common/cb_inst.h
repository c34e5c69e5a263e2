// The control board's receive record (207 bytes, packed, little-endian): the last
// record the board sent, written only by boardlinkd (or its simulator, or segview on
// a simulator). Bit fields are numbered from the least significant bit of their byte.
// Readers in other threads or processes go through shm_field.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shm_field.h"

// Maps the board's 207-byte receive record onto packed structs, with the fault names and a table
// that gives fields by name, byte offset, bit position or value kind. cb_inst_publish writes a
// received frame into the shared segment, and cb_inst_snapshot takes a private copy that the
// structs' members can then be read from. The two are tied through byte 1, which holds cb_ready:
// the writer stores it last and the reader checks it again last. The same offsets appear in the
// structs, the asserts, the field table and both functions, so a layout change must touch all of
// them.
struct __attribute__((packed)) Common_Shm_State_S {
    // byte 0
    uint8_t Auth_situ_rcv : 4;
    // GCC and Clang on little-endian targets give the first declared field the lowest bits, so
    // Auth_situ_rcv takes bits 0-3 and Plugged is bit 4, mask 0x10. Reordering these lines would
    // change the wire format without changing the size.
    uint8_t Plugged : 1;
    uint8_t Locked : 1;
    uint8_t Relay_on : 1;
    uint8_t PWM_on : 1;
    // byte 1
    uint8_t main_state : 2;
    uint8_t Completed : 1;
    // Bit 3 of byte 1, mask 0x08. cb_inst_snapshot tests this position by number and
    // cb_inst_publish keeps this byte for last, so the bit can't move without changing both.
    uint8_t cb_ready : 1;
    uint8_t resp_nb_ready : 1;
    uint8_t resp_charging_reserved : 1;
    // Fills bits 6-7 so that evse_state starts on a new byte.
    uint8_t reserved1 : 2;
    // byte 2
    uint8_t evse_state : 3;
    // Bits 3-5 of byte 2. With evse_state 2, cable_resistance 1 and three_phase 1 the byte is 2 +
    // 8 + 128 = 0x8A.
    uint8_t cable_resistance : 3;
    uint8_t socket_type : 1;
    uint8_t three_phase : 1;
    // byte 3
    uint8_t resp_charger_ready : 1;
    uint8_t fw_image : 1;
    // Bits 2-4 of byte 3, so a value of 5 is stored as 5 << 2 = 0x14.
    uint8_t meter_calibration_state : 3;
    uint8_t RAstate : 3;
};
// Checks the size only; a swap of two bit fields passes here and has to be compared with
// kCbInstFields by hand.
static_assert(sizeof(Common_Shm_State_S) == 4, "state bits are 4 bytes");

// The fault word: bit n of one unsigned 64-bit little-endian value; bits 38-63 reserved.
enum CbFaultBit {
    // The enumerators count up from 0, so their order is the wire order. Inserting one in the
    // middle would shift the later bits and pull them away from kCbFaultNames, whose entries stand
    // in the same order.
    CB_FAULT_relay_welding_L1 = 0,
    CB_FAULT_relay_welding_L2,
    CB_FAULT_relay_malfunction_L1,
    CB_FAULT_relay_malfunction_L2,
    CB_FAULT_ccid_selftest_fault,
    CB_FAULT_leak_current,
    CB_FAULT_ground_fault,
    CB_FAULT_mcu,
    CB_FAULT_adc_hang,
    CB_FAULT_adc_short,
    CB_FAULT_OC1,
    CB_FAULT_OC2,
    CB_FAULT_OC3,
    CB_FAULT_OV1,
    CB_FAULT_OV2,
    CB_FAULT_OV3,
    CB_FAULT_UV1,
    CB_FAULT_UV2,
    CB_FAULT_UV3,
    CB_FAULT_pilot_short,
    CB_FAULT_pwm_n12_fault,
    CB_FAULT_dutycycle_fault,
    CB_FAULT_VentilationErr,
    CB_FAULT_evse_no_state,
    CB_FAULT_charging_to_typeA,
    CB_FAULT_dying_gasp,
    CB_FAULT_RX_NB_fault,
    CB_FAULT_evse_fault,
    CB_FAULT_cali_value_error,
    CB_FAULT_OT_board,
    CB_FAULT_UT_board,
    CB_FAULT_OT_position1,
    CB_FAULT_OT_position2,
    CB_FAULT_UT_position1,
    CB_FAULT_UT_position2,
    CB_FAULT_INH,
    CB_FAULT_RST,
    CB_FAULT_LN_inverse,
    CB_FAULT_BITS  // 38 named bits
};

// Names of the fault bits, indexed by CbFaultBit.
inline constexpr const char* kCbFaultNames[CB_FAULT_BITS] = {"relay_welding_L1",
                                                             "relay_welding_L2",
                                                             "relay_malfunction_L1",
                                                             "relay_malfunction_L2",
                                                             "ccid_selftest_fault",
                                                             "leak_current",
                                                             "ground_fault",
                                                             "mcu",
                                                             "adc_hang",
                                                             "adc_short",
                                                             "OC1",
                                                             "OC2",
                                                             "OC3",
                                                             "OV1",
                                                             "OV2",
                                                             "OV3",
                                                             "UV1",
                                                             "UV2",
                                                             "UV3",
                                                             "pilot_short",
                                                             "pwm_n12_fault",
                                                             "dutycycle_fault",
                                                             "VentilationErr",
                                                             "evse_no_state",
                                                             "charging_to_typeA",
                                                             "dying_gasp",
                                                             "RX_NB_fault",
                                                             "evse_fault",
                                                             "cali_value_error",
                                                             "OT_board",
                                                             "UT_board",
                                                             "OT_position1",
                                                             "OT_position2",
                                                             "UT_position1",
                                                             "UT_position2",
                                                             "INH",
                                                             "RST",
                                                             "LN_inverse"};

// Held as bytes rather than a uint64_t, so the value doesn't depend on alignment or on the byte
// order of the host. Bit numbers passed to its methods must be 0 to 63, because n / 8 indexes the
// eight bytes directly.
struct __attribute__((packed)) Common_Shm_Fault_S {
    uint8_t bytes[8];  // the word, little-endian

    uint64_t word() const {
        uint64_t w = 0;
        // Starts at the most significant byte and shifts it up as lower ones follow: bytes[0] =
        // 0x01 and bytes[1] = 0x02, the rest zero, give 0x0201.
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | bytes[i];
        return w;
    }
    // For CB_FAULT_pilot_short, n = 19, this reads bytes[2] and shifts it right by 3.
    bool bit(int n) const { return (bytes[n / 8] >> (n % 8)) & 1u; }
    // Reads, changes and writes back a whole byte without atomicity, so it suits a private copy
    // and not a record that others access at the same time.
    void setBit(int n, bool on) {
        const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
        // The bit operators work on int, so ~mask has high bits set; the cast drops them and keeps
        // the low eight.
        bytes[n / 8] = static_cast<uint8_t>(on ? bytes[n / 8] | mask : bytes[n / 8] & ~mask);
    }
};
static_assert(sizeof(Common_Shm_Fault_S) == 8, "fault word is 8 bytes");

// Seventeen 4-byte values followed by ten 2-byte ones, 68 + 20 = 88 bytes. The block starts at
// byte 12 of the record, so a member's record offset is its offset here plus 12.
struct __attribute__((packed)) Common_Shm_measure_value_S {
    // The signedness of each member must match its ShmFieldKind in kCbInstFields, I32 here; a
    // mismatch would turn a negative value into a huge positive one or the reverse.
    int32_t act_power;
    uint32_t act_energy;
    int32_t react_power;
    uint32_t react_energy;
    int32_t apparent_power;
    uint32_t apparent_energy;
    int32_t power_factor;
    uint32_t vrmsL1L2meter;
    uint32_t vrmsL1L2;
    uint32_t vrmsL1G;
    uint32_t vrmsL2G;
    // A reading of 23000 means 230.00 V, so divide by 100 before passing it to code that expects
    // volts.
    uint32_t vrms1;  // 0.01 V
    uint32_t vrms2;
    uint32_t vrms3;
    // A reading of 16000 means 16 A. The ampere limits further down the record use 0.1 A, so the
    // two need scaling before they are compared.
    uint32_t irms1;  // mA
    uint32_t irms2;
    uint32_t irms3;
    // Signed 16-bit, as are the next two, so readings below zero keep their sign when widened.
    int16_t temperature_position1;
    int16_t temperature_position2;
    int16_t temperature_board;
    uint16_t frequence;
    uint16_t debug1;
    uint16_t debug2;
    uint16_t debug3;
    uint16_t debug4;
    uint16_t debug5;
    // Shift right by 11 to get the fraction: 0x8000 gives 16, which is 16/32 or half a unit to add
    // to act_energy. The low 11 bits have to be masked off or shifted out first.
    uint16_t debug6;  // bits 11-15: fraction of act_energy in 1/32 units
};
static_assert(sizeof(Common_Shm_measure_value_S) == 88, "measurements are 88 bytes");

// Every member already falls on its natural offset, but the 4-byte alignment of the measurements
// would round the size up to 208; packing keeps it at 207. Packing also lowers the alignment to 1,
// so don't take an ordinary int pointer to a member.
struct __attribute__((packed)) Common_Shm_CB_Inst_S {
    Common_Shm_State_S cb_state;
    Common_Shm_Fault_S cb_fault;
    Common_Shm_measure_value_S measure_value;
    // In tenths of an ampere, so 160 means 16.0 A.
    uint16_t default_ampere;  // 0.1 A
    uint16_t current_ampere;  // 0.1 A
    uint16_t dip_switch;      // bits 0-3
    // Keeps version at byte 108; these two bytes have no entry in the field table.
    uint8_t reserved[2];
    // A version of eight characters leaves no room for a NUL, so bound reads by the array size
    // instead of using strlen or "%s".
    char version[8];  // NUL-padded, not necessarily terminated
    char model[8];    // "Simu" on the simulator
    // An odd length, which puts data at byte 175. Only single-byte arrays follow the numeric
    // fields, so none of those loses its alignment within the record.
    uint8_t system_log[51];
    char data[32];
};

// The sum is 4 + 8 + 88 + 8 + 8 + 8 + 51 + 32 = 207. cb_inst_publish reads this many bytes from
// its source.
static_assert(sizeof(Common_Shm_CB_Inst_S) == 207, "receive record is 207 bytes");
// These checks pin the numbers that the field table and the helpers repeat as literals. If one
// fails after an edit, correct the layout or change the literals with it.
static_assert(offsetof(Common_Shm_CB_Inst_S, cb_state) == 0);
static_assert(offsetof(Common_Shm_CB_Inst_S, cb_fault) == 4);
// Byte 12 follows the 4 state bytes and the 8 fault bytes.
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value) == 12);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.act_power) == 12);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.act_energy) == 16);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.react_power) == 20);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.react_energy) == 24);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.apparent_power) == 28);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.apparent_energy) == 32);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.power_factor) == 36);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.vrmsL1L2meter) == 40);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.vrmsL1L2) == 44);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.vrmsL1G) == 48);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.vrmsL2G) == 52);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.vrms1) == 56);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.vrms2) == 60);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.vrms3) == 64);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.irms1) == 68);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.irms2) == 72);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.irms3) == 76);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.temperature_position1) == 80);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.temperature_position2) == 82);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.temperature_board) == 84);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.frequence) == 86);
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.debug1) == 88);
// debug2 to debug5 have no check of their own; the fixed ends at 88 and 98 leave exactly four
// 2-byte places between them.
static_assert(offsetof(Common_Shm_CB_Inst_S, measure_value.debug6) == 98);
static_assert(offsetof(Common_Shm_CB_Inst_S, default_ampere) == 100);
static_assert(offsetof(Common_Shm_CB_Inst_S, current_ampere) == 102);
static_assert(offsetof(Common_Shm_CB_Inst_S, dip_switch) == 104);
static_assert(offsetof(Common_Shm_CB_Inst_S, version) == 108);
static_assert(offsetof(Common_Shm_CB_Inst_S, model) == 116);
static_assert(offsetof(Common_Shm_CB_Inst_S, system_log) == 124);
static_assert(offsetof(Common_Shm_CB_Inst_S, data) == 175);

// Byte offset of fault bit n and its bit within that byte.
constexpr uint16_t cb_fault_offset(int n) {
    // The 4 is the offset of cb_fault. Bit 19 lies in byte 4 + 2 = 6 and bit 37, the last named
    // one, in byte 4 + 4 = 8.
    return static_cast<uint16_t>(4 + n / 8);
}
constexpr uint8_t cb_fault_shift(int n) {
    // Bit 19 gives shift 3, so together with cb_fault_offset it is mask 0x08 of byte 6.
    return static_cast<uint8_t>(n % 8);
}

// The receive record's fields that can be set by name (on the simulator), in the
// order tools list them: state bits, the 38 fault bits, measurements, instance.
inline constexpr ShmField kCbInstFields[] = {
    shm_bits("Auth_situ_rcv", 0, 0, 4),
    shm_bits("Plugged", 0, 4, 1),
    shm_bits("Locked", 0, 5, 1),
    shm_bits("Relay_on", 0, 6, 1),
    shm_bits("PWM_on", 0, 7, 1),
    shm_bits("main_state", 1, 0, 2),
    shm_bits("Completed", 1, 2, 1),
    shm_bits("cb_ready", 1, 3, 1),
    shm_bits("resp_nb_ready", 1, 4, 1),
    shm_bits("resp_charging_reserved", 1, 5, 1),
    shm_bits("evse_state", 2, 0, 3),
    shm_bits("cable_resistance", 2, 3, 3),
    shm_bits("socket_type", 2, 6, 1),
    shm_bits("three_phase", 2, 7, 1),
    shm_bits("resp_charger_ready", 3, 0, 1),
    shm_bits("fw_image", 3, 1, 1),
    shm_bits("meter_calibration_state", 3, 2, 3),
#define QV_FAULT(n) shm_bits(kCbFaultNames[n], cb_fault_offset(n), cb_fault_shift(n), 1)
    QV_FAULT(0),
    QV_FAULT(1),
    QV_FAULT(2),
    QV_FAULT(3),
    QV_FAULT(4),
    QV_FAULT(5),
    QV_FAULT(6),
    QV_FAULT(7),
    QV_FAULT(8),
    QV_FAULT(9),
    QV_FAULT(10),
    QV_FAULT(11),
    QV_FAULT(12),
    QV_FAULT(13),
    QV_FAULT(14),
    QV_FAULT(15),
    QV_FAULT(16),
    QV_FAULT(17),
    QV_FAULT(18),
    QV_FAULT(19),
    QV_FAULT(20),
    QV_FAULT(21),
    QV_FAULT(22),
    QV_FAULT(23),
    QV_FAULT(24),
    QV_FAULT(25),
    QV_FAULT(26),
    QV_FAULT(27),
    QV_FAULT(28),
    QV_FAULT(29),
    QV_FAULT(30),
    QV_FAULT(31),
    QV_FAULT(32),
    QV_FAULT(33),
    QV_FAULT(34),
    QV_FAULT(35),
    QV_FAULT(36),
    QV_FAULT(37),
#undef QV_FAULT
    shm_value("act_power", 12, ShmFieldKind::I32),
    shm_value("act_energy", 16, ShmFieldKind::U32),
    shm_value("react_power", 20, ShmFieldKind::I32),
    shm_value("react_energy", 24, ShmFieldKind::U32),
    shm_value("apparent_power", 28, ShmFieldKind::I32),
    shm_value("apparent_energy", 32, ShmFieldKind::U32),
    shm_value("power_factor", 36, ShmFieldKind::I32),
    shm_value("vrmsL1L2meter", 40, ShmFieldKind::U32),
    shm_value("vrmsL1L2", 44, ShmFieldKind::U32),
    shm_value("vrmsL1G", 48, ShmFieldKind::U32),
    shm_value("vrmsL2G", 52, ShmFieldKind::U32),
    shm_value("vrms1", 56, ShmFieldKind::U32),
    shm_value("vrms2", 60, ShmFieldKind::U32),
    shm_value("vrms3", 64, ShmFieldKind::U32),
    shm_value("irms1", 68, ShmFieldKind::U32),
    shm_value("irms2", 72, ShmFieldKind::U32),
    shm_value("irms3", 76, ShmFieldKind::U32),
    shm_value("temperature_position1", 80, ShmFieldKind::I16),
    shm_value("temperature_position2", 82, ShmFieldKind::I16),
    shm_value("temperature_board", 84, ShmFieldKind::I16),
    shm_value("frequence", 86, ShmFieldKind::U16),
    shm_value("debug1", 88, ShmFieldKind::U16),
    shm_value("debug2", 90, ShmFieldKind::U16),
    shm_value("debug3", 92, ShmFieldKind::U16),
    shm_value("debug4", 94, ShmFieldKind::U16),
    shm_value("debug5", 96, ShmFieldKind::U16),
    shm_value("debug6", 98, ShmFieldKind::U16),
    shm_value("default_ampere", 100, ShmFieldKind::U16),
    shm_value("current_ampere", 102, ShmFieldKind::U16),
    shm_value("dip_switch", 104, ShmFieldKind::U16),
};

// A consistent copy of a shared receive record (bytewise, lock-free): copies are taken
// until two in a row agree. The ready bit is looked at again after the copy: a writer that
// clears the record clears the bit first, and one that writes a frame writes the bit's byte
// last (cb_inst_publish), so a copy never shows a ready board with a cleared rest.
inline Common_Shm_CB_Inst_S cb_inst_snapshot(const void* segment) {
    Common_Shm_CB_Inst_S copy;
    Common_Shm_CB_Inst_S again;
    // The first copy may mix two frames if a writer is active, so it isn't used until a second one
    // matches it.
    shm_read_bytes_acquire(&copy, segment, 0, sizeof copy);
    // The limit keeps a busy writer from holding the reader here for ever. After eight differing
    // comparisons the latest copy is used although it wasn't confirmed.
    for (int tries = 0; tries < 8; ++tries) {
        shm_read_bytes_acquire(&again, segment, 0, sizeof again);
        // Comparing raw memory works because the packed struct has no padding bytes with undefined
        // contents.
        if (std::memcmp(&copy, &again, sizeof copy) == 0)
            break;
        // The newer copy becomes the reference, so the next round compares two neighbouring reads
        // and not one against an outdated first read.
        copy = again;
    }
    // Loads the live byte 1 once more and takes bit 3. The correction goes one way: a cleared bit
    // clears cb_ready in the copy, while a bit that has just been set doesn't mark an older copy
    // as ready. The other fields stay as copied, so callers must look at cb_ready before using
    // them.
    if (!((shm_load_byte(segment, 1) >> 3) & 1u))
        copy.cb_state.cb_ready = 0;
    return copy;
}

// Writes a received frame into a shared receive record: the byte of the ready bit last, a
// release, so that a copy showing a ready board holds the rest of this frame.
inline void cb_inst_publish(void* segment, const void* record) {
    // The source must hold a full 207-byte frame; it is read as bytes and so needs no alignment.
    const auto* bytes = static_cast<const uint8_t*>(record);
    // Byte 0 goes separately because byte 1 has to be skipped until the end.
    shm_write_bytes(segment, 0, bytes, 1);
    // Covers bytes 2 to 206, 205 in all. Until the last write the segment still shows the previous
    // frame's byte 1, and the repeated copies in cb_inst_snapshot are there to notice such a
    // mixture.
    shm_write_bytes(segment, 2, bytes + 2, sizeof(Common_Shm_CB_Inst_S) - 2);
    // The release pairs with the acquire reads in cb_inst_snapshot: a reader that sees this byte
    // also sees the writes above. Moving it up would let a ready bit appear before its data.
    shm_write_bytes_release(segment, 1, bytes + 1, 1);
}
