/*
 * Checks the lookups from an error code to its name and message against the table behind them, and
 * then the readers that fetch short texts from files. The table tests go both ways, through the
 * lookups and straight over the rows. The reader tests write their files through the fixture's
 * root and then call the readers with the plain absolute paths.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <QString>

#include "codec_test_util.h"
#include "ocpperror_v16.h"
#include "sandbox.h"

namespace {

// Besides known codes it asks for the gap at 37, for 44 just past the last code and for -1. Each
// must give null for both texts.
TEST(OcppErrorTable, LooksUpNamesAndMessages) {
    struct Case {
        int code;
        const char* name;
        const char* message;
    } cases[] = {
        {0, "NONE", "No error."},
        {18, "MOREMEMORY", "More memory required."},
        {33, "PROPERTY_CONSTRAINT_VIOLATION",
         "A property name in sender's message is not conform to the PDU structure."},
        {36, "UNKNOWN", "Unknown error."},
        {38, "INVALIDMESSAGEID", "Invalid Message ID."},
        {43, "BUSYUPDATEFIRMWARE", "Command rejected when upgrading the firmware."},
        {37, nullptr, nullptr},
        {44, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto code = static_cast<OCPP_ERROR_v16>(c.code);
        if (c.name) {
            EXPECT_STREQ(getErrorName(code), c.name);
            EXPECT_STREQ(getErrorString(code), c.message);
        } else {
            EXPECT_EQ(getErrorName(code), nullptr);
            EXPECT_EQ(getErrorString(code), nullptr);
        }
    }
}

TEST(OcppErrorTable, HoldsEveryCodeOnceInOrder) {
    int expected = 0;
    for (int row = 0; row < 43; ++row) {
        SCOPED_TRACE(row);
        // Code 37 does not exist, so rows 0 to 36 match their codes and later rows lag by one: row
        // 37 holds 38 and row 42 holds 43.
        if (expected == 37)
            ++expected;
        EXPECT_EQ(PrintErrorEntries_v16[row].code, expected);
        ASSERT_NE(PrintErrorEntries_v16[row].name, nullptr);
        ASSERT_NE(PrintErrorEntries_v16[row].message, nullptr);
        ++expected;
    }
    // The spare rows share code 0 with NONE; only their null name tells them apart.
    for (int row = 43; row < 48; ++row) {
        EXPECT_EQ(PrintErrorEntries_v16[row].code, 0);
        EXPECT_EQ(PrintErrorEntries_v16[row].name, nullptr);
    }
    // Lookups hand out the table's own texts.
    EXPECT_EQ(getErrorName(OCPP_ERROR_v16::NONE), PrintErrorEntries_v16[0].name);
}

class OcppFileReaders : public SandboxTest {};

// Just one line feed is removed, so a second one stays. Of 1500 characters, 1023 fit beside the
// terminator.
TEST_F(OcppFileReaders, ReadVersionFileWithoutItsLastLineFeed) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"one line feed", "1.2.3\n", "1.2.3"},
        {"two line feeds", "1.2.3\n\n", "1.2.3\n"},
        {"no line feed", "1.2.3", "1.2.3"},
        {"leading NUL", std::string("\0\n", 2), ""},
        {"longer than the buffer", std::string(1500, 'v'), std::string(1023, 'v')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile("/usr/local/qv/etc/qv.version", c.content);
        // Cleared for each case, so no text of an earlier one remains.
        char buffer[1024] = {};
        EXPECT_EQ(getFirmwareVersion_v16(buffer, sizeof(buffer)), 0);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
}

TEST_F(OcppFileReaders, MissingFilesLeaveTheBufferAlone) {
    char buffer[256] = {};
    EXPECT_LT(getFirmwareVersion_v16(buffer, sizeof(buffer)), 0);
    EXPECT_LT(getWebFirmwareFileName_v16("/tmp/webupdate", buffer, sizeof(buffer)), 0);
    getChargingTimestamp_v16(QStringLiteral("/mnt/config/ocpp"), buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
}

TEST_F(OcppFileReaders, ReadFilesInsideTheRoot) {
    root.writeFile("/tmp/webupdate", "qv-firmware.tgz\n");
    char name[256] = {};
    EXPECT_EQ(getWebFirmwareFileName_v16("/tmp/webupdate", name, sizeof(name)), 0);
    EXPECT_STREQ(name, "qv-firmware.tgz");

    // The reader is given only the directory and adds tmp/check_dying_gasp itself.
    root.writeFile("/mnt/config/ocpp/tmp/check_dying_gasp", "2021-06-30T12:00:00.000Z\n");
    char stamp[1024] = {};
    getChargingTimestamp_v16(QStringLiteral("/mnt/config/ocpp"), stamp, sizeof(stamp));
    EXPECT_STREQ(stamp, "2021-06-30T12:00:00.000Z");
}

}  // namespace
