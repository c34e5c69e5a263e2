/*
 * Writes lines through EventLog to one log path inside a sandbox root, then reads the files back
 * to check the line format, the rotation to numbered files and the joining of those files. The
 * fixture supplies the log folder, a short way to open a log and helpers that turn files into
 * lists of messages. Since rotation and joining choose by modification time, tests that depend on
 * age set the times themselves after writing the files. The calendar conversion my_localtime_r is
 * checked separately, without a sandbox.
 */
#include <QString>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventlog.h"
#include "log_test_util.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// The path as the logging code sees it. Calls that go straight to the file system, such as
// std::remove, need root.real() around it, while the sandbox's own helpers take it as it is.
constexpr const char* kLog = "/mnt/config/qv/log/test.log";

std::string numbered(int k) {
    return std::string(kLog) + "." + std::to_string(k);
}

class EventLogTest : public SandboxTest {
protected:
    // EventLog does not create a missing folder (see MissingFolderSwallowsLines), so without this
    // every line would be lost.
    void SetUp() override { fs::create_directories(root.real("/mnt/config/qv/log")); }

    // A maxSize of 0 means no limit. Opening creates the file if it is absent, and an existing
    // file's size counts towards the limit.
    static std::unique_ptr<EventLog> open(qint64 maxSize, int fileCount) {
        return std::make_unique<EventLog>(kLog, maxSize, fileCount);
    }
    // The messages of a file's lines; a line of another form shows as "?<line>".
    std::vector<std::string> messages(const std::string& board) const {
        std::vector<std::string> out;
        for (const auto& line : splitLines(root.readFile(board))) {
            std::smatch m;
            if (std::regex_match(line, m, logLinePattern())) {
                out.push_back(m[3]);
            } else {
                // A malformed line stays in the result, so it makes a comparison fail instead of
                // vanishing from it.
                out.push_back("?" + line);
            }
        }
        return out;
    }
    int numberedFiles() const {
        int n = 0;
        // Scans up to the largest possible count, not the one the log was opened with, so a file
        // numbered beyond the configured count is noticed too.
        for (int k = 0; k < EVENTLOG_MAX_FILES; ++k)
            n += root.exists(numbered(k)) ? 1 : 0;
        return n;
    }
};

using Lines = std::vector<std::string>;

// Levels outside 0..7 take the nearest name: -1 is written as "emerg" and 9 as "debug".
TEST_F(EventLogTest, LineFormatAndLevelNames) {
    auto log = open(0, 0);
    struct Case {
        int level;
        const char* name;
    } cases[] = {{-1, "emerg"}, {0, "emerg"},  {1, "alert"}, {2, "crit"},  {3, "error"},
                 {4, "warn"},   {5, "notice"}, {6, "info"},  {7, "debug"}, {9, "debug"}};
    for (const auto& c : cases)
        log->writeToLog(c.level, "SERVICE", "level check");
    // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
    // and the "e" of the text is one.
    log->writeToLog(6, "T",
                    QString::fromUtf8("Stra\xc3\x9f"
                                      "e 32 \xe2\x82\xac, \xe4\xb8\xad"));

    const auto lines = splitLines(root.readFile(kLog));
    // Must stop the test on a mismatch, as the loop below indexes lines by case. The extra line is
    // the non-ASCII one.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].level);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, logLinePattern())) << lines[i];
        EXPECT_EQ(m[1], "SERVICE");
        EXPECT_EQ(m[2], cases[i].name);
        EXPECT_EQ(m[3], "level check");
    }
    EXPECT_EQ(messages(kLog).back(),
              "Stra\xc3\x9f"
              "e 32 \xe2\x82\xac, \xe4\xb8\xad")
        << "text outside Latin-1 is kept";
}

// Negative times are held at the epoch, so -5 gives the same fields as 0. The day of the year
// counts from 0: 29 February is 31 + 28 = 59, and 1 March is 60 in 2000 but 59 in 2100. The 2038
// case is one second past what a signed 32-bit count can hold.
TEST(EventLogTime, CalendarFieldsInUtc) {
    struct Case {
        long long seconds;
        const char* text;  // "%a, %d %b %Y %H:%M:%S"
        int yday;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00", 0},
        {-5, "Thu, 01 Jan 1970 00:00:00", 0},
        {68169600, "Tue, 29 Feb 1972 00:00:00", 59},
        {951782400, "Tue, 29 Feb 2000 00:00:00", 59},
        {951868800, "Wed, 01 Mar 2000 00:00:00", 60},
        {1234567890, "Fri, 13 Feb 2009 23:31:30", 43},
        {1709164800, "Thu, 29 Feb 2024 00:00:00", 59},
        {2147483648LL, "Tue, 19 Jan 2038 03:14:08", 18},
        {4107456000LL, "Sun, 28 Feb 2100 00:00:00", 58},
        {4107542400LL, "Mon, 01 Mar 2100 00:00:00", 59},  // 2100 is no leap year
        {4133894400LL, "Fri, 31 Dec 2100 00:00:00", 364},
    };
    // Own tables in the order of tm_wday (0 is Sunday) and tm_mon (0 is January), which keeps the
    // text independent of the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const time_t t = static_cast<time_t>(c.seconds);
        struct tm fields;
        // Like localtime_r, the function must hand back the caller's own structure.
        ASSERT_EQ(my_localtime_r(&t, &fields), &fields);
        char text[64];
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d", days[fields.tm_wday],
                      fields.tm_mday, months[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour,
                      fields.tm_min, fields.tm_sec);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(fields.tm_yday, c.yday);
        EXPECT_EQ(fields.tm_isdst, 0);
    }
}

