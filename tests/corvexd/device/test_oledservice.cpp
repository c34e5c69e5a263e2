// The display service over a recorded I2C bus and the display segment: initialisation,
// glyphs, the placement of both lines, currency signs and the scroll cycle.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i2c_bus.h"
#include "oleddriver.h"
#include "oledservice.h"
#include "qt_test_app.h"
#include "qv_shm.h"
#include "sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps each block write as one entry of transfers, control byte first, so a test can compare
// exactly what reached the display. The test sets the results of open and selectAddress. Reads and
// single-byte writes answer -1, so code that came to depend on them would see a failure here.
class RecordingBus : public I2cBus {
public:
    int openResult = 0;
    int addressResult = 0;
    std::string path;
    int address = -1;
    std::vector<Bytes> transfers;

    int open(const std::string& board_path) override {
        path = board_path;
        return openResult;
    }
    int selectAddress(int a) override {
        address = a;
        return addressResult;
    }
    int readByte(uint8_t) override { return -1; }
    int writeByte(uint8_t, uint8_t) override { return -1; }
    int write(const uint8_t* data, size_t length) override {
        transfers.emplace_back(data, data + length);
        return 0;
    }
    void close() override {}

    // The 20 display bytes last drawn after the given address command.
    std::string line(uint8_t command) const {
        // Searches from the newest transfer backwards, so the last drawing of a line counts. A
        // match is a pair: the two-byte command, then directly a 21-byte transfer, 0x40 plus 20
        // characters. Because the test is i-- > 1, i is at least 1 in the body and transfers[i -
        // 1] exists; with no entry or one, the body is skipped.
        for (size_t i = transfers.size(); i-- > 1;) {
            if (transfers[i - 1] == Bytes{0x00, command} && transfers[i].size() == 21 &&
                transfers[i][0] == 0x40)
                return std::string(transfers[i].begin() + 1, transfers[i].end());
        }
        return "<none>";
    }
};

// The bus goes to the driver, not to the service, so it must be set before a test builds an
// OledService, whose constructor opens the display at once.
class OledServiceTest : public SandboxTest {
protected:
    void SetUp() override { OLED_setBus(&bus); }
    // The bus is a member of the fixture, so the driver has to let go of it before the fixture is
    // destroyed. Deleting the segment keeps its text and update_count from reaching the next test.
    void TearDown() override {
        OLED_setBus(nullptr);
        qv_shm_delete(QV_SHM_OLED);
    }
    RecordingBus bus;
};

TEST_F(OledServiceTest, OpeningSendsTheInitialisationAndTheFourGlyphs) {
    OledService service(nullptr);
    EXPECT_EQ(bus.path, "/dev/i2c-0");
    EXPECT_EQ(bus.address, 0x3C);
    // After the 26 transfers of the initialisation comes one command, at index 26, and then the
    // four glyphs at 27 to 30, each 0x40 followed by eight bytes.
    ASSERT_EQ(bus.transfers.size(), 26u + 1u + 4u);
    EXPECT_EQ(bus.transfers[0], (Bytes{0x00, 0x0C}));
    EXPECT_EQ(bus.transfers[20], (Bytes{0x40, 0x5C}));
    EXPECT_EQ(bus.transfers[25], (Bytes{0x00, 0x80}));
    EXPECT_EQ(bus.transfers[26], (Bytes{0x00, 0x40}));
    EXPECT_EQ(bus.transfers[27], (Bytes{0x40, 0x07, 0x08, 0x1E, 0x08, 0x1E, 0x08, 0x07, 0x00}));
    EXPECT_EQ(bus.transfers[30], (Bytes{0x40, 0x00, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00, 0x00}));
}

