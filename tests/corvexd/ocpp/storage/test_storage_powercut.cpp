// A writer process killed with SIGKILL in the middle of its writes leaves a database that
// opens, passes its integrity check and holds the last committed or the next value, the
// rows of one transaction together.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "databasepropertyv16.h"
#include "piped_process.h"
#include "storage_fixture.h"

namespace {

constexpr const char* kWriter = "/usr/bin/storage_writer";

// A missing row gives empty text and so 0, a value no round writes, because the numbers start at
// 1.
long valueOf(const char* key) {
    const std::string text = sqliteTool(
        kPropertyFile, {std::string("select value from configuration where key = '") + key + "'"});
    return std::atol(text.c_str());
}

TEST_F(StorageTest, KilledWriterLeavesOldOrNewValues) {
    root.linkProgram(kWriter, testProgram("storage_writer"));
    {
        DatabasePropertyV16 db(1, kOcppFolder);
        loadDefaults(db);
    }
    long next = 1;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        PipedProcess writer({kWriter, kOcppFolder, std::to_string(next)});
        ASSERT_TRUE(writer.started());
        std::string line;
        long last = -1;
        // The rounds wait for 5, 12, 19 and 26 lines, so the kill lands at different points of the
        // writer's work.
        for (int acks = 0; acks < 5 + 7 * round; ++acks) {
            ASSERT_TRUE(writer.readLine(line, 20000));
            last = std::stol(line);
        }
        // 128 + SIGKILL is 137 and shows that the signal ended the writer, not an exit of its own.
        EXPECT_EQ(writer.kill(SIGKILL), 128 + SIGKILL);
        // Lines already in the pipe outlive the process; last must be the newest of them or the
        // bounds below would be too low.
        while (writer.readLine(line, 1000))
            last = std::stol(line);

        EXPECT_EQ(sqliteTool(kPropertyFile, {"PRAGMA integrity_check"}), "ok\n");
        const long heartbeat = valueOf("HeartBeatInterval");
        const long sample = valueOf("MeterValueSampleInterval");
        // The kill can fall between a commit and its line, so last + 1 is also right.
        EXPECT_TRUE(heartbeat == last || heartbeat == last + 1) << heartbeat << " after " << last;
        EXPECT_TRUE(sample == last || sample == last + 1) << sample << " after " << last;
        EXPECT_EQ(valueOf("ClockAlignedDataInterval"), sample);
        // With last = 12, heartbeat 13 beside sample 12 is allowed, but not the reverse.
        EXPECT_LE(sample, heartbeat);
        EXPECT_EQ(sqliteTool(kPropertyFile, {"select count(*) from configuration"}), "83\n");
        // Skips last + 1, which may already be stored, so the next round writes only new numbers.
        next = last + 2;
    }
    DatabasePropertyV16 db(1, kOcppFolder);
    EXPECT_EQ(db.set_value_by_key(DATABASE_PROPERTY_TABLE_CONFIGURATION, 47, "60"),
              OCPP_ERROR_v16::NONE);
    EXPECT_EQ(valueOf("HeartBeatInterval"), 60);
}

}  // namespace
