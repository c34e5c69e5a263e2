// cpumemlog as a process over fixed "/proc" files in a sandbox root (its announcements,
// the sample lines, the output file and the status), and its busy computation over
// hand-made counter snapshots.
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpumemlog.h"
#include "piped_process.h"
#include "sandbox.h"
#include "text_lines.h"
#include "wait_until.h"

namespace {

// Counters since boot: total 45000 (guest and guest_nice are not part of it), idle 38211.
const char kStat[] =
    "cpu  4705 12 1653 38211 310 0 87 22 500 0\n"
    "cpu0 4705 12 1653 38211 310 0 87 22 500 0\n"
    "intr 123456 0 0\n"
    "ctxt 98765\n";
// The first eight counters add up to 45000, so idle takes 84.913 percent and the rest, 15.087, is
// rounded to two decimals.
const char kBusySinceBoot[] = "15.09";  // 100 - 38211 * 100 / 45000
const char kMeminfo[] =
    "MemTotal:         124260 kB\n"
    "MemFree:           61532 kB\n"
    "MemAvailable:      90000 kB\n"
    "Buffers:            4096 kB\n";
// MemTotal less MemFree, 124260 - 61532; MemAvailable and Buffers are in the file but must not
// change the figure.
const char kUsedKb[] = "62728";

// Expected on standard output both when the arguments are refused and as the first line of a
// normal run.
const char kSyntax[] = "SYNTAX: /usr/bin/cpumemlog interval_ms outputfile\n";
// No newline follows this text, so with samples on standard output the first one continues the
// same line.
const char kStarted[] = "Timer start... Press any key to stop.";

// Reads the clock in the unit of the sample lines, so that a test can bracket their times. The
// seconds are widened to 64 bits before the multiplication, since 1700000000 * 1000 does not fit
// in 32.
uint64_t wallMs() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

// The busy and used fields stay text, so that a comparison also covers the number of decimals and
// the padding blank.
struct Sample {
    uint64_t ms;
    std::string busy;
    std::string used;
};

// A sample line split into its three fields; fails the test on any other line.
Sample parseSample(const std::string& line) {
    // The optional blank is the padding of a share below ten: " 7.00" and "15.09" are five
    // characters wide, "100.00" is six.
    static const std::regex form(R"(^(\d+), ( ?\d{1,3}\.\d\d), (\d+)$)");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, form)) << "not a sample line: \"" << line << "\"";
    // A failed EXPECT does not leave the function, and std::stoull would throw on the empty group,
    // so a line that did not match gives a zeroed sample.
    if (m.empty())
        return {};
    std::string busy = m[2];
    return {std::stoull(m[1]), busy, m[3]};
}

class CpumemlogProgramTest : public SandboxTest {
protected:
    // Both files are in place before a test starts the tool, so its first tick already finds
    // complete counters unless the test takes them away.
    void SetUp() override {
        root.linkProgram("/usr/bin/cpumemlog", testProgram("cpumemlog"));
        writeProc("/proc/stat", kStat);
        writeProc("/proc/meminfo", kMeminfo);
    }

    // Replaces a file by renaming, so that the running tool never reads it half written.
    void writeProc(const std::string& board_path, const std::string& content) {
        // The new content is written beside the old file, in the same directory, so that the
        // rename stays within one filesystem and swaps the file in one step.
        root.writeFile(board_path + ".new", content);
        std::filesystem::rename(root.real(board_path + ".new"), root.real(board_path));
    }

    // Returns while the tool is still running; the caller ends it with stop() or waits for its
    // status. A failed start is reported with EXPECT, because ASSERT cannot be used in a function
    // that returns a value.
    std::unique_ptr<PipedProcess> start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/cpumemlog"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto tool = std::make_unique<PipedProcess>(argv, root.real("/tmp/cpumemlog.out"),
                                                   root.real("/tmp/cpumemlog.err"));
        EXPECT_TRUE(tool->started());
        return tool;
    }
    std::string out() const { return root.readFile("/tmp/cpumemlog.out"); }
    std::string err() const { return root.readFile("/tmp/cpumemlog.err"); }

    // The lines after the three announcement lines of a run writing to standard output.
    // The sample lines on standard output: the first follows the start line on its line.
    Lines stdoutSamples() const {
        // One copy is searched and cut, because the tool may append between two reads of the file.
        const std::string text = out();
        const size_t start = text.find(kStarted);
        if (start == std::string::npos)
            return {};
        // From "...to stop.1700000000123, 15.09, 62728" this leaves the sample alone, so index 0
        // is the first sample.
        return splitLines(text.substr(start + std::strlen(kStarted)));
    }
    Lines fileLines(const std::string& board_path) const {
        return splitLines(root.readFile(board_path));
    }
    // Stops a running tool with a character; it ends with 0.
    void stop(PipedProcess& tool, const std::string& key = "q") {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(tool.send(key));
        EXPECT_EQ(tool.wait(20000), 0);
    }
};

