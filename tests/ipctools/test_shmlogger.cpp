// shmlogger as a process in the sandbox over segments this test holds: the lines it appends
// to "/tmp/segview.log" as the records change.
#include <sys/shm.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "shm_field.h"
#include "wait_until.h"

namespace {

constexpr const char* kLog = "/tmp/segview.log";
constexpr int kWaitMs = 10000;

// A line without its time stamp, split at ", ": kind, then the groups and numbers.
struct Line {
    std::string stamp;
    std::vector<std::string> parts;
    std::string rest;  // after the stamp
};

Line parse(const std::string& line) {
    Line l;
    const size_t cut = line.find(", ");
    l.stamp = line.substr(0, cut);
    l.rest = cut == std::string::npos ? "" : line.substr(cut + 2);
    for (size_t at = 0, end; at < l.rest.size(); at = end + 2) {
        end = l.rest.find(", ", at);
        if (end == std::string::npos) {
            l.parts.push_back(l.rest.substr(at));
            break;
        }
        l.parts.push_back(l.rest.substr(at, end - at));
    }
    return l;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

class ShmloggerTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/shmlogger", testProgram("shmlogger"));
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            ASSERT_EQ(shmctrl_attach(row), 0);
    }
    void TearDown() override {
        logger.reset();
        for (int row = 0; row < QV_SHM_ROWS; ++row)
            if (qv_shm_mapping[row].shmid != -1)
                qv_shm_delete(row);
    }
    void start() {
        logger = std::make_unique<BackgroundProcess>(std::vector<std::string>{"/usr/bin/shmlogger"},
                                                     root.real("/tmp/shmlogger.out"));
        ASSERT_TRUE(logger->started());
    }
    static void put(int row, size_t offset, const std::vector<uint8_t>& bytes) {
        shm_write_bytes(qv_shm_mapping[row].address, offset, bytes.data(), bytes.size());
    }
    static void put16(int row, size_t offset, uint16_t v) {
        put(row, offset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    static void put32(int row, size_t offset, uint32_t v) {
        put(row, offset,
            {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
             static_cast<uint8_t>(v >> 24)});
    }
    static void putText(int row, size_t offset, const std::string& text) {
        put(row, offset, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The whole lines of the log.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        if (!root.exists(kLog))
            return out;
        const std::string log = root.readFile(kLog);
        size_t start = 0;
        for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(log.substr(start, end - start));
        return out;
    }
    // Waits for count lines in all; returns the lines from `from` on.
    std::vector<std::string> linesFrom(size_t from, size_t count) {
        EXPECT_TRUE(waitUntil([&] { return lines().size() >= from + count; }, kWaitMs, 10))
            << root.readFile("/tmp/shmlogger.out");
        std::vector<std::string> all = lines();
        return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                                 : std::vector<std::string>{};
    }

    std::unique_ptr<BackgroundProcess> logger;
};

// Segments already holding values give one NB and one CB line at once, every field where
// the table of the line puts it: bytes bit 0 first, NB numbers in the order 24, 26, 28, 30,
// 38, 32, ..., signed fields as unsigned, texts within their fields.
TEST_F(ShmloggerTest, NonZeroSegmentsGiveOneLineOfEachAtStart) {
    // Send record.
    put(QV_SHM_CB_SND, 0, {0x01, 0x80, 0x03, 0x00});
    put(QV_SHM_CB_SND, 6, {0x50});        // led_brightness 80
    put32(QV_SHM_CB_SND, 8, 0x000000FF);  // calibration voltage
    put16(QV_SHM_CB_SND, 24, 320);        // assign_ampere
    put16(QV_SHM_CB_SND, 26, 60);         // fallback_amps
    put16(QV_SHM_CB_SND, 28, 1);          // evse_enable
    put16(QV_SHM_CB_SND, 30, 2650);       // overvoltage_high
    put16(QV_SHM_CB_SND, 32, 85);         // overtemperature_high_board
    put16(QV_SHM_CB_SND, 34, 86);
    put16(QV_SHM_CB_SND, 36, 87);
    put16(QV_SHM_CB_SND, 38, 1950);    // undervoltage_low
    put16(QV_SHM_CB_SND, 40, 0xFFFB);  // undertemperature_low_board -5
    put16(QV_SHM_CB_SND, 42, 0xFFF6);  // -10
    put16(QV_SHM_CB_SND, 44, 2);
    // Receive record.
    put(QV_SHM_CB_RCV, 0, {0x10, 0x08, 0x00, 0x01});
    put(QV_SHM_CB_RCV, 4, {0x40, 0, 0, 0, 0, 0, 0, 0x80});
    put32(QV_SHM_CB_RCV, 12, 0xFFFFFFFF);  // act_power -1
    for (uint32_t i = 1; i <= 16; ++i)
        put32(QV_SHM_CB_RCV, 12 + 4 * i, 100 + i);
    put16(QV_SHM_CB_RCV, 80, 25);
    put16(QV_SHM_CB_RCV, 82, 0xFFFF);  // -1
    put16(QV_SHM_CB_RCV, 84, 30);
    put16(QV_SHM_CB_RCV, 86, 50);
    put16(QV_SHM_CB_RCV, 100, 320);
    put16(QV_SHM_CB_RCV, 102, 160);
    put16(QV_SHM_CB_RCV, 104, 5);
    putText(QV_SHM_CB_RCV, 108, "1.02");
    putText(QV_SHM_CB_RCV, 116, "Simu");
    putText(QV_SHM_CB_RCV, 175, "2021-03-04");

    start();
    const std::vector<std::string> got = linesFrom(0, 2);
    ASSERT_EQ(got.size(), 2u);
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    for (const std::string& line : got)
        EXPECT_TRUE(std::regex_match(parse(line).stamp, stamp)) << line;
    EXPECT_EQ(parse(got[0]).rest,
              "NB, 10000000 00000001 11000000 00000000, 00000000 00000000 00001010 00000000, "
              "11111111 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
              "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000, "
              "320, 60, 1, 2650, 1950, 85, 86, 87, 65531, 65526, 2, ");
    EXPECT_EQ(parse(got[1]).rest,
              "CB, 00001000 00010000 00000000 10000000, "
              "00000010 00000000 00000000 00000000 00000000 00000000 00000000 00000001, "
              "4294967295, 101, 102, 103, 104, 105, 106, 107 108 109 110, 111 112 113, "
              "114 115 116, 25 65535 30, 50, 320, 160, 5, 1.02 Simu 2021-03-04 ");

    // Nothing changed since: the next line is the one of the next change alone.
    put(QV_SHM_CB_SND, 5, {0x07});  // debugcmd
    const std::vector<std::string> next = linesFrom(2, 1);
    ASSERT_EQ(next.size(), 1u) << joinedLines(next);
    EXPECT_EQ(parse(next[0]).parts.at(0), "NB");
    EXPECT_EQ(parse(next[0]).parts.at(2), "00000000 11100000 00001010 00000000");
}

// Which change writes which line. A step's writes go into the segments together; `barrier`
// is a change of the other record written after them, whose line proves that the logger has
// looked at the step's writes (so a step that must write nothing is seen to write nothing).
// Values that must give one line change one byte only, so that the logger cannot take half a
// write for a change of its own.
TEST_F(ShmloggerTest, OnlyTheComparedPartsWriteLines) {
    struct Write {
        int row;
        size_t offset;
        uint16_t value;
    };
    const struct {
        const char* name;
        std::vector<Write> writes;
        std::vector<std::string> kinds;  // of the new lines, in order
        int part;                        // a part of the last new line to check, -1 none
        std::string shown;
    } steps[] = {
        {"led_brightness",
         {{QV_SHM_CB_SND, 6, 80}},
         {"NB"},
         2,
         "00000000 00000000 00001010 00000000"},
        // A threshold alone writes nothing; the receive record's state is the barrier.
        {"overvoltage_high alone",
         {{QV_SHM_CB_SND, 30, 2650}, {QV_SHM_CB_RCV, 0, 0x01}},
         {"CB"},
         -1,
         ""},
        {"undertemperature_low_position2 alone",
         {{QV_SHM_CB_SND, 44, 7}, {QV_SHM_CB_RCV, 0, 0x02}},
         {"CB"},
         -1,
         ""},
        // ... but the next NB line shows them.
        {"assign_ampere", {{QV_SHM_CB_SND, 24, 160}}, {"NB"}, 7, "2650"},
        {"evse_enable", {{QV_SHM_CB_SND, 28, 1}}, {"NB"}, 14, "7"},
        {"calibration current",
         {{QV_SHM_CB_SND, 12, 5}},
         {"NB"},
         3,
         "00000000 00000000 00000000 00000000 10100000 00000000 00000000 00000000 "
         "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"fallback_amps", {{QV_SHM_CB_SND, 26, 100}}, {"NB"}, 5, "100"},
        // A measurement alone writes nothing; the send record's state is the barrier.
        {"act_power alone", {{QV_SHM_CB_RCV, 12, 1234}, {QV_SHM_CB_SND, 0, 0x80}}, {"NB"}, -1, ""},
        {"current_ampere", {{QV_SHM_CB_RCV, 102, 130}}, {"CB"}, 3, "1234"},
        {"default_ampere", {{QV_SHM_CB_RCV, 100, 200}}, {"CB"}, 15, "200"},
        {"fault word",
         {{QV_SHM_CB_RCV, 10, 0x0100}},
         {"CB"},
         2,
         "00000000 00000000 00000000 00000000 00000000 00000000 00000000 10000000"},
        {"both records",
         {{QV_SHM_CB_SND, 1, 0x04}, {QV_SHM_CB_RCV, 1, 0x08}},
         {"NB", "CB"},
         1,
         "01000000 00010000 00000000 00000000"},
        // The bridge is not compared at all; the send record is the barrier.
        {"bridge alone", {{QV_SHM_BRIDGE, 0, 0x07}, {QV_SHM_CB_SND, 6, 81}}, {"NB"}, -1, ""},
    };
    start();
    size_t seen = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        for (const Write& w : step.writes)
            put16(w.row, w.offset, w.value);
        const std::vector<std::string> got = linesFrom(seen, step.kinds.size());
        ASSERT_EQ(got.size(), step.kinds.size()) << joinedLines(got);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(parse(got[i]).parts.at(0), step.kinds[i]) << got[i];
        if (step.part >= 0) {
            EXPECT_EQ(parse(got.back()).parts.at(static_cast<size_t>(step.part)), step.shown)
                << got.back();
        }
        seen += got.size();
    }
}

// The record's texts are NUL-padded and may fill their fields: each is printed within its
// field, never running into the next field or past the record's end.
TEST_F(ShmloggerTest, TextsThatFillTheirFieldsStayWithinThem) {
    putText(QV_SHM_CB_RCV, 108, "ABCDEFGH");                 // version, no terminator
    putText(QV_SHM_CB_RCV, 116, "MODEL-12");                 // model, no terminator
    put(QV_SHM_CB_RCV, 124, std::vector<uint8_t>(51, 'L'));  // system_log behind it
    putText(QV_SHM_CB_RCV, 175, std::string(32, 'd'));       // data up to the record's end
    put(QV_SHM_CB_RCV, 0, {0x01});
    start();
    const std::vector<std::string> got = linesFrom(0, 1);
    ASSERT_EQ(got.size(), 1u);
    const std::string& line = got[0];
    const std::string tail = "ABCDEFGH MODEL-12 " + std::string(32, 'd') + " ";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
}

// Any argument: one usage line, status 1, no segment made, no log written.
TEST(ShmloggerArguments, AnyArgumentIsRefusedTouchingNothing) {
    SandboxRoot root;
    root.linkProgram("/usr/bin/shmlogger", testProgram("shmlogger"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"x"}, std::vector<std::string>{"-h", "1"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> argv{"/usr/bin/shmlogger"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run(argv, options);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.output, "usage: shmlogger\n");
        EXPECT_EQ(::shmget(qv_shm_key(QV_SHM_CB_RCV), 0, 0), -1);
        EXPECT_EQ(::shmget(qv_shm_key(QV_SHM_CB_SND), 0, 0), -1);
        EXPECT_FALSE(root.exists(kLog));
    }
}

}  // namespace
