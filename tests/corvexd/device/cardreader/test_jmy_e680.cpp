// The JMY layer and the E680 commands against a pty emulator of the module.
#include <termios.h>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e680.h"
#include "reader_emulator.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

using Log = std::vector<std::string>;

// Each test runs against a fresh emulated module. The port is not opened in SetUp(), because one
// test checks the opening itself.
class E680Test : public SandboxTest {
protected:
    void SetUp() override { emulator.setResponder(e680Module(&module)); }
    // JMY_hComm is global: a port left open here would still be in use when the next test opens
    // its own.
    void TearDown() override { E680_Close_ComPort(); }

    // Opens the port and forgets the exchange of the key load.
    void open() {
        ASSERT_EQ(1, E680_Open_ComPort(root.real("/dev/ttyS1").c_str()));
        // Tests that compare the complete log rely on this; otherwise the key load would come
        // first in it.
        emulator.clearLog();
    }

    ModuleState module;
    ReaderEmulator emulator{ReaderEmulator::Family::Jmy};
};

TEST_F(E680Test, OpenLoadsTheKeyAndClosesWhenUnanswered) {
    ASSERT_EQ(1, E680_Open_ComPort(root.real("/dev/ttyS1").c_str()));
    // The last byte of a frame is the XOR of those before it; in the shorter mode frame, 03 ^ 11 ^
    // 01 gives 13.
    EXPECT_EQ(emulator.log(), (Log{"tx 09 2D 00 C3 A9 5E 17 B0 4D FA", "wait 40"}));
    E680_Close_ComPort();
    EXPECT_EQ(0, JMY_hComm);

    // An open port is not enough for success: without an answer to the key load the open returns 0
    // and leaves the handle at 0, the value for closed.
    module.answers = false;
    EXPECT_EQ(0, E680_Open_ComPort(root.real("/dev/ttyS1").c_str()));
    EXPECT_EQ(0, JMY_hComm);
}

