// Board link frame round of the 207-byte receive record (encode, then reassemble,
// unescape and check the CRC), beside a bare table CRC over the same bytes. The
// round is meant to stay within 4 times the bare CRC.
#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include "board_frame.h"

namespace {

constexpr size_t kRecord = 207;

struct Record {
    uint8_t bytes[kRecord];
    Record() {
        for (size_t i = 0; i < kRecord; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
};

const Record g_record;

// The same table as the codec's, built here so the baseline owes nothing to it.
struct BareCrc {
    uint16_t table[256];
    BareCrc() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            table[i] = crc;
        }
    }
    uint16_t operator()(const uint8_t* data, size_t len) const {
        uint16_t crc = 0xFFFF;
        for (size_t i = 0; i < len; ++i)
            crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
        return crc;
    }
};

void BM_FrameEncodeDecode(benchmark::State& state) {
    uint8_t wire[frame_max_wire(kRecord)];
    FrameReceiver receiver(kRecord);
    uint16_t seq = 0;
    for (auto _ : state) {
        const size_t n = frame_build(seq++, g_record.bytes, kRecord, wire, sizeof wire);
        receiver.append(wire, n);
        if (receiver.take() != FrameResult::Good) state.SkipWithError("frame not decoded");
        benchmark::DoNotOptimize(receiver.payload()[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
    state.counters["bound_x_bare_crc"] = 4;
}

void BM_BareTableCrc(benchmark::State& state) {
    static const BareCrc crc;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_record.bytes);
        benchmark::DoNotOptimize(crc(g_record.bytes, kRecord));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}

BENCHMARK(BM_FrameEncodeDecode);
BENCHMARK(BM_BareTableCrc);

}  // namespace

BENCHMARK_MAIN();
