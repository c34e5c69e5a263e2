// The display segment's record (segment row 4, 200 bytes, packed, little-endian): the
// texts the display service last showed. Written by the display service only.
#pragma once

#include <cstddef>
#include <cstdint>

struct __attribute__((packed)) shm_oled_service_data {
    uint8_t reserved[12];
    int32_t update_count;  // setText's counter modulo 10
    int32_t aux_value;
    uint8_t line1[64];  // display bytes of line 1 (up to 20 used)
    int32_t line1_len;
    char fee[32];
    char currency[4];
    int32_t line2_off;  // nonzero: line 2 is not drawn
    uint8_t line2[64];
    int32_t line2_len;
    int32_t status_glyph;  // 1, 2 or 3: a glyph at the end of line 2
};

static_assert(sizeof(shm_oled_service_data) == 200, "display record size");
static_assert(offsetof(shm_oled_service_data, update_count) == 12, "update_count");
static_assert(offsetof(shm_oled_service_data, aux_value) == 16, "aux_value");
static_assert(offsetof(shm_oled_service_data, line1) == 20, "line1");
static_assert(offsetof(shm_oled_service_data, line1_len) == 84, "line1_len");
static_assert(offsetof(shm_oled_service_data, fee) == 88, "fee");
static_assert(offsetof(shm_oled_service_data, currency) == 120, "currency");
static_assert(offsetof(shm_oled_service_data, line2_off) == 124, "line2_off");
static_assert(offsetof(shm_oled_service_data, line2) == 128, "line2");
static_assert(offsetof(shm_oled_service_data, line2_len) == 192, "line2_len");
static_assert(offsetof(shm_oled_service_data, status_glyph) == 196, "status_glyph");