// A refusal has four marks: status 1, the syntax line as the whole standard output, nothing on
// standard error, and no output file made.
TEST_F(CpumemlogProgramTest, ArgumentsThatAreNoWholeIntervalOrTooManyAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // "10ms" and "1.5" begin with a valid number, so the whole argument has to be checked, not
    // just its start. 99999999999 is above 2147483647, the largest 32-bit int. The last case has a
    // usable file name and shows that the bad interval is found before the file is created.
    const Case cases[] = {
        {"a word", {"fast"}},
        {"a unit after the number", {"10ms"}},
        {"a fraction", {"1.5"}},
        {"an empty interval", {""}},
        {"a blank before the number", {" 20"}},
        {"beyond an int", {"99999999999"}},
        {"a third argument", {"10", "/tmp/samples.log", "extra"}},
        {"a bad interval with a file", {"x", "/tmp/samples.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tool = start(c.args);
        EXPECT_EQ(tool->wait(20000), 1);
        EXPECT_EQ(out(), kSyntax);
        EXPECT_EQ(err(), "");
        // The cases share one sandbox, so a file made by an earlier case would be noticed here
        // too.
        EXPECT_FALSE(root.exists("/tmp/samples.log"));
    }
}

TEST_F(CpumemlogProgramTest, TheFirstLineCoversTheTimeSinceBootAndUnchangedCountersGiveAHundred) {
    root.writeFile("/tmp/samples.log", "an earlier run\n");
    const uint64_t before = wallMs();
    auto tool = start({"10", "/tmp/samples.log"});
    // Five lines are the earlier one and four samples: one measured from boot and at least three
    // between equal snapshots.
    ASSERT_TRUE(waitUntil([&] { return fileLines("/tmp/samples.log").size() >= 5; }, 20000));
    stop(*tool);
    // Read after the tool has ended, so it is an upper bound for the time of its last sample.
    const uint64_t after = wallMs();

    // The whole text is compared, which also shows that no sample goes to standard output while a
    // file is in use.
    EXPECT_EQ(out(), std::string(kSyntax) +
                         "Output to /tmp/samples.log every 10 mini seconds\n"
                         "Timer start... Press any key to stop.");
    EXPECT_EQ(err(), "");
    const Lines lines = fileLines("/tmp/samples.log");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "an earlier run") << "the file is appended to";
    uint64_t previous = before;
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const Sample s = parseSample(lines[i]);
        // The first sample has no earlier snapshot and counts from zero. The later ones see the
        // same counters twice, a total difference of 0, for which the tool reports 100.00 instead
        // of dividing.
        EXPECT_EQ(s.busy, i == 1 ? kBusySinceBoot : "100.00");
        EXPECT_EQ(s.used, kUsedKb);
        // Equal times are accepted, because the clock is cut to whole milliseconds and two
        // readings can share one.
        EXPECT_LE(previous, s.ms) << "milliseconds since the epoch, in order";
        EXPECT_LE(s.ms, after);
        previous = s.ms;
    }
}

// A number below ten is raised, unlike text that is no number, which is refused; so -40 is a valid
// argument and runs at 10.
TEST_F(CpumemlogProgramTest, TheIntervalDefaultsToAHundredAndIsNeverBelowTen) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* announced;
    };
    const Case cases[] = {
        {"no arguments", {}, "Output to Stdout every 100 mini seconds"},
        {"5 raised", {"5"}, "Output to Stdout every 10 mini seconds"},
        {"9 raised", {"9"}, "Output to Stdout every 10 mini seconds"},
        {"0 raised", {"0"}, "Output to Stdout every 10 mini seconds"},
        {"negative raised", {"-40"}, "Output to Stdout every 10 mini seconds"},
        {"10 kept", {"10"}, "Output to Stdout every 10 mini seconds"},
        {"250 kept", {"250"}, "Output to Stdout every 250 mini seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tool = start(c.args);
        // Waiting for a sample also ensures that the announcements before it are already written.
        ASSERT_TRUE(waitUntil([&] { return !stdoutSamples().empty(); }, 20000));
        stop(*tool);
        const Lines lines = splitLines(out());
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.announced);
        // Searching backwards from position 0 can match only there, which makes this a test for a
        // prefix.
        EXPECT_EQ(lines[2].rfind(kStarted, 0), 0u) << lines[2];
        EXPECT_EQ(parseSample(stdoutSamples().at(0)).busy, kBusySinceBoot);
    }
}

