// netwarden's log: line format, tag and level names, the level cut-off, rotation into
// three old files, and whole lines from many threads.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nw_log.h"
#include "sandbox.h"
#include "text_lines.h"

namespace fs = std::filesystem;

namespace {

// The name as netwarden uses it inside the sandbox. root.readFile and root.writeFile take it as it
// stands, while calls that go straight to the file system need root.real(kLog), which log()
// returns.
constexpr const char kLog[] = "/mnt/config/qv/log/Netwarden.log";
// One byte more than 5 MiB (5 * 1024 * 1024 = 5242880). A log that has reached this size is moved
// aside at the next write; one of 5242880 bytes still takes the line.
constexpr uintmax_t kRotateSize = 5242881;

// The head of a line up to the message: "Mon, 14 Dec 2026 10:39:06.123 [tag] : <level> ".
const std::regex kHead(
    R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] )"
    R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} )"
    R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3} \[([A-Za-z]+)\] : <([A-Za-z]+)> $)");

struct Line {
    // Stays false, with the three texts empty, when the head does not match, so callers check it
    // before they compare the rest.
    bool ok = false;
    std::string tag;
    std::string level;
    std::string message;
};

// The message is matched apart from the head: a long line would overrun the regex engine.
Line parse(const std::string& text) {
    Line line;
    // The first "> " closes the level, since nothing before it in a well-formed head holds that
    // pair. A later "> " belongs to the message and stays there.
    const size_t end = text.find("> ");
    if (end == std::string::npos)
        return line;
    // The two extra characters keep "> " in the head, because kHead ends with it.
    const std::string head = text.substr(0, end + 2);
    std::smatch m;
    if (!std::regex_match(head, m, kHead))
        return line;
    // Groups 1 and 2 are the weekday and the month, so the tag is group 3 and the level group 4.
    line = {true, m[3], m[4], text.substr(end + 2)};
    return line;
}

class NwLogTest : public SandboxTest {
protected:
    std::string log() const { return root.real(kLog); }
    std::string old(int i) const { return log() + "." + std::to_string(i); }
    Lines lines() const { return splitLines(root.readFile(kLog)); }

    // A log of the given size whose first bytes are marker.
    void fillLog(const std::string& marker, uintmax_t size) const {
        // The file starts as the marker alone and is then stretched to size; the added bytes read
        // as zeros. A full log of 5 MiB thus needs no real text, and the marker tells later which
        // log ended up in which file.
        root.writeFile(kLog, marker);
        fs::resize_file(log(), size);
    }

    static std::string head(const std::string& path, size_t n) {
        std::ifstream in(path, std::ios::binary);
        std::string text(n, '\0');
        in.read(text.data(), static_cast<std::streamsize>(n));
        // A file shorter than n, or one that did not open, gives a shorter or empty text instead
        // of padding with zeros.
        text.resize(static_cast<size_t>(in.gcount()));
        return text;
    }

    static void setMtime(const std::string& path, time_t seconds) {
        // The first entry is the access time and the second the modification time; both get the
        // same whole second.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
};

TEST_F(NwLogTest, LineHasTimeTagLevelAndMessage) {
    nw_log(NWLOG_WIFI, NWLOG_WARN, "scan %d of %s", 3, "wlan0");
    const Lines got = lines();
    ASSERT_EQ(got.size(), 1u) << root.readFile(kLog);
    const Line line = parse(got[0]);
    ASSERT_TRUE(line.ok) << got[0];
    EXPECT_EQ(line.tag, "wifi");
    EXPECT_EQ(line.level, "warn");
    EXPECT_EQ(line.message, "scan 3 of wlan0");
}

TEST_F(NwLogTest, TagAndLevelNames) {
    struct Case {
        int tag;
        int level;
        const char* tagName;
        const char* levelName;
    };
    // Tags 0 to 7 have names and 8, 9 and -1 fall outside them. A level of -1 is still written, as
    // UNKNOWN, because only levels from 8 up are cut off.
    const Case cases[] = {
        {0, 7, "init", "debug"},    {1, 6, "signal", "info"},    {2, 5, "manager", "notice"},
        {3, 4, "device", "warn"},   {4, 3, "ether", "error"},    {5, 2, "lte", "crit"},
        {6, 1, "wifi", "alert"},    {7, 0, "gps", "emerg"},      {8, 3, "UNKNOWN", "error"},
        {9, 3, "UNKNOWN", "error"}, {-1, 3, "UNKNOWN", "error"}, {2, -1, "manager", "UNKNOWN"},
    };
    for (const Case& c : cases)
        nw_log(c.tag, c.level, "tag %d level %d", c.tag, c.level);
    const Lines got = lines();
    // Has to stop the test on a mismatch: the loop below uses the line's index to look up its
    // case.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i]);
        const Line line = parse(got[i]);
        ASSERT_TRUE(line.ok);
        EXPECT_EQ(line.tag, cases[i].tagName);
        EXPECT_EQ(line.level, cases[i].levelName);
        EXPECT_EQ(line.message, "tag " + std::to_string(cases[i].tag) + " level " +
                                    std::to_string(cases[i].level));
    }
}