// A limit of 1 byte rotates before every line: the file present before the write moves
// to the chosen numbered name.
TEST_F(EventLogTest, RotationPicksFirstFreeNameOrOldest) {
    // A free number wins over any age: with times {1000, 0, 3000} the file goes to 1 although 0 is
    // old. With none free the smallest time is replaced, so {3000, 1000, 2000} also gives 1. Among
    // equal times the highest number goes.
    struct Case {
        const char* name;
        int fileCount;
        std::vector<long> mtimes;  // per numbered file k: 0 absent, else its time
        int target;                // -1: the full file is deleted
    } cases[] = {
        {"none yet", 3, {0, 0, 0}, 0},
        {"second", 3, {1000, 0, 0}, 1},
        {"gap is filled first", 3, {1000, 0, 3000}, 1},
        {"all taken, oldest last", 3, {3000, 2000, 1000}, 2},
        {"all taken, oldest first", 3, {1000, 3000, 2000}, 0},
        {"all taken, oldest middle", 3, {3000, 1000, 2000}, 1},
        {"equal times, as ls -rt", 3, {1000, 1000, 1000}, 2},
        {"one file kept", 1, {1000}, 0},
        {"no numbered files", 0, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one sandbox, so numbered files left by the previous case would otherwise
        // count as taken.
        for (int k = 0; k < EVENTLOG_MAX_FILES; ++k)
            std::remove(root.real(numbered(k)).c_str());
        root.writeFile(kLog, "FULL\n");
        for (size_t k = 0; k < c.mtimes.size(); ++k) {
            if (!c.mtimes[k])
                continue;
            root.writeFile(numbered(static_cast<int>(k)), "file " + std::to_string(k) + "\n");
            // Has to follow the write, which would itself set the time to now.
            setModified(root.real(numbered(static_cast<int>(k))), c.mtimes[k]);
        }

        // The log is a temporary, destroyed at the end of this statement, before the files are
        // read.
        open(1, c.fileCount)->writeToLog(6, "T", "new");

        EXPECT_EQ(messages(kLog), Lines{"new"});
        for (size_t k = 0; k < c.mtimes.size(); ++k) {
            const int n = static_cast<int>(k);
            // Tested before the other branches because the target may have been absent or present
            // beforehand; either way it must now hold the former current file.
            if (n == c.target) {
                EXPECT_EQ(root.readFile(numbered(n)), "FULL\n") << n;
            } else if (c.mtimes[k]) {
                EXPECT_EQ(root.readFile(numbered(n)), "file " + std::to_string(k) + "\n") << n;
            } else {
                EXPECT_FALSE(root.exists(numbered(n))) << n;
            }
        }
        // This case has no times, so the loop above checks nothing and the count has to show that
        // no numbered file appeared.
        if (c.target < 0) {
            EXPECT_EQ(numberedFiles(), 0);
        }
    }
}

TEST_F(EventLogTest, NumbersNeverShift) {
    // A limit of 1 byte: every line rotates first. The empty file made at open goes to 0.
    auto log = open(1, 3);
    // Writing "a" moves the empty file to 0, "b" moves the file holding "a" to 1, and "c" moves
    // the one holding "b" to 2.
    for (const char* m : {"a", "b", "c"})
        log->writeToLog(6, "T", m);
    EXPECT_EQ(messages(numbered(0)), Lines{});
    EXPECT_EQ(messages(numbered(1)), Lines{"a"});
    EXPECT_EQ(messages(numbered(2)), Lines{"b"});
    EXPECT_EQ(messages(kLog), Lines{"c"});

    // The fourth rotation replaces the oldest file, whatever its number.
    setModified(root.real(numbered(0)), 3000);
    // Makes number 1 the oldest, so the file holding "c" replaces the one holding "a".
    setModified(root.real(numbered(1)), 1000);
    setModified(root.real(numbered(2)), 2000);
    log->writeToLog(6, "T", "d");
    EXPECT_EQ(messages(numbered(0)), Lines{});
    EXPECT_EQ(messages(numbered(1)), Lines{"c"});
    EXPECT_EQ(messages(numbered(2)), Lines{"b"});

    // A numbered file removed by hand is the next one filled.
    std::remove(root.real(numbered(0)).c_str());
    log->writeToLog(6, "T", "e");
    EXPECT_EQ(messages(numbered(0)), Lines{"d"});
    EXPECT_EQ(messages(numbered(1)), Lines{"c"});
    // Number 2, with its time of 2000, is now the oldest, yet it is spared because 0 was free.
    EXPECT_EQ(messages(numbered(2)), Lines{"b"});
    EXPECT_EQ(messages(kLog), Lines{"e"});
}

TEST_F(EventLogTest, LimitCountsLinesWithoutTheirLineFeed) {
    auto log = open(0, 3);
    log->writeToLog(6, "T", "0000");
    // Measures one line less its line feed. Later messages also have four characters, so the same
    // length applies to them.
    const qint64 len = static_cast<qint64>(root.readFile(kLog).size()) - 1;
    // Closed before its file is removed, so that the next open starts with a new, empty file.
    log.reset();
    std::remove(root.real(kLog).c_str());

    // Two lines fit exactly; the third starts the next file and is not counted there.
    log = open(2 * len, 3);
    // The count runs len, 2 * len, then 0 for "0003" in its new file, len, 2 * len, and "0006"
    // rotates again. Were line feeds counted, "0002" would already exceed the limit.
    for (const char* m : {"0001", "0002", "0003", "0004", "0005", "0006"})
        log->writeToLog(6, "T", m);
    EXPECT_EQ(messages(numbered(0)), (Lines{"0001", "0002"}));
    EXPECT_EQ(messages(numbered(1)), (Lines{"0003", "0004", "0005"}));
    EXPECT_EQ(messages(kLog), Lines{"0006"});
    EXPECT_EQ(numberedFiles(), 2);
}

TEST_F(EventLogTest, LimitsAndCounts) {
    {
        // The block closes this log before others open the same path.
        auto log = open(0, 3);
        for (int i = 0; i < 200; ++i)
            log->writeToLog(6, "T", QString(100, 'x'));
        EXPECT_FALSE(log->isMaxSizeExceeded());
    }
    EXPECT_EQ(messages(kLog).size(), 200u) << "no limit, no rotation";
    EXPECT_EQ(numberedFiles(), 0);

    // setFileCount returns the count after bringing it into range: 12 comes down to the maximum
    // and -1 up to 0.
    EXPECT_EQ(open(100, 12)->setFileCount(12), EVENTLOG_MAX_FILES);
    EXPECT_EQ(open(100, 3)->setFileCount(-1), 0);

    // The count of an existing file is its size.
    root.writeFile(kLog, std::string(50, 'x'));
    // One byte below the 50 already in the file, so the limit is exceeded before anything is
    // written.
    auto log = open(49, 3);
    EXPECT_TRUE(log->isMaxSizeExceeded());
}

TEST_F(EventLogTest, MissingFolderSwallowsLines) {
    // Neither opening nor writing may fail loudly or create the folder.
    EventLog log("/mnt/config/absent/x.log", 10, 2);
    for (int i = 0; i < 5; ++i)
        log.writeToLog(3, "T", "lost");
    EXPECT_FALSE(root.exists("/mnt/config/absent"));
}

TEST_F(EventLogTest, JoinAppendsOldestFirstThenCurrent) {
    // Order follows time, not number: with {2000, 0, 1000} file 2 comes before file 0, and the
    // absent file 1 is skipped.
    struct Case {
        const char* name;
        std::vector<long> mtimes;  // numbered files 0..2; 0 absent
        std::string joined;        // after the destination's own "dest\n"
    } cases[] = {
        {"no numbered files", {0, 0, 0}, "current\n"},
        {"0 and 2, 2 older", {2000, 0, 1000}, "file 2\nfile 0\ncurrent\n"},
        {"all three", {2000, 3000, 1000}, "file 2\nfile 0\nfile 1\ncurrent\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 3; ++k)
            std::remove(root.real(numbered(k)).c_str());
        root.writeFile(kLog, "current\n");
        for (int k = 0; k < 3; ++k) {
            if (!c.mtimes[k])
                continue;
            root.writeFile(numbered(k), "file " + std::to_string(k) + "\n");
            setModified(root.real(numbered(k)), c.mtimes[k]);
        }
        // Existing content in the destination shows that joining appends and does not overwrite.
        root.writeFile("/tmp/joined", "dest\n");
        open(1000, 3)->joinLogFiles("/tmp/joined");
        EXPECT_EQ(root.readFile("/tmp/joined"), "dest\n" + c.joined);
    }
}

TEST_F(EventLogTest, SortWithoutFilesLeavesOrder) {
    auto log = open(1000, 3);
    // -1 is no file number, so an entry still holding it was not written by getSortLog.
    int order[3] = {-1, -1, -1};
    EXPECT_EQ(log->getSortLog(3, order), 0);
    EXPECT_EQ(order[0], -1);
    root.writeFile(numbered(1), "x");
    // The file appeared after the log was opened, so the call has to look at the disk each time.
    // It returns how many files it found and fills only that many entries, here the number 1 in
    // the first.
    EXPECT_EQ(log->getSortLog(3, order), 1);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], -1);
}

}  // namespace