TEST_F(OledServiceTest, AFailedOpenLeavesTheDisplayClosedAndSaysSoInDebug) {
    root.writeFile("/tmp/enable_oled_debug", "");
    struct Row {
        const char* name;
        int open, address;
        const char* message;
    };
    const Row rows[] = {{"no device", 2, 0, "fail to open i2c-0"},
                        {"no address", 0, 6, "fail to set address"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bus.transfers.clear();
        bus.openResult = row.open;
        bus.addressResult = row.address;
        // Capturing starts before the service is built, so that a message printed while the
        // constructor opens the display is caught too.
        testing::internal::CaptureStdout();
        OledService service(nullptr);
        char line1[] = "AVAILABLE";
        service.setText(line1, "", 0, nullptr, nullptr, 0, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(row.message), std::string::npos) << out;
        EXPECT_FALSE(OLED_isOpen());
        EXPECT_TRUE(bus.transfers.empty());
        // The segment still keeps the text.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(service.record()->line1), 9), "AVAILABLE");
    }
}

TEST_F(OledServiceTest, LinesArePlacedAsTheDisplayShowsThem) {
    struct Row {
        const char* name;
        const char* line1;
        const char* currency;
        const char* fee;
        std::string line2;
        int line2Len;
        int glyph;
        std::string shown1;
        std::string shown2;
    };
    const std::string blank(20, ' ');
    const Row rows[] = {
        {"19 characters, centred from column 0", "ABCDEFGHIJKLMNOPQRS", "", "", "", 0, 0,
         "ABCDEFGHIJKLMNOPQRS ", blank},
        {"fee with the euro glyph", "Charging", "EUR", "12.50", "", 0, 0,
         std::string("  Charging \x00"
                     "12.50   ",
                     20),
         blank},
        {"dinar in three glyphs", "Cost", "RSD", "9", "", 0, 0,
         "     Cost \x01\x02\x03"
         "9      ",
         blank},
        {"unknown currency: the text alone", "Charging", "XYZ", "12.50", "", 0, 0,
         "      Charging      ", blank},
        {"line 2 with status glyph 3", "A", "", "", "ABCDEF", 6, 3, "         A          ",
         std::string("      ABCDEF      \xB7 ", 20)},
        {"line 2 filling the display", "A", "", "", "0123456789abcdefghij", 20, 1,
         "         A          ", std::string("0123456789abcdefgh\x1Bj", 20)},
        {"line 2 longer than its field", "A", "", "", std::string(100, 'x'), 100, 0,
         "         A          ", std::string(20, 'x')},
    };
    OledService service(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string currency = row.currency, fee = row.fee;
        service.setText(row.line1, row.line2.data(), row.line2Len, currency.data(), fee.data(), 0,
                        row.glyph);
        EXPECT_EQ(bus.line(0x80), row.shown1);
        EXPECT_EQ(bus.line(0xC0), row.shown2);
        EXPECT_LE(service.record()->line2_len, 64);
        EXPECT_EQ(service.record()->currency[0], '\0');
        EXPECT_EQ(service.record()->fee[0], '\0');
    }
    // Line 2 switched off: only line 1 is drawn.
    bus.transfers.clear();
    service.setText("A", "B", 1, nullptr, nullptr, 1, 0);
    EXPECT_EQ(bus.line(0xC0), "<none>");
    EXPECT_EQ(service.record()->update_count, 7);
}

TEST_F(OledServiceTest, ALongTextRestsOnItsFirstFrameThenScrolls) {
    OledService service(nullptr);
    const std::string text = "ABCDEFGHIJKLMNOPQRST";  // 20 characters: span 21
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i) {
        service.setText(text.c_str(), "", 0, nullptr, nullptr, 0, 0);
        frames.push_back(bus.line(0x80));
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(frames[i], text) << i;
    // Six calls show the text at rest; from the seventh on, each call moves it by one character,
    // and what leaves on the left comes back on the right.
    EXPECT_EQ(frames[6], "BCDEFGHIJKLMNOPQRSTA");
    EXPECT_EQ(frames[7], "CDEFGHIJKLMNOPQRSTAB");
    EXPECT_EQ(service.record()->line1_len, 20);

    // A scrolling text with a fee keeps the fee at the right end.
    char usd[] = "USD", fee[] = "1.25";
    // Sign and fee take 5 columns and a blank stands before them, which leaves 20 - 6 = 14 for the
    // text: "Energy deliver".
    service.setText("Energy delivered so far", "", 0, usd, fee, 0, 0);
    EXPECT_EQ(bus.line(0x80), std::string("Energy deliver \xA2"
                                          "1.25"));
}

TEST_F(OledServiceTest, WithoutTheSegmentNothingIsShown) {
    OledService service(nullptr);
    EXPECT_EQ(service.detachSharedMemory(), 0);
    // Opening has already sent the initialisation, so the list is emptied to leave only what
    // setText might add.
    bus.transfers.clear();
    service.setText("AVAILABLE", "x", 1, nullptr, nullptr, 0, 0);
    EXPECT_TRUE(bus.transfers.empty());
}

}  // namespace