// Every command's frame byte for byte and the fixed wait of its code.
TEST_F(E680Test, FramesAndFixedWaits) {
    open();
    struct Case {
        const char* name;
        std::function<int()> call;
        Log expected;
    };
    char id[21] = {};
    u8 version[30] = {};
    // The last three calls return 0 against the module in its default state, so their lambdas turn
    // the result round to fit the common check for 1. The inventory also shows that a request
    // without success is not followed by a beep. Mode 2 is sent as 01.
    const Case cases[] = {
        {"buzzer 10", [] { return E680_buzzerset(10); }, {"tx 03 14 0A 1D", "wait 40"}},
        {"led 0", [] { return E680_ledset(0); }, {"tx 03 13 00 10", "wait 150"}},
        {"mode on", [] { return E680_Working_Mode_Set(1); }, {"tx 03 11 01 13", "wait 10"}},
        {"mode 2 is on", [] { return E680_Working_Mode_Set(2); }, {"tx 03 11 01 13", "wait 10"}},
        {"mode off", [] { return E680_Working_Mode_Set(0); }, {"tx 03 11 00 12", "wait 10"}},
        {"14443A", [&] { return E680_Request_CardSN(id) ? 0 : 1; }, {"tx 03 20 00 23", "wait 40"}},
        {"15693", [&] { return E680_15693_Inventory(id) ? 0 : 1; }, {"tx 02 5C 5E", "wait 40"}},
        {"version", [&] { return E680_Read_Version(version) ? 0 : 1; }, {"tx 02 10 12", "wait 40"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearLog();
        EXPECT_EQ(1, c.call());
        EXPECT_EQ(emulator.log(), c.expected);
    }
}

TEST_F(E680Test, CardIdsOfEachLength) {
    open();
    struct Case {
        std::string bytes;
        const char* text;
    };
    // Ids of 4, 7 and 10 bytes become 8, 14 and 20 digits. Bytes from 0x80 up, such as A2 and FF,
    // must still give two digits each.
    const Case cases[] = {
        {std::string("\x1A\x2B\x3C\x4D", 4), "1A2B3C4D"},
        {std::string("\x04\xA2\x2B\x1A\x5C\x80\x01", 7), "04A22B1A5C8001"},
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\xFF", 10), "010203040506070809FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        module.card = c.bytes;
        char id[22];
        // The filler shows whether the call ends the text itself: without its own terminator the
        // result would run on in x's up to the zero at index 21.
        std::memset(id, 'x', sizeof id);
        id[21] = 0;
        ASSERT_EQ(1, E680_Request_CardSN(id));
        EXPECT_STREQ(c.text, id);
    }
}

TEST_F(E680Test, EchoedAnswerOfOtherLengthLeavesTheIdEmpty) {
    open();
    emulator.setResponder([](const std::string&) -> ReaderEmulator::Reply {
        // The code is echoed and the checksum is right, but 3 data bytes are none of the id
        // lengths 4, 7 or 10.
        return {jmyFrame({5, 0x20, 1, 2, 3}), ""};
    });
    char id[21] = {};
    // The call succeeds although no id was written, so a result of 1 does not by itself mean that
    // there is a card id.
    EXPECT_EQ(1, E680_Request_CardSN(id));
    EXPECT_STREQ("", id);
}

TEST_F(E680Test, Iso14443BNeedsTheSameSelectorTwice) {
    open();
    int selector = 0x42;
    // The selector is captured by reference, so the second half of the test can change it without
    // installing a new responder. Code 63 answers with 0x42 throughout, 65 with the current
    // selector, and 6E with the 8 id bytes.
    emulator.setResponder([&selector](const std::string& request) -> ReaderEmulator::Reply {
        const int code = static_cast<unsigned char>(request[1]);
        if (code == 0x63)
            return {jmyFrame({3, 0x63, 0x42}), ""};
        if (code == 0x65)
            return {jmyFrame({3, 0x65, selector}), ""};
        if (code == 0x6E)
            return {jmyFrame({10, 0x6E, 1, 2, 3, 4, 5, 6, 7, 8}), ""};
        if (code == 0x14)
            return {jmyFrame({2, 0x14}), ""};
        // An empty reply leaves the request unanswered.
        return {};
    });
    char id[21] = {};
    ASSERT_EQ(1, E680_Request_CardSN_14443B(id));
    EXPECT_STREQ("0102030405060708", id);
    EXPECT_EQ(1, emulator.count("tx 03 14 0A 1D"));  // the beep

    emulator.clearLog();
    // Now 63 gives 0x42 and 65 gives 0x43. The mismatch must end the sequence before 6E asks for
    // the id, and without a beep.
    selector = 0x43;
    char other[21] = {};
    EXPECT_EQ(0, E680_Request_CardSN_14443B(other));
    EXPECT_STREQ("", other);
    EXPECT_EQ(0, emulator.count("tx 03 14 0A 1D"));
    EXPECT_EQ(0, emulator.count("tx 03 6E 00 6D"));
}

TEST_F(E680Test, InventoryBeepsAlsoWithoutAnId) {
    open();
    // Ten data bytes make LEN 12, one byte more than the answer from which an id is taken.
    std::vector<int> answer{12, 0x5C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    emulator.setResponder([&answer](const std::string& request) -> ReaderEmulator::Reply {
        // The beep is a command of its own and needs its own code echoed, not the inventory
        // answer.
        if (request[1] == 0x14)
            return {jmyFrame({2, 0x14}), ""};
        return {jmyFrame(answer), ""};
    });
    char id[21] = {};
    EXPECT_EQ(1, E680_15693_Inventory(id));
    EXPECT_STREQ("", id);
    EXPECT_EQ(1, emulator.count("tx 03 14 0A 1D"));

    // Nine data bytes, LEN 11, are the accepted form and become 18 digits.
    answer = {11, 0x5C, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(1, E680_15693_Inventory(id));
    EXPECT_STREQ("E00102030405060708", id);
}

// Answers a hostile module gives to the card request; none may pass as a card.
TEST_F(E680Test, HostileAnswersAreRefused) {
    open();
    struct Case {
        const char* name;
        std::string answer;
    };
    std::string badSum = jmyFrame({9, 0x20, 1, 2, 3, 4, 5, 6, 7});
    // XOR with a value other than zero always changes the byte, so the checksum can't be right by
    // chance.
    badSum.back() ^= 0x55;
    std::vector<int> longFrame{30, 0x20};
    // The 30 bytes that LEN announces, to which jmyFrame() adds the checksum: 31 on the line.
    longFrame.resize(30, 0x11);
    const std::string tooLong = jmyFrame(longFrame);
    // The answer with LEN 1 and the one with code 0xA0 have correct checksums (01 ^ 20 = 21), so
    // the length and the code must be checked separately. 0xA0 is the requested 0x20 with bit 7
    // set. The cut answer announces LEN 9 but ends after 6 bytes.
    const Case cases[] = {
        {"wrong checksum", badSum},
        {"cut short", jmyFrame({9, 0x20, 1, 2, 3, 4, 5, 6, 7}).substr(0, 6)},
        {"LEN beyond the read", std::string("\xFF\x20\x01\x02\x03", 5)},
        {"LEN below 2", std::string("\x01\x20\x21", 3)},
        {"high bit set on the code", jmyFrame({2, 0xA0})},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.setResponder([&c](const std::string&) -> ReaderEmulator::Reply {
            return {c.answer, ""};
        });
        char id[21] = {};
        EXPECT_EQ(0, E680_Request_CardSN(id));
        EXPECT_STREQ("", id);
    }
    // A frame longer than the read: the rest is not taken by the next command.
    emulator.setResponder([&tooLong](const std::string& request) -> ReaderEmulator::Reply {
        if (request[1] == 0x20)
            return {tooLong, ""};
        return {jmyFrame({2, request[1]}), ""};
    });
    char id[21] = {};
    EXPECT_EQ(0, E680_Request_CardSN(id));  // only 20 of its 31 bytes are read
    // Eleven bytes of the long frame are left over. If they were still queued, this command would
    // take them for the start of its own answer.
    EXPECT_EQ(1, E680_ledset(0));
}

TEST_F(E680Test, LateAnswerIsNotTakenByTheNextCommand) {
    open();
    bool late = true;
    emulator.setResponder([&late](const std::string& request) -> ReaderEmulator::Reply {
        const int code = static_cast<unsigned char>(request[1]);
        if (late) {
            late = false;
            // The second part of a reply is sent later than the first; here the first is empty, so
            // the command waits in vain.
            return {"", jmyFrame({2, code})};
        }
        return {jmyFrame({2, code}), ""};
    });
    EXPECT_EQ(0, E680_Working_Mode_Set(1));
    // The late echo of 11 arrives during the wait of the LED command, ahead of its answer.
    EXPECT_EQ(1, E680_ledset(0));
    // Index 0 holds LEN and index 1 the code, so this proves that the LED answer was taken and not
    // the late 11.
    EXPECT_EQ(0x13, JMY_RCV_DATA[1]);
    // A further command succeeds too, so nothing is left over from the two answers.
    EXPECT_EQ(1, E680_buzzerset(3));
}

TEST_F(E680Test, VersionIsBoundedByTheAnswer) {
    open();
    std::vector<int> answer{2 + 40, 0x10};
    for (int i = 0; i < 40; ++i)
        answer.push_back('A' + i % 26);
    emulator.setResponder([&answer](const std::string&) -> ReaderEmulator::Reply {
        return {jmyFrame(answer), ""};
    });
    u8 version[30];
    std::memset(version, 'x', sizeof version);
    ASSERT_EQ(1, E680_Read_Version(version));
    // Of the 40 characters 29 fit, with the terminator in the last of the 30 bytes.
    EXPECT_EQ(29u, std::strlen(reinterpret_cast<char*>(version)));

    answer = {2 + 4, 0x10, 'V', '1', '.', '2'};
    ASSERT_EQ(1, E680_Read_Version(version));
    // The buffer still holds the longer text, so the shorter one must bring its own terminator.
    EXPECT_STREQ("V1.2", reinterpret_cast<char*>(version));
}

class SerialPortTest : public SandboxTest {
protected:
    void TearDown() override { port_close(); }
};

TEST_F(SerialPortTest, FailedOpenIsNotTakenForAnOpenPort) {
    // No device exists at this path yet. The failed open must leave 0 in the handle, not the -1
    // that open() returns.
    EXPECT_EQ(0, port_init(root.real("/dev/ttyS1").c_str(), 0, 30));
    EXPECT_EQ(0, JMY_hComm);
    EXPECT_EQ(0, reyax_port_init(root.real("/dev/ttyS1").c_str(), 0, 3));
    EXPECT_EQ(0, JMY_hComm);

    PtyPeer peer("/dev/ttyS1");
    ASSERT_EQ(1, port_init(root.real("/dev/ttyS1").c_str(), 0, 30));
    EXPECT_GT(JMY_hComm, 0);
}

TEST_F(SerialPortTest, SecondOpenKeepsTheOpenPortAndCloseIsIdempotent) {
    PtyPeer first("/dev/ttyS1");
    ASSERT_EQ(1, port_init(root.real("/dev/ttyS1").c_str(), 0, 30));
    const int fd = JMY_hComm;
    // While a port is open the path is not even tried: the call reports success and the handle
    // stays the same.
    EXPECT_EQ(1, port_init("/nonexistent", 0, 30));
    EXPECT_EQ(fd, JMY_hComm);
    EXPECT_EQ(1, port_close());
    EXPECT_EQ(0, JMY_hComm);
    EXPECT_EQ(1, port_close());
}

TEST(HexHelpersTest, ConversionsAndValueBlocks) {
    u8 bytes[4] = {};
    // Upper and lower case are accepted, and the odd fifth digit is ignored: two bytes come out
    // and the third stays 0.
    EXPECT_EQ(0, stopb(reinterpret_cast<const u8*>("0aFf1"), 5, bytes));
    EXPECT_EQ(0x0A, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
    EXPECT_EQ(0, bytes[2]);

    u8 partial[2] = {};
    // A bad digit gives -1, but the high half of its byte is already stored: "AG" leaves 0xA0. The
    // output is therefore not to be used after a failure.
    EXPECT_EQ(-1, stopb(reinterpret_cast<const u8*>("0G"), 2, partial));
    EXPECT_EQ(0x00, partial[0]);
    EXPECT_EQ(-1, stopb(reinterpret_cast<const u8*>("AG"), 2, partial));
    EXPECT_EQ(0xA0, partial[0]);

    const u8 in[3] = {0x04, 0xA2, 0x1F};
    u8 text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, pbtos(in, 3, text));
    // Three bytes give six digits and no terminator; the two fillers behind them survive.
    EXPECT_EQ("04A21F##", std::string(reinterpret_cast<char*>(text), 8));

    // A value block holds the amount low byte first, its complement, the amount again, and then a
    // byte and its complement twice: 0x64 is 100 and 0x9B its inverse. Lower-case digits, a
    // differing copy (0x65), a broken tail and a short text are each refused with -1.
    EXPECT_EQ(100, JMY_CheckValueBlock("640000009BFFFFFF6400000004FB04FB"));
    EXPECT_EQ(-1, JMY_CheckValueBlock("640000009bffffff6400000004FB04FB"));
    EXPECT_EQ(-1, JMY_CheckValueBlock("640000009BFFFFFF6500000004FB04FB"));
    EXPECT_EQ(-1, JMY_CheckValueBlock("640000009BFFFFFF6400000004FB05FB"));
    EXPECT_EQ(-1, JMY_CheckValueBlock("6400"));

    char hex[] = "41262001";
    u8 out[16];
    GetResponseMsg(hex, out, 1);
    // 0x26 is doubled to "&&" and the unprintable 0x01 becomes a dot, so four bytes give five
    // characters.
    EXPECT_STREQ("A&& .", reinterpret_cast<char*>(out));
}

}  // namespace

namespace {

// Takes the place of real sleeping: the requested time is noted in the vector passed as context
// and the call returns at once.
void recordWait(int ms, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(ms);
}

class UartTest : public SandboxTest {
protected:
    void SetUp() override { cardreader_set_sleeper(recordWait, &waits); }
    void TearDown() override {
        uart_exit();
        // The sleeper must not outlive this fixture, since its context points at the waits member.
        cardreader_set_sleeper(nullptr, nullptr);
    }
    std::vector<int> waits;
};

TEST_F(UartTest, LineOutAndLineIn) {
    // Without a device, opening and writing give -1 and the count of waiting bytes is 0. Unlike
    // port_init(), uart_init() reports success as 0.
    EXPECT_EQ(-1, uart_init(root.real("/dev/ttySP4").c_str(), 0));
    EXPECT_EQ(-1, uart_write_line(reinterpret_cast<const u8*>("x"), 1));
    EXPECT_EQ(0, uart_bytes_available());

    PtyPeer peer("/dev/ttySP4");
    ASSERT_EQ(0, uart_init(root.real("/dev/ttySP4").c_str(), B9600));
    EXPECT_EQ(0, uart_write_line(reinterpret_cast<const u8*>("UART4FRID"), 9));
    EXPECT_EQ("UART4FRID\r", peer.readExactly(10, 2000));
    // One wait of 10 ms for each of the nine characters, then 100 ms for the line: 190 ms in all.
    std::vector<int> expected(9, 10);
    expected.push_back(100);
    EXPECT_EQ(expected, waits);

    // Canonical input: a carriage return ends the line and becomes a line feed.
    peer.write("UART4FRID\r");
    // The line crosses the pty on its own time, so the count is awaited before the read: nine
    // characters and the line feed make 10.
    ASSERT_TRUE(waitUntil([] { return uart_bytes_available() == 10; }, 2000));
    u8 line[64] = {};
    EXPECT_EQ(10, uart_read(line, sizeof line));
    EXPECT_STREQ("UART4FRID\n", reinterpret_cast<char*>(line));
    EXPECT_EQ(0, uart_exit());
    EXPECT_EQ(0, uart_read(line, sizeof line));
}

}  // namespace
