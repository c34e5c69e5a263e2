// The send record (79 bytes, packed, little-endian): the controller's commands, limits
// and thresholds, framed to the control board every 200 ms. Written by corvexd, by
// netwarden through segview, and by segview; read by boardlinkd. Bit fields are
// numbered from the least significant bit of their byte. Shared access goes through
// shm_field.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shm_field.h"

// GCC fills bit fields from the least significant bit on this little-endian target, so the order
// of declaration alone places each flag: Auth_situ_snd = 3 with nb_ready = 1 stores 0x83 in byte
// 0. Reordering flags still passes the size check while moving the bits, and kNbInstFields repeats
// each position by hand, so both must change together.
struct __attribute__((packed)) Common_Shm_NB_Basic_S {
    // byte 0
    uint8_t Auth_situ_snd : 4;
    uint8_t Upgrade : 1;
    uint8_t BurnIn : 1;
    uint8_t reset_evse : 1;
    uint8_t nb_ready : 1;
    // byte 1
    uint8_t motor_lock : 1;
    uint8_t ventilation : 1;
    uint8_t charger_ready : 1;
    uint8_t evse_fault : 1;
    // Fills byte 1 up to eight bits. Without it dutycycle_on would slide to bit 4 of byte 1, and
    // the size check would not notice, since the remaining 20 bits still take 3 bytes.
    uint8_t reserved1 : 4;
    // byte 2
    uint8_t dutycycle_on : 1;
    uint8_t pwm_n12_on : 1;
    uint8_t reserved2 : 6;
};
static_assert(sizeof(Common_Shm_NB_Basic_S) == 3, "command bits are 3 bytes");

struct __attribute__((packed)) Common_Shm_NB_Extend_S {
    uint8_t nb_upgrade : 1;
    uint8_t llm_reduce_current : 1;
    uint8_t charging_reserved : 1;
    uint8_t reserved : 5;
    uint8_t debugcmd;
    uint8_t led_brightness;
};
static_assert(sizeof(Common_Shm_NB_Extend_S) == 3, "extension is 3 bytes");

// Packing gives 4 + 4 + 4 + 1 = 13 bytes; with natural alignment the struct would be padded to 16
// and the fields after it would move.
struct __attribute__((packed)) Common_Shm_NB_MeterCalibration_S {
    int32_t voltage;
    int32_t current;
    int32_t delay;
    // Two bits hold 0 to 3; a larger value is cut to its low bits, so 5 is stored as 1.
    uint8_t calibration_cmd : 2;
    uint8_t reserved : 6;
};
static_assert(sizeof(Common_Shm_NB_MeterCalibration_S) == 13, "calibration is 13 bytes");

// The offsets follow from the packed sizes: 3 + 1 + 3 + 1 + 13 + 3 = 24 bytes before
// assign_ampere, eleven 16-bit fields up to 46, then NB_cmd and 32 bytes of data. A field inserted
// or resized shifts all that follow it.
struct __attribute__((packed)) Common_Shm_NB_Inst_S {
    Common_Shm_NB_Basic_S nb_basic;
    uint8_t reserved1;
    Common_Shm_NB_Extend_S nb_extend;
    uint8_t reserved2;
    Common_Shm_NB_MeterCalibration_S nb_meter_calibration;
    uint8_t reserved3[3];
    // 16.0 A is stored as 160.
    uint16_t assign_ampere;  // 0.1 A
    uint16_t fallback_amps;  // 0.1 A
    uint16_t evse_enable;
    uint16_t overvoltage_high;
    uint16_t overtemperature_high_board;
    uint16_t overtemperature_high_position1;
    uint16_t overtemperature_high_position2;
    uint16_t undervoltage_low;
    // The low temperature limits are signed, unlike the high ones, so they can lie below zero.
    // Read as U16, -10 would appear as 65526, hence I16 in the table.
    int16_t undertemperature_low_board;
    int16_t undertemperature_low_position1;
    int16_t undertemperature_low_position2;
    uint8_t NB_cmd;
    char data[32];
};

