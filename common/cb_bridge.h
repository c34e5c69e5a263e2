// The bridge record (8 bytes, only byte 0 used): corvexd or segview take the serial
// port away from boardlinkd with close_com and trans_stop; boardlinkd reports a
// silent board with com_rx_timeout. Two processes write byte 0, each only its own
// bits, so every change is an atomic read-modify-write of that byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shm_field.h"

struct __attribute__((packed)) Common_Shm_Bridge_S {
    uint8_t close_com : 1;       // corvexd, segview: keep the sending port closed
    uint8_t trans_stop : 1;      // corvexd, segview: send nothing, receiving port closed
    uint8_t com_rx_timeout : 1;  // boardlinkd: 20 reads in a row brought no byte
    uint8_t reserved : 5;
    uint8_t unused[7];
};
static_assert(sizeof(Common_Shm_Bridge_S) == 8, "bridge record is 8 bytes");

enum : uint8_t {
    BRIDGE_CLOSE_COM = 1u << 0,
    BRIDGE_TRANS_STOP = 1u << 1,
    BRIDGE_COM_RX_TIMEOUT = 1u << 2,
};

inline constexpr ShmField kBridgeFields[] = {
    shm_bits("close_com", 0, 0, 1),
    shm_bits("trans_stop", 0, 1, 1),
};

inline uint8_t bridge_load(const void* bridge) {
    return shm_load_byte(bridge, 0);
}

// Sets or clears the given bits of byte 0, keeping every other bit as it is.
inline void bridge_set(void* bridge, uint8_t bits) {
    __atomic_fetch_or(static_cast<uint8_t*>(bridge), bits, __ATOMIC_RELAXED);
}
inline void bridge_clear(void* bridge, uint8_t bits) {
    __atomic_fetch_and(static_cast<uint8_t*>(bridge), static_cast<uint8_t>(~bits),
                       __ATOMIC_RELAXED);
}
