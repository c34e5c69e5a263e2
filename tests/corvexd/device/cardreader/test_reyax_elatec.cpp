// The REYAX and ELATEC drivers against pty emulators of the modules.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elatec.h"
#include "reader_emulator.h"
#include "reyax.h"
#include "sandbox.h"
#include "serialport.h"

namespace {

using Log = std::vector<std::string>;

// The text is captured by value, so the responder still holds it after the caller's string is
// gone. It gives the same answer to any command and leaves the second half of the Reply, where
// text that arrives late would go, empty.
ReaderEmulator::Responder answer(const std::string& text) {
    return [text](const std::string&) -> ReaderEmulator::Reply { return {text, ""}; };
}

// A module's driver with its port open on the emulator.
template <ReaderEmulator::Family F, ReaderEmulator::Responder (*Module)(ModuleState*),
          int (*Open)(const char*)>
class ModuleTest : public SandboxTest {
protected:
    // The responder goes in before the port is opened, so anything the driver sends while opening
    // already meets a working module. If the ASSERT fails, gtest skips the test body but still
    // runs TearDown, so port_close is also called after a failed open.
    void SetUp() override {
        emulator.setResponder(Module(&module));
        ASSERT_EQ(1, Open(root.real("/dev/ttyS1").c_str()));
    }
    void TearDown() override { port_close(); }

    // Declared before the emulator and therefore destroyed after it: the responder installed in
    // SetUp works on this object through a pointer. Tests also change it directly to alter what
    // the module answers.
    ModuleState module;
    ReaderEmulator emulator{F};
};

struct VersionCase {
    const char* name;
    std::string answer;
    int result;
    // The text expected in the caller's buffer after the query, whether it succeeded or not. With
    // 16 bytes this is at most 15 characters and the terminator.
    const char* version;
};

// Each answer given to a version query of a 16-byte buffer.
template <size_t N>
void checkVersions(ReaderEmulator& emulator, const VersionCase (&cases)[N],
                   int (*query)(char*, size_t)) {
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.setResponder(answer(c.answer));
        emulator.clearLog();
        // Zeroed anew for each case, so a failed query that writes nothing compares equal to ""
        // and no text is left over from the case before.
        char version[16] = {};
        EXPECT_EQ(c.result, query(version, sizeof version));
        EXPECT_STREQ(c.version, version);
    }
}

using ReyaxTest = ModuleTest<ReaderEmulator::Family::At, reyaxModule, REYAX_Open_ComPort>;

TEST_F(ReyaxTest, SetCommandsCompareTheAnswerStart) {
    EXPECT_EQ(1, REYAX_LedSet(0));
    EXPECT_EQ(emulator.log(), (Log{"tx AT+LED:0\r\n", "wait 200"}));
    EXPECT_EQ(1, REYAX_Is_Ok());

    // A well-formed answer carrying another value than the one sent counts as a failure: +LED:1
    // does not confirm AT+LED:0. It also turns the flag behind REYAX_Is_Ok to 0.
    emulator.setResponder(answer("+LED:1\r\n"));
    EXPECT_EQ(0, REYAX_LedSet(0));
    EXPECT_EQ(0, REYAX_Is_Ok());

    emulator.clearLog();
    emulator.setResponder(reyaxModule(&module));
    EXPECT_EQ(1, REYAX_BuzzerSet(30));
    EXPECT_EQ(emulator.log(), (Log{"tx AT+BUZON:30\r\n", "wait 200"}));
    emulator.setResponder(answer("+BUZ:30OK"));  // no line end after the number
    EXPECT_EQ(0, REYAX_BuzzerSet(30));

    emulator.setResponder(reyaxModule(&module));
    EXPECT_EQ(1, REYAX_TXPSet(7));
    EXPECT_EQ(1, REYAX_Reset());
    // Cleared so that the log shows the close alone, which waits 100 ms and sends no command. The
    // close after it finds the port already closed and still returns 1.
    emulator.clearLog();
    EXPECT_EQ(1, REYAX_Close_ComPort());
    EXPECT_EQ(emulator.log(), (Log{"wait 100"}));
    EXPECT_EQ(1, REYAX_Close_ComPort());
}

