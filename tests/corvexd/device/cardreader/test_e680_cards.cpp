// The E680 card operations: their frames and waits, and what they take from answers.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e680.h"
#include "e680_cards.h"
#include "reader_emulator.h"
#include "sandbox.h"

namespace {

using Log = std::vector<std::string>;

// Log entry expected for one request. jmyFrame() appends the checksum, so the list passed in
// starts with LEN, which counts itself, the code and the data: {3, 0x70, 1} has LEN 3.
std::string tx(const std::vector<int>& bytes) {
    return "tx " + spacedHex(jmyFrame(bytes));
}

class E680CardsTest : public SandboxTest {
protected:
    void SetUp() override {
        emulator.setResponder(e680Module(&module));
        ASSERT_EQ(1, E680_Open_ComPort(root.real("/dev/ttyS1").c_str()));
        // Opening has already exchanged frames with the module; they must not show up in the first
        // comparison.
        emulator.clearLog();
    }
    void TearDown() override { E680_Close_ComPort(); }
    // The module answers every request with these frame bytes after the code.
    void answerWith(const std::vector<int>& data) {
        // Captured by value, as the responder runs after this call has returned.
        emulator.setResponder([data](const std::string& request) -> ReaderEmulator::Reply {
            // LEN covers itself and the echoed code too, so 16 data bytes give LEN 18.
            std::vector<int> frame{static_cast<int>(data.size()) + 2,
                                   static_cast<unsigned char>(request[1])};
            frame.insert(frame.end(), data.begin(), data.end());
            return {jmyFrame(frame), ""};
        });
    }