TEST_F(NwLogTest, LevelEightAndAboveWriteNothing) {
    nw_log(NWLOG_MANAGER, 8, "hidden");
    nw_log(NWLOG_MANAGER, 100, "hidden too");
    EXPECT_EQ(root.readFile(kLog), "");
    // The highest level that passes. It also shows that logging works here, and the single line
    // found afterwards proves that the two hidden calls left nothing behind.
    nw_log(NWLOG_MANAGER, NWLOG_DEBUG, "shown");
    const Lines got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("<debug> shown"), std::string::npos) << got[0];
}

TEST_F(NwLogTest, LongMessageIsWrittenWhole) {
    const std::string text(20000, 'x');
    // The "|end" comes after the 20000 characters, so a message cut at any buffer size would lose
    // it.
    nw_log(NWLOG_LTE, NWLOG_INFO, "%s|end", text.c_str());
    const Lines got = lines();
    ASSERT_EQ(got.size(), 1u);
    const Line line = parse(got[0]);
    ASSERT_TRUE(line.ok) << got[0].substr(0, 100);
    EXPECT_EQ(line.message, text + "|end");
}

TEST_F(NwLogTest, LogOneByteBelowTheLimitIsNotRotated) {
    fillLog("kept", kRotateSize - 1);
    nw_log(NWLOG_INIT, NWLOG_INFO, "next");
    EXPECT_FALSE(root.exists(std::string(kLog) + ".0"));
    // Growth past the filled size shows that the line was appended, and the marker below shows
    // that the old content is still in front of it.
    EXPECT_GT(fs::file_size(log()), kRotateSize - 1);
    EXPECT_EQ(head(log(), 4), "kept");
}

// The full log moves into the first missing old file, then, with all three present, over
// the one changed longest ago; the log then holds only the new line.
TEST_F(NwLogTest, RotationFillsOldFilesThenOverwritesTheOldest) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string marker = "fill" + std::to_string(i);
        fillLog(marker, kRotateSize);
        nw_log(NWLOG_INIT, NWLOG_INFO, "after %d", i);
        ASSERT_TRUE(fs::exists(old(i)));
        // The exact size means that the move came first and the new line went into a fresh log.
        EXPECT_EQ(fs::file_size(old(i)), kRotateSize);
        EXPECT_EQ(head(old(i), marker.size()), marker);
        const Lines got = lines();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find("after " + std::to_string(i)), std::string::npos);
    }

    // Modification times (seconds) of .0, .1, .2 and the file expected to be overwritten.
    struct Case {
        // Set by hand because the three files were made moments apart. The orders differ from case
        // to case, so neither the lowest number nor the order of creation would pick the right
        // file each time.
        time_t mtimes[3];
        int oldest;
    };
    const Case cases[] = {
        {{3000, 1000, 2000}, 1},
        {{2000, 3000, 1000}, 2},
        {{1000, 2000, 3000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldest);
        for (int i = 0; i < 3; ++i)
            setMtime(old(i), c.mtimes[i]);
        std::string before[3];
        // Eight bytes cover a five-character marker such as "fill0" and three bytes of filler,
        // enough to notice a file that was replaced.
        for (int i = 0; i < 3; ++i)
            before[i] = head(old(i), 8);
        const std::string marker = "over" + std::to_string(c.oldest);
        fillLog(marker, kRotateSize);
        nw_log(NWLOG_INIT, NWLOG_INFO, "rotated");
        for (int i = 0; i < 3; ++i) {
            if (i == c.oldest) {
                EXPECT_EQ(head(old(i), marker.size()), marker);
            } else {
                EXPECT_EQ(head(old(i), 8), before[i]) << "changed: " << i;
            }
        }
        EXPECT_FALSE(fs::exists(log() + ".3"));
        EXPECT_EQ(lines().size(), 1u);
    }
}

TEST_F(NwLogTest, FolderThatCannotBeMadeWritesNothing) {
    // A plain file with the folder's name makes it impossible to create the folder, and its text
    // must survive the attempt.
    root.writeFile("/mnt/config/qv/log", "a file where the folder belongs");
    nw_log(NWLOG_INIT, NWLOG_ERROR, "lost");
    EXPECT_EQ(root.readFile("/mnt/config/qv/log"), "a file where the folder belongs");
}

// Many threads logging at once, across a rotation: every line whole and every line
// present exactly once in the log or its old file.
TEST_F(NwLogTest, ManyThreadsWriteWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string payload(300, 'p');
    // Each line is longer than its 300-byte payload, so at most 66 fit into the 20000 bytes left
    // before the rotation. The 2400 lines come to less than 1 MB in all, too little to fill the
    // new log and rotate a second time.
    fillLog("", kRotateSize - 20000);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLines; ++i)
                nw_log(t % 8, NWLOG_INFO, "thread %d line %d %s", t, i, payload.c_str());
        });
    for (std::thread& th : threads)
        th.join();

    ASSERT_TRUE(fs::exists(old(0))) << "no rotation happened";
    std::string rotated = head(old(0), fs::file_size(old(0)));
    rotated.erase(0, rotated.find_first_not_of('\0'));  // the filler of the test
    std::set<std::string> seen;
    for (const std::string& text : {rotated, root.readFile(kLog)}) {
        for (const std::string& line : splitLines(text)) {
            const Line parsed = parse(line);
            ASSERT_TRUE(parsed.ok) << line.substr(0, 200);
            const std::string& message = parsed.message;
            const size_t cut = message.rfind(' ');
            ASSERT_EQ(message.substr(cut + 1), payload);
            EXPECT_TRUE(seen.insert(message.substr(0, cut)).second) << "twice: " << message;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
