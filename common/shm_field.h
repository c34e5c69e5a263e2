// Named fields of the segment records and lock-free access to them.
// Segments are shared with other processes that write without a lock, each its own
// fields; every access here goes byte by byte through atomic operations, and bit
// fields are changed by a compare-and-swap on their byte, so a bit another process
// writes into the same byte at the same moment is never lost. Header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

enum class ShmFieldKind : uint8_t { Bits, U8, U16, I16, U32, I32, Text };

// One field of a record: its name as tools show it, byte offset, and for Bits the
// first bit (numbered from the least significant bit of the byte) and bit count; for
// Text the width of the array.
struct ShmField {
    const char* name;
    uint16_t offset;
    ShmFieldKind kind;
    uint8_t shift = 0;
    uint8_t width = 0;
};

constexpr ShmField shm_bits(const char* name, uint16_t offset, uint8_t shift, uint8_t width) {
    return ShmField{name, offset, ShmFieldKind::Bits, shift, width};
}
constexpr ShmField shm_value(const char* name, uint16_t offset, ShmFieldKind kind) {
    return ShmField{name, offset, kind, 0, 0};
}

inline uint8_t shm_load_byte(const void* base, size_t offset) {
    return __atomic_load_n(static_cast<const uint8_t*>(base) + offset, __ATOMIC_RELAXED);
}

inline void shm_store_byte(void* base, size_t offset, uint8_t value) {
    __atomic_store_n(static_cast<uint8_t*>(base) + offset, value, __ATOMIC_RELAXED);
}

// Copies n bytes out of a shared record (a reader may see a mix of two writes, as
// the records allow).
inline void shm_read_bytes(void* dst, const void* base, size_t offset, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i)
        out[i] = shm_load_byte(base, offset + i);
}

inline void shm_write_bytes(void* base, size_t offset, const void* src, size_t n) {
    const auto* in = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i)
        shm_store_byte(base, offset + i, in[i]);
}

// As shm_read_bytes, each byte an acquire load: a byte that one of shm_write_bytes_release's
// stores wrote brings along everything its writer did before that store.
inline void shm_read_bytes_acquire(void* dst, const void* base, size_t offset, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    const auto* in = static_cast<const uint8_t*>(base) + offset;
    for (size_t i = 0; i < n; ++i)
        out[i] = __atomic_load_n(in + i, __ATOMIC_ACQUIRE);
}

// As shm_write_bytes, each byte a release store.
inline void shm_write_bytes_release(void* base, size_t offset, const void* src, size_t n) {
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(base) + offset;
    for (size_t i = 0; i < n; ++i)
        __atomic_store_n(out + i, in[i], __ATOMIC_RELEASE);
}

// Replaces bits [shift, shift + width) of one byte with the low bits of value,
// leaving every other bit of the byte as it is at the moment of the write.
inline void shm_update_bits(void* base, size_t offset, unsigned shift, unsigned width,
                            unsigned value) {
    auto* byte = static_cast<uint8_t*>(base) + offset;
    const uint8_t mask = static_cast<uint8_t>(((1u << width) - 1u) << shift);
    const uint8_t bits = static_cast<uint8_t>((value << shift) & mask);
    uint8_t old = __atomic_load_n(byte, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(byte, &old, static_cast<uint8_t>((old & ~mask) | bits),
                                        true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

// The field's value; Bits, U8, U16 and U32 unsigned, I16 and I32 sign-extended.
// Text fields read as 0.
inline int64_t shm_field_get(const void* base, const ShmField& f) {
    uint8_t b[4] = {0, 0, 0, 0};
    switch (f.kind) {
        case ShmFieldKind::Bits:
            return (shm_load_byte(base, f.offset) >> f.shift) & ((1u << f.width) - 1u);
        case ShmFieldKind::U8:
            return shm_load_byte(base, f.offset);
        case ShmFieldKind::U16:
        case ShmFieldKind::I16: {
            shm_read_bytes(b, base, f.offset, 2);
            const uint16_t v = static_cast<uint16_t>(b[0] | (b[1] << 8));
            return f.kind == ShmFieldKind::U16 ? int64_t{v} : int64_t{static_cast<int16_t>(v)};
        }
        case ShmFieldKind::U32:
        case ShmFieldKind::I32: {
            shm_read_bytes(b, base, f.offset, 4);
            const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                               (static_cast<uint32_t>(b[2]) << 16) |
                               (static_cast<uint32_t>(b[3]) << 24);
            return f.kind == ShmFieldKind::U32 ? int64_t{v} : int64_t{static_cast<int32_t>(v)};
        }
        case ShmFieldKind::Text:
            break;
    }
    return 0;
}

// Writes the low bits of value that the field holds (k bits, 8, 16 or 32), little-endian,
// touching no other byte and no other bit. Text fields are not written here.
inline void shm_field_set(void* base, const ShmField& f, int64_t value) {
    const auto v = static_cast<uint32_t>(value);
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    switch (f.kind) {
        case ShmFieldKind::Bits:
            shm_update_bits(base, f.offset, f.shift, f.width, v);
            break;
        case ShmFieldKind::U8:
            shm_store_byte(base, f.offset, b[0]);
            break;
        case ShmFieldKind::U16:
        case ShmFieldKind::I16:
            shm_write_bytes(base, f.offset, b, 2);
            break;
        case ShmFieldKind::U32:
        case ShmFieldKind::I32:
            shm_write_bytes(base, f.offset, b, 4);
            break;
        case ShmFieldKind::Text:
            break;
    }
}

// The field of a table with exactly this name (case matters), or null.
template <size_t N>
const ShmField* shm_field_find(const ShmField (&table)[N], std::string_view name) {
    for (const ShmField& f : table)
        if (name == f.name)
            return &f;
    return nullptr;
}