TEST_F(CpumemlogProgramTest, AnIntervalOfFiveSamplesNoMoreOftenThanEveryTenMilliseconds) {
    // Taken before the tool is started, so that the measured span cannot be shorter than the one
    // the timer ran.
    const uint64_t before = wallMs();
    auto tool = start({"5"});
    ASSERT_TRUE(waitUntil([&] { return stdoutSamples().size() >= 60; }, 20000));
    stop(*tool);
    const Lines samples = stdoutSamples();
    ASSERT_GE(samples.size(), 60u);
    // Each sample needs one expiry of a 10 ms timer started after "before".
    const uint64_t last = parseSample(samples.back()).ms;
    // Sixty samples at 10 ms end at least 600 ms after "before" and the limit is 61. At 5 ms they
    // would span about 300 ms, with a limit near 31, and the test would fail.
    EXPECT_LE(samples.size(), (last - before) / 10 + 1);
}

TEST_F(CpumemlogProgramTest, AnOutputFileThatCannotBeOpenedSendsTheSamplesToStdout) {
    // One name lies in a missing folder, the other is itself a folder; neither can be opened for
    // writing.
    std::filesystem::create_directories(root.real("/tmp/folder"));
    for (const char* file : {"/no/such/folder/samples.log", "/tmp/folder"}) {
        SCOPED_TRACE(file);
        auto tool = start({"10", file});
        ASSERT_TRUE(waitUntil([&] { return stdoutSamples().size() >= 2; }, 20000));
        stop(*tool);
        const Lines lines = splitLines(out());
        ASSERT_GE(lines.size(), 2u);
        // The announcement has to name the place really used, not the file that was asked for.
        EXPECT_EQ(lines[1], "Output to Stdout every 10 mini seconds");
        const Lines samples = stdoutSamples();
        ASSERT_GE(samples.size(), 2u);
        EXPECT_EQ(parseSample(samples[0]).busy, kBusySinceBoot);
        EXPECT_EQ(parseSample(samples[1]).busy, "100.00");
        // The fallback must leave no trace: the missing folder is not created and the existing one
        // stays empty.
        EXPECT_FALSE(root.exists("/no"));
        EXPECT_TRUE(std::filesystem::is_empty(root.real("/tmp/folder")));
    }
}

TEST_F(CpumemlogProgramTest, ACharacterOrTheEndOfInputStopsItWithOnlyWholeLinesWritten) {
    struct Case {
        const char* name;
        bool closeInput;
    };
    for (const Case& c : {Case{"a character", false}, Case{"the end of input", true}}) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the lines counted below come from this run.
        root.writeFile("/tmp/samples.log", "");
        auto tool = start({"10", "/tmp/samples.log"});
        ASSERT_TRUE(waitUntil([&] { return fileLines("/tmp/samples.log").size() >= 3; }, 20000));
        if (c.closeInput) {
            // Closing the input sends no character at all; the end of input alone has to stop the
            // tool, with the same status 0.
            tool->closeInput();
            EXPECT_EQ(tool->wait(20000), 0);
        } else {
            stop(*tool, "\n");
        }
        const std::string text = root.readFile("/tmp/samples.log");
        ASSERT_FALSE(text.empty());
        // Together with the check of each line, a final newline shows that stopping did not cut a
        // sample short.
        EXPECT_EQ(text.back(), '\n');
        for (const std::string& line : splitLines(text))
            parseSample(line);
        EXPECT_EQ(err(), "");
    }
}