static_assert(sizeof(Common_Shm_NB_Inst_S) == 79, "send record is 79 bytes");
// These checks hold the struct to the offsets that kNbInstFields repeats by hand. offsetof cannot
// be applied to a bit field, so the flags and calibration_cmd have no check of their own.
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_basic) == 0);
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_extend) == 4);
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_extend.debugcmd) == 5);
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_extend.led_brightness) == 6);
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_meter_calibration) == 8);
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_meter_calibration.voltage) == 8);
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_meter_calibration.current) == 12);
static_assert(offsetof(Common_Shm_NB_Inst_S, nb_meter_calibration.delay) == 16);
static_assert(offsetof(Common_Shm_NB_Inst_S, assign_ampere) == 24);
static_assert(offsetof(Common_Shm_NB_Inst_S, fallback_amps) == 26);
static_assert(offsetof(Common_Shm_NB_Inst_S, evse_enable) == 28);
static_assert(offsetof(Common_Shm_NB_Inst_S, overvoltage_high) == 30);
static_assert(offsetof(Common_Shm_NB_Inst_S, overtemperature_high_board) == 32);
static_assert(offsetof(Common_Shm_NB_Inst_S, overtemperature_high_position1) == 34);
static_assert(offsetof(Common_Shm_NB_Inst_S, overtemperature_high_position2) == 36);
static_assert(offsetof(Common_Shm_NB_Inst_S, undervoltage_low) == 38);
static_assert(offsetof(Common_Shm_NB_Inst_S, undertemperature_low_board) == 40);
static_assert(offsetof(Common_Shm_NB_Inst_S, undertemperature_low_position1) == 42);
static_assert(offsetof(Common_Shm_NB_Inst_S, undertemperature_low_position2) == 44);
static_assert(offsetof(Common_Shm_NB_Inst_S, NB_cmd) == 46);
static_assert(offsetof(Common_Shm_NB_Inst_S, data) == 47);

// The send record's numeric fields by name, in the order tools list them. `data`
// (char[32] at 47) is a text and set on its own.
inline constexpr ShmField kNbInstFields[] = {
    shm_bits("Auth_situ_snd", 0, 0, 4),
    shm_bits("Upgrade", 0, 4, 1),
    shm_bits("BurnIn", 0, 5, 1),
    shm_bits("reset_evse", 0, 6, 1),
    shm_bits("nb_ready", 0, 7, 1),
    shm_bits("motor_lock", 1, 0, 1),
    shm_bits("ventilation", 1, 1, 1),
    shm_bits("charger_ready", 1, 2, 1),
    shm_bits("evse_fault", 1, 3, 1),
    shm_bits("dutycycle_on", 2, 0, 1),
    shm_bits("pwm_n12_on", 2, 1, 1),
    shm_bits("nb_upgrade", 4, 0, 1),
    shm_bits("llm_reduce_current", 4, 1, 1),
    shm_bits("charging_reserved", 4, 2, 1),
    shm_value("debugcmd", 5, ShmFieldKind::U8),
    shm_value("led_brightness", 6, ShmFieldKind::U8),
    shm_value("voltage", 8, ShmFieldKind::I32),
    shm_value("current", 12, ShmFieldKind::I32),
    shm_value("delay", 16, ShmFieldKind::I32),
    shm_bits("calibration_cmd", 20, 0, 2),
    shm_value("assign_ampere", 24, ShmFieldKind::U16),
    shm_value("fallback_amps", 26, ShmFieldKind::U16),
    shm_value("evse_enable", 28, ShmFieldKind::U16),
    shm_value("overvoltage_high", 30, ShmFieldKind::U16),
    shm_value("undervoltage_low", 38, ShmFieldKind::U16),
    shm_value("overtemperature_high_board", 32, ShmFieldKind::U16),
    shm_value("overtemperature_high_position1", 34, ShmFieldKind::U16),
    shm_value("overtemperature_high_position2", 36, ShmFieldKind::U16),
    shm_value("undertemperature_low_board", 40, ShmFieldKind::I16),
    shm_value("undertemperature_low_position1", 42, ShmFieldKind::I16),
    shm_value("undertemperature_low_position2", 44, ShmFieldKind::I16),
    shm_value("NB_cmd", 46, ShmFieldKind::U8),
};

// Offset 47 plus length 32 ends exactly at the record's size, 79; a new length for data has to be
// entered here too.
inline constexpr ShmField kNbInstData = {"data", 47, ShmFieldKind::Text, 0, 32};

// Copies the whole record into a local one, so the caller can read fields, bit fields included, by
// plain member access without touching the segment again. segment must point to the start of at
// least 79 readable bytes.
inline Common_Shm_NB_Inst_S nb_inst_snapshot(const void* segment) {
    Common_Shm_NB_Inst_S copy;
    shm_read_bytes(&copy, segment, 0, sizeof copy);
    return copy;
}
