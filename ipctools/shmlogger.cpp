/*
 * Polls two shared-memory records about ten times a second and appends one text line to a log for
 * each record whose watched bytes changed. The main loop copies both records into local buffers,
 * passes them with a time stamp to the logger object and writes whatever text comes back. The
 * logger holds the last seen bytes, so comparing and formatting never touch shared memory or the
 * file. The segments must be attached before the loop, which takes the addresses straight from the
 * mapping table.
 */
#include "shmlogger.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "ctimer.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "shm_field.h"

namespace {

constexpr const char* kLogFile = "/tmp/segview.log";
constexpr int kPeriodMs = 100;

// Compared parts: [begin, end) byte ranges of each record.
struct Range {
    size_t begin;
    size_t end;
};
// Only these ranges trigger a line, although a line prints more. A change in send bytes 30 to 45
// alone is seen in the log only when a watched range changes too. takeChanges does not check the
// ranges, so they must lie inside the record.
constexpr Range kSndParts[] = {{0, 4}, {4, 8}, {8, 24}, {24, 26}, {26, 28}, {28, 30}};
constexpr Range kRcvParts[] = {{0, 4}, {4, 12}, {100, 102}, {102, 104}};

// Takes the changed parts of `now` into `copy`; true when any changed.
template <size_t N, size_t P>
bool takeChanges(uint8_t (&copy)[N], const uint8_t (&now)[N], const Range (&parts)[P]) {
    // Every part is visited even after a difference is found. Stopping early would leave a later
    // part stale and cause a second line on the next step.
    bool changed = false;
    for (const Range& r : parts) {
        if (std::memcmp(copy + r.begin, now + r.begin, r.end - r.begin) != 0) {
            std::memcpy(copy + r.begin, now + r.begin, r.end - r.begin);
            changed = true;
        }
    }
    return changed;
}

uint16_t u16(const uint8_t* p, size_t at) {
    // Low byte first: the bytes 0x34, 0x12 give 0x1234. Reading by bytes needs no alignment.
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}
uint32_t u32(const uint8_t* p, size_t at) {
    return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
           (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

// Each byte as eight '0'/'1' from bit 0 to bit 7, blank-separated, closed by ", ".
void byteGroup(std::string& out, const uint8_t* p, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        if (i != begin)
            out += ' ';
        // Bit 0 comes first, so 0x06 prints as 01100000.
        for (int bit = 0; bit < 8; ++bit)
            out += ((p[i] >> bit) & 1u) ? '1' : '0';
    }
    out += ", ";
}

void number(std::string& out, unsigned long value, const char* after) {
    out += std::to_string(value);
    out += after;
}

std::string localTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char text[32] = "";
    if (localtime_r(&now, &tm))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// A line is lost when the file cannot be opened.
void append(const std::string& lines) {
    // Opened and closed for each write, so a log removed in between is simply created again.
    FILE* f = std::fopen(qv_path(kLogFile).c_str(), "a");
    if (!f)
        return;
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
}

}  // namespace

std::string shmlogger_nb_line(const std::string& time,
                              const uint8_t (&snd)[sizeof(Common_Shm_NB_Inst_S)]) {
    std::string out = time + ", NB, ";
    byteGroup(out, snd, 0, 4);
    byteGroup(out, snd, 4, 8);
    byteGroup(out, snd, 8, 24);
    // Offset 38 is printed between 30 and 32, so the columns do not follow the record's order.
    for (size_t at : {24, 26, 28, 30, 38, 32, 34, 36, 40, 42, 44})
        number(out, u16(snd, at), ", ");
    out += '\n';
    return out;
}

std::string shmlogger_cb_line(const std::string& time,
                              const uint8_t (&rcv)[sizeof(Common_Shm_CB_Inst_S)]) {
    std::string out = time + ", CB, ";
    byteGroup(out, rcv, 0, 4);
    byteGroup(out, rcv, 4, 12);
    for (size_t at = 12; at <= 36; at += 4)
        number(out, u32(rcv, at), ", ");
    number(out, u32(rcv, 40), " ");
    number(out, u32(rcv, 44), " ");
    number(out, u32(rcv, 48), " ");
    number(out, u32(rcv, 52), ", ");
    for (size_t group : {56, 68}) {
        number(out, u32(rcv, group), " ");
        number(out, u32(rcv, group + 4), " ");
        number(out, u32(rcv, group + 8), ", ");
    }
    number(out, u16(rcv, 80), " ");
    number(out, u16(rcv, 82), " ");
    number(out, u16(rcv, 84), ", ");
    for (size_t at : {86, 100, 102, 104})
        number(out, u16(rcv, at), ", ");
    const auto* text = reinterpret_cast<const char*>(rcv);
    const auto& record = *reinterpret_cast<const Common_Shm_CB_Inst_S*>(rcv);
    // The texts may fill their fields without a terminator.
    out += qv_field_text(text + offsetof(Common_Shm_CB_Inst_S, version), sizeof record.version);
    out += ' ';
    out += qv_field_text(text + offsetof(Common_Shm_CB_Inst_S, model), sizeof record.model);
    out += ' ';
    out += qv_field_text(text + offsetof(Common_Shm_CB_Inst_S, data), sizeof record.data);
    out += " \n";
    return out;
}

ShmLogger::ShmLogger() {
    // With zeroed copies, a record whose watched bytes are all zero gives no line on the first
    // step; otherwise its starting state is logged.
    std::memset(snd_, 0, sizeof snd_);
    std::memset(rcv_, 0, sizeof rcv_);
}

std::string ShmLogger::step(const std::string& time,
                            const uint8_t (&snd)[sizeof(Common_Shm_NB_Inst_S)],
                            const uint8_t (&rcv)[sizeof(Common_Shm_CB_Inst_S)]) {
    std::string lines;
    // The line is built from the new record, because the copy is kept up to date only in the
    // watched ranges.
    if (takeChanges(snd_, snd, kSndParts))
        lines += shmlogger_nb_line(time, snd);
    if (takeChanges(rcv_, rcv, kRcvParts))
        lines += shmlogger_cb_line(time, rcv);
    return lines;
}

int shmlogger_main(int argc, char** /*argv*/) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: shmlogger\n");
        return 1;
    }
    for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE}) {
        if (shmctrl_attach(row) != 0) {
            std::fprintf(stderr, "shmlogger: cannot attach segment %d\n", row);
            return 1;
        }
    }
    ShmLogger logger;
    uint8_t snd[sizeof(Common_Shm_NB_Inst_S)];
    uint8_t rcv[sizeof(Common_Shm_CB_Inst_S)];
    for (;;) {
        shm_read_bytes(snd, qv_shm_mapping[QV_SHM_CB_SND].address, 0, sizeof snd);
        shm_read_bytes(rcv, qv_shm_mapping[QV_SHM_CB_RCV].address, 0, sizeof rcv);
        const std::string lines = logger.step(localTime(), snd, rcv);
        if (!lines.empty())
            append(lines);
        // 100 ms is 100000000 ns. The nanosecond field must stay below one second, so a period of
        // 1000 ms or more would have to use the seconds field.
        nanosleep_full(timespec{0, kPeriodMs * 1000000L});
    }
}