TEST_F(CpumemlogProgramTest,
       AProcFileLackingItsFieldsGivesNoLineAndTheNextGoodSampleCountsFromBoot) {
    struct Case {
        const char* name;
        const char* file;
        const char* content;  // null: the file is missing
    };
    // Each case spoils one of the two files and leaves the other good. The seven counters lack the
    // eighth, 22, which is part of the total.
    const Case cases[] = {
        {"meminfo without MemFree", "/proc/meminfo", "MemTotal: 124260 kB\nBuffers: 4096 kB\n"},
        {"meminfo without MemTotal", "/proc/meminfo", "MemFree: 61532 kB\n"},
        {"meminfo with a word for a number", "/proc/meminfo",
         "MemTotal: many kB\nMemFree: 61532 kB\n"},
        {"empty meminfo", "/proc/meminfo", ""},
        {"no meminfo", "/proc/meminfo", nullptr},
        {"stat without a cpu line", "/proc/stat", "intr 1 2 3\nctxt 5\n"},
        {"stat with seven counters", "/proc/stat", "cpu  4705 12 1653 38211 310 0 87\n"},
        {"empty stat", "/proc/stat", ""},
        {"no stat", "/proc/stat", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are set to good content first, so that just the file named by the case is
        // bad.
        writeProc("/proc/stat", kStat);
        writeProc("/proc/meminfo", kMeminfo);
        if (c.content)
            writeProc(c.file, c.content);
        else
            std::filesystem::remove(root.real(c.file));
        root.writeFile("/tmp/samples.log", "");

        auto tool = start({"10", "/tmp/samples.log"});
        ASSERT_TRUE(
            waitUntil([&] { return out().find("Timer start") != std::string::npos; }, 20000));
        // Many ticks pass over the bad file; none may write a line or stop the tool.
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(root.readFile("/tmp/samples.log"), "");
        EXPECT_TRUE(tool->running());

        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        writeProc(c.file, c.file == std::string("/proc/stat") ? kStat : kMeminfo);
        ASSERT_TRUE(waitUntil([&] { return fileLines("/tmp/samples.log").size() >= 2; }, 20000));
        stop(*tool);
        const Lines lines = fileLines("/tmp/samples.log");
        // Where only meminfo is bad, the stat file was readable on every tick. A tool that kept
        // those counters as its previous snapshot would print 100.00 here, so a tick without a
        // line must not store its snapshot.
        EXPECT_EQ(parseSample(lines[0]).busy, kBusySinceBoot);
        EXPECT_EQ(parseSample(lines[0]).used, kUsedKb);
        EXPECT_EQ(parseSample(lines[1]).busy, "100.00");
    }
}

// Calls the computation and the formatting directly, without a process. The share is 100 less the
// idle part of the total difference.
TEST(CpumemlogSampleTest, BusyShareBetweenTwoSnapshots) {
    using C = CpuCounters;
    struct Case {
        const char* name;
        C previous;
        C current;
        const char* busy;
    };
    // Counters left out are zero. In "every counter moved" the differences are 3, 1, 1, 93, 0, 0,
    // 1 and 1, a total of 100 with 93 idle, hence 7.00. In "a third busy" idle is 2 of 3.
    const Case cases[] = {
        {"since boot", {}, {{4705, 12, 1653, 38211, 310, 0, 87, 22}}, "15.09"},
        {"nothing changed",
         {{4705, 12, 1653, 38211, 310, 0, 87, 22}},
         {{4705, 12, 1653, 38211, 310, 0, 87, 22}},
         "100.00"},
        {"only idle advanced", {{10, 0, 10, 100}}, {{10, 0, 10, 200}}, " 0.00"},
        {"user and idle half each", {{10, 0, 0, 10}}, {{60, 0, 0, 60}}, "50.00"},
        {"iowait counts as busy", {{0, 0, 0, 0, 0}}, {{0, 0, 0, 25, 75}}, "75.00"},
        {"steal is part of the total", {}, {{0, 0, 0, 50, 0, 0, 0, 50}}, "50.00"},
        {"every counter moved",
         {{100, 10, 50, 1000, 5, 1, 2, 3}},
         {{103, 11, 51, 1093, 5, 1, 3, 4}},
         " 7.00"},
        {"a third busy", {}, {{1, 0, 0, 2}}, "33.33"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char line[96];
        cpumemlog_format(line, sizeof line, 1700000000123ull, cpumemlog_busy(c.previous, c.current),
                         62728);
        // The comparison includes the newline, which is part of the formatted line.
        EXPECT_EQ(std::string(line), "1700000000123, " + std::string(c.busy) + ", 62728\n");
    }
}

}  // namespace