    // Declared before the emulator and so destroyed after it, because the responder was given its
    // address.
    ModuleState module;
    ReaderEmulator emulator{ReaderEmulator::Family::Jmy};
};

TEST_F(E680CardsTest, RequestFramesAndWaits) {
    // Answers without data are enough here: return values are ignored and just the sent frame and
    // the wait count.
    answerWith({});
    u8 raw[300];
    char hex[600];
    int length = 0;
    const u8 four[4] = {1, 2, 3, 4};
    const u8 uid[8] = {0xE0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<int> frame;  // without the checksum
        int wait;
    };
    // In the key commands the byte after the code is the key number times 4 plus 2, plus 1 for key
    // B: number 2 with key B gives 0x0B, number 31 with key A gives 0x7E, and number 40 goes out
    // like 2. Amounts travel low byte first (0x01020304 as 4, 3, 2, 1), addresses high byte first
    // (0x1234 as 0x12, 0x34). The FeliCa frames carry a second length, LEN minus 2: 0x10 inside
    // 0x12.
    const Case cases[] = {
        {"read block, key B 2",
         [&] { E680_Read_Block(4, 1, 2, raw); },
         {0x0A, 0x21, 0x0B, 4, 0, 0, 0, 0, 0, 0},
         150},
        {"key number 40 keeps 2",
         [&] { E680_Read_Block(4, 0, 40, raw); },
         {0x0A, 0x21, 0x0A, 4, 0, 0, 0, 0, 0, 0},
         150},
        {"value init 100",
         [&] { E680_Value_Init(5, 0, 0, 100); },
         {0x0E, 0x23, 0x02, 5, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0},
         150},
        {"value decrement",
         [&] { E680_Value_Decrement(5, 0, 31, 0x01020304); },
         {0x0E, 0x26, 0x7E, 5, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1},
         150},
        {"read sector",
         [&] { E680_Read_Sector_Hex(1, 0, 1, hex); },
         {0x0A, 0x29, 0x06, 1, 0, 0, 0, 0, 0, 0},
         150},
        {"write page", [&] { E680_Write_Page_Hex(6, "01020304"); }, {7, 0x42, 6, 1, 2, 3, 4}, 150},
        {"read address data",
         [&] { E680_Read_Address_Data(0x1234, 8, raw); },
         {5, 0x15, 0x12, 0x34, 8},
         150},
        {"write address data",
         [&] { E680_Write_Address_Data_Hex(0x10, 2, "ABCD"); },
         {7, 0x16, 0, 0x10, 2, 0xAB, 0xCD},
         150},
        {"raw exchange", [&] { E680_Exchange(2, four, &length, raw); }, {4, 0x53, 1, 2}, 150},
        {"command 51", [&] { E680_Command_51(&length, raw); }, {2, 0x51}, 150},
        {"set 70", [&] { E680_Set_70(1); }, {3, 0x70, 1}, 40},
        {"15693 select",
         [&] { E680_15693_Select(uid); },
         {0x0A, 0x5F, 0xE0, 1, 2, 3, 4, 5, 6, 7},
         40},
        {"15693 write one block",
         [&] { E680_15693_Write_Blocks(1, 1, four); },
         {8, 0x55, 1, 1, 1, 2, 3, 4},
         40},
        {"15693 read blocks", [&] { E680_15693_Read_Blocks_Hex(2, 3, hex); }, {4, 0x54, 2, 3}, 40},
        {"FeliCa polling",
         [&] { E680_FeliCa_Polling(hex, hex, hex); },
         {8, 0x2F, 6, 0, 0xFF, 0xFF, 1, 0},
         40},
        {"FeliCa read block",
         [&] { E680_FeliCa_Read_Block("0102030405060708", 9, raw); },
         {0x12, 0x2F, 0x10, 0x06, 1, 2, 3, 4, 5, 6, 7, 8, 1, 9, 0, 1, 0x80, 9},
         40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearLog();
        c.call();
        // The whole log is compared, so a repeated frame or a second wait fails the case as well.
        EXPECT_EQ(emulator.log(), (Log{tx(c.frame), "wait " + std::to_string(c.wait)}));
    }
}

TEST_F(E680CardsTest, RefusedWithoutSending) {
    u8 data[300] = {};
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    // The size limits follow from the one-byte LEN: 63 blocks of 4 bytes plus 4 leading bytes make
    // 256, while 62 would make 252. Address data has 5 leading bytes, so 251 also reaches 256. The
    // page text holds two bytes instead of four, and the IDm 14 digits instead of 16.
    const Case cases[] = {
        {"63 blocks do not fit", [&] { return E680_15693_Write_Blocks(0, 63, data); }},
        {"negative count", [&] { return E680_Read_Address_Data(0, -1, data); }},
        {"address data beyond a frame", [&] { return E680_Write_Address_Data(0, 251, data); }},
        {"not hex", [] { return E680_Write_Block_Hex(1, 0, 0, "zz"); }},
        {"short hex", [] { return E680_Write_Page_Hex(1, "0102"); }},
        {"bad IDm", [&] { return E680_FeliCa_Read_Block("01020304050607", 1, data); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearLog();
        EXPECT_EQ(0, c.call());
        // An empty log proves that the arguments are checked before a frame is sent or a wait
        // begins.
        EXPECT_TRUE(emulator.log().empty());
    }
}

TEST_F(E680CardsTest, AnswersAreUnpacked) {
    std::vector<int> block;
    for (int i = 0; i < 16; ++i)
        block.push_back(0xA0 + i);
    answerWith(block);
    char hex[64] = {};
    ASSERT_EQ(1, E680_Read_Block_Hex(1, 0, 0, hex));
    EXPECT_STREQ("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", hex);

    answerWith({0x04, 0x03, 0x02, 0x01});
    uint32_t value = 0;
    // The amount comes back low byte first, as it is sent.
    ASSERT_EQ(1, E680_Value_Read(1, 0, 0, &value));
    EXPECT_EQ(0x01020304u, value);
    u8 raw[32] = {};
    EXPECT_EQ(0, E680_Read_Block(1, 0, 0, raw));  // 4 bytes are not a block

    answerWith({9, 8, 7});
    int length = 0;
    ASSERT_EQ(1, E680_Command_51(&length, raw));
    EXPECT_EQ(3, length);
    // Four bytes are compared: the literal's closing zero checks that the byte behind the three
    // received ones is still 0.
    EXPECT_EQ(0, std::memcmp(raw, "\x09\x08\x07", 4));

    std::vector<int> polled{0x01, 0x01};
    for (int i = 0; i < 8; ++i)
        polled.push_back(0x10 + i);
    for (int i = 0; i < 8; ++i)
        polled.push_back(0x20 + i);
    polled.insert(polled.end(), {0x88, 0xB4});
    answerWith(polled);  // LEN 22
    // The dash marks a buffer as untouched; each one has room for its digits and the terminator.
    char idm[17] = "-", pmm[17] = "-", code[5] = "-";
    ASSERT_EQ(1, E680_FeliCa_Polling(idm, pmm, code));
    EXPECT_STREQ("1011121314151617", idm);
    EXPECT_STREQ("2021222324252627", pmm);
    EXPECT_STREQ("88B4", code);

    // Dropping the last two bytes leaves 18 data bytes. The call still returns 1, so a caller
    // can't tell from the result alone that the buffers were filled.
    polled.resize(18);  // LEN 20: nothing filled
    answerWith(polled);
    char idm2[17] = "-", pmm2[17] = "-", code2[5] = "-";
    EXPECT_EQ(1, E680_FeliCa_Polling(idm2, pmm2, code2));
    EXPECT_STREQ("-", idm2);
    EXPECT_STREQ("-", pmm2);
    EXPECT_STREQ("-", code2);
}

}  // namespace