TEST_F(ReyaxTest, ScanResults) {
    struct Case {
        const char* name;
        std::string answer;
        int result;
        const char* id;
        bool pause;  // the 500 ms pause of a bad answer
        // Separate from result, because a scan that finds no card is still a good exchange:
        // "+SCAN:" gives result 0 and ok 1. In the table ok drops to 0, together with the pause,
        // just where the answer does not begin with the whole "+SCAN:" prefix, so "+SCA" fails
        // both ways.
        int ok;
    };
    // The id buffer has 21 bytes, so 20 characters and the terminator fit, while 30 are refused
    // with an empty id instead of being cut. In "+SCAN:E2\r80:" the line end is at index 8 and the
    // last colon at index 11, so no number lies between colon and line end.
    const Case cases[] = {
        {"card", "+SCAN:E2801160600002\r\n", 1, "E2801160600002", false, 1},
        {"no card", "+SCAN:\r\n", 0, "", false, 1},
        {"other answer", "+LED:0\r\n", 0, "", true, 0},
        {"nothing", "", 0, "", true, 0},
        {"cut short", "+SCA", 0, "", true, 0},
        {"no line end", "+SCAN:E280", 0, "", false, 1},
        {"line end before the last colon", "+SCAN:E2\r80:", 0, "", false, 1},
        {"number longer than the id buffer", "+SCAN:" + std::string(30, '7') + "\r\n", 0, "", false,
         1},
        {"answer longer than the buffer", "+SCAN:" + std::string(300, '7') + "\r\n", 0, "", false,
         1},
        {"twenty characters fit", "+SCAN:" + std::string(20, '7') + "\r\n", 1,
         "77777777777777777777", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        REYAX_Close_ComPort();  // a fresh open sets the ok flag again
        ASSERT_EQ(1, REYAX_Open_ComPort(root.real("/dev/ttyS1").c_str()));
        // The scripted answer is installed only after the reopen, and the real module is put back
        // at the end of the round. The close and open of the next case therefore never run against
        // a broken answer.
        emulator.setResponder(answer(c.answer));
        emulator.clearLog();
        char id[21];
        std::memset(id, 0, sizeof id);
        EXPECT_EQ(c.result, REYAX_Request_CardSN(id, sizeof id));
        EXPECT_STREQ(c.id, id);
        // The command and the 200 ms wait for its answer are the same in every case; only a bad
        // answer adds the second, longer wait.
        Log expected{"tx AT+SCAN:15\r\n", "wait 200"};
        if (c.pause)
            expected.push_back("wait 500");
        EXPECT_EQ(emulator.log(), expected);
        EXPECT_EQ(c.ok, REYAX_Is_Ok());
        emulator.setResponder(reyaxModule(&module));
    }
}

TEST_F(ReyaxTest, FirmwareVersion) {
    // The version is the text in the last pair of brackets, so [a][b] gives b. Unlike a card
    // number, one that is too long is cut and still counts as success: 40 characters become 15.
    // Brackets alone are not enough, since +LED:[1] fails for its prefix.
    const VersionCase cases[] = {
        {"version", "+VER:[RYRR30D 1.2]\r\n", 1, "RYRR30D 1.2"},
        {"last brackets", "+VER:[a][b]\r\n", 1, "b"},
        {"too long for the buffer", "+VER:[" + std::string(40, 'v') + "]\r\n", 1,
         "vvvvvvvvvvvvvvv"},
        {"brackets reversed", "+VER:]x[\r\n", 0, ""},
        {"no brackets", "+VER:1.2\r\n", 0, ""},
        {"other answer", "+LED:[1]\r\n", 0, ""},
    };
    checkVersions(emulator, cases, REYAX_Read_Firmware);
    // The emulator still has the responder of the last case, so this query gets +LED:[1] once
    // more. That shows the waits of a bad answer in the log: 200 ms, then 500 ms.
    emulator.clearLog();
    char version[16] = {};
    EXPECT_EQ(0, REYAX_Read_Firmware(version, sizeof version));
    EXPECT_EQ(emulator.log(), (Log{"tx AT+VER\r\n", "wait 200", "wait 500"}));
}

TEST_F(ReyaxTest, LateAnswerIsDiscardedBeforeTheNextCommand) {
    // An empty first half makes the LED command see silence and fail; the second half is held back
    // until the emulator is serviced. Were it still in the input when the scan reads, the scan
    // would meet +LED:0 in place of its own answer.
    emulator.setResponder([](const std::string&) -> ReaderEmulator::Reply {
        return {"", "+LED:0\r\n"};
    });
    EXPECT_EQ(0, REYAX_LedSet(0));
    emulator.setResponder(reyaxModule(&module));
    emulator.service(10);  // the late answer arrives between the commands
    module.card = "1234";
    char id[21] = {};
    EXPECT_EQ(1, REYAX_Request_CardSN(id, sizeof id));
    EXPECT_STREQ("1234", id);
}

using ElatecTest = ModuleTest<ReaderEmulator::Family::Elatec, elatecModule, ELATEC_Open_ComPort>;

TEST_F(ElatecTest, SingleCharacterCommands) {
    char version[64] = {};
    EXPECT_EQ(1, ELATEC_Read_New_Firmware(version, sizeof version));
    EXPECT_STREQ("TWN4 MultiTech 4.0", version);
    EXPECT_EQ(1, ELATEC_enable());
    EXPECT_EQ(1, ELATEC_disable());
    // The log has not been cleared since the port was opened, so it covers all three calls in
    // order. Each command is a single character without a line end, and the version query waits
    // 800 ms where the others wait 100.
    EXPECT_EQ(emulator.log(), (Log{"tx 0", "wait 800", "tx 2", "wait 100", "tx 1", "wait 100"}));

    // The character in front of OK is dropped along with it, so ABCDOK and a carriage return give
    // ABC. A bare OK is a success with an empty version, which callers can tell from silence only
    // by the result.
    const VersionCase cases[] = {
        {"O, K and a carriage return", "ABCDOK\r", 1, "ABC"},
        {"only OK", "OK\r", 1, ""},
        {"no K", "ABCD\r\n", 0, ""},
        {"silent", "", 0, ""},
        {"too long for the buffer", std::string(100, 'v') + "OK\r", 1, "vvvvvvvvvvvvvvv"},
    };
    checkVersions(emulator, cases, ELATEC_Read_New_Firmware);
    emulator.setResponder(answer("ERR"));
    EXPECT_EQ(0, ELATEC_enable());
}

TEST_F(ElatecTest, CardLines) {
    struct Case {
        const char* name;
        // Runs parallel to results and ids: entry i of each belongs to the same poll. An empty
        // string sends nothing before that poll.
        std::vector<std::string> reads;  // one per poll
        std::vector<int> results;
        std::vector<std::string> ids;
    };
    // The id can be filled although the result is 0: after "12AB" the partial number is already in
    // the buffer, and the next poll completes it to 12ABCD. After 25 nines the driver also
    // discards the following 999 up to its line end, so that a tail is not taken for a card; 5555
    // is then read normally.
    const Case cases[] = {
        {"one line", {"\r\n1234ABCD\r\n"}, {1}, {"1234ABCD"}},
        {"two lines take the first", {"11\r\n22\r\n", ""}, {1, 0}, {"11", ""}},
        {"cut short, completed later", {"12AB", "CD\r\n"}, {0, 1}, {"12AB", "12ABCD"}},
        {"nothing", {""}, {0}, {""}},
        {"twenty characters fit", {std::string(20, '9') + "\r"}, {1}, {std::string(20, '9')}},
        {"too long, its rest dropped",
         {std::string(25, '9'), "999\r\n", "5555\r\n"},
         {0, 0, 1},
         {"", "", "5555"}},
    };
    // The port is not reopened between cases, so each case has to end with no unfinished line, or
    // its remainder would run into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            if (!c.reads[i].empty())
                emulator.send(c.reads[i]);
            // A new empty buffer for each poll: when the second poll returns 12ABCD, the 12AB must
            // have been kept by the driver and not by the caller.
            char id[21] = {};
            EXPECT_EQ(c.results[i], ELATEC_Read_CardID(id, sizeof id)) << i;
            EXPECT_EQ(c.ids[i], id) << i;
        }
    }
}

}  // namespace
