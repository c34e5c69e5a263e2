// procguard as a process over fake "/proc/<pid>/cmdline" entries in a sandbox root, its
// waits scaled: the message, the countdown, the log's date line and the reboot recorded
// by the system actions; and its prefix rule over a table of command lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "procguard.h"
#include "qv_root.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "piped_process.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBoardlinkd[] = "/usr/bin/boardlinkd";
constexpr char kNetwarden[] = "/usr/bin/netwarden";
constexpr char kCorvexd[] = "/usr/bin/corvexd";
constexpr char kLog[] = "/mnt/config/qv/log/procguard.log";
constexpr char kActions[] = "/tmp/qv-system-actions";

// A command line as the kernel shows it: arguments each ended by a NUL.
std::string cmdline(const std::vector<std::string>& args) {
    std::string text;
    // Appending the char '\0' keeps the NUL; a literal "\0" would add nothing. {"/bin/sh", "x"}
    // becomes "/bin/sh", NUL, "x", NUL, and an empty list gives an empty text.
    for (const std::string& a : args)
        text += a + '\0';
    return text;
}

std::string countdownAfter(const std::string& program) {
    // The tool's whole standard output: the message, then 30 down to 1, with no line for 0. Tests
    // compare it for equality, so one line more or less fails.
    std::string text = "[WATCHDOG] Process " + program + " gone ! Reboot zuzu in 30 seconds !!\n";
    for (int left = 30; left >= 1; --left)
        text += std::to_string(left) + "\n";
    return text;
}

void writeProcess(const SandboxRoot& root, const std::string& entry,
                  const std::string& command_line) {
    root.writeFile("/proc/" + entry + "/cmdline", command_line);
}

// One line as `date` prints it: "Tue Mar  5 09:04:00 UTC 2024".
bool isDateLine(const std::string& line) {
    // The blank in [ 1-3] admits a day padded to two places, as in "Mar  5". Only the form is
    // checked, so "Feb 39" would pass. regex_match must use up the whole text, so a missing line
    // end or a second line fails.
    static const std::regex form(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
        R"([ 1-3]\d \d\d:\d\d:\d\d [A-Za-z0-9+-]+ \d{4}\n$)");
    return std::regex_match(line, form);
}

class ProcguardTest : public SandboxTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no procguard that could
        // reboot is started outside the sandbox.
        ASSERT_TRUE(qv_sandboxed());
        root.linkProgram("/usr/bin/procguard", testProgram("procguard"));
        fs::create_directories(root.real("/mnt/config/qv/log"));
    }

    void addProcess(const std::string& entry, const std::string& command_line) {
        writeProcess(root, entry, command_line);
    }
    // The starting state in which all three daemons run. Tests then remove or replace an entry by
    // its number: 310 boardlinkd, 402 netwarden, 977 corvexd. Those changes must come after this
    // call, which would write the entries again.
    void addDaemons() {
        addProcess("1", cmdline({"/sbin/init"}));
        addProcess("2", "");  // a kernel thread
        addProcess("310", cmdline({kBoardlinkd, "--beBBox"}));
        addProcess("402", cmdline({kNetwarden}));
        addProcess("977", cmdline({kCorvexd, "-d"}));
        addProcess("self", cmdline({"/usr/bin/procguard"}));
    }

    // Returns while the tool is still running, so a test can change "/proc" under it and then
    // wait. Output goes to files that out() and err() can read before the tool has ended.
    std::unique_ptr<PipedProcess> start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{"/usr/bin/procguard"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto tool = std::make_unique<PipedProcess>(argv, root.real("/tmp/procguard.out"),
                                                  root.real("/tmp/procguard.err"));
        EXPECT_TRUE(tool->started());
        return tool;
    }
    std::string out() const { return root.readFile("/tmp/procguard.out"); }
    std::string err() const { return root.readFile("/tmp/procguard.err"); }

    // 10 s checks become 100 ms, countdown steps 10 ms.
    ScopedEnv scale_{"QV_TIME_SCALE", "100"};
};

TEST_F(ProcguardTest, WhileAllThreeRunItKeepsCheckingAndRebootsOnceOneIsGone) {
    addDaemons();
    root.writeFile(kLog, "an earlier countdown\n");
    auto tool = start();
    // Several scaled checks pass with all three present.
    waitUntil([] { return false; }, 350);
    // 350 ms leave room for about three checks, so a tool that ended after one good check would be
    // caught here. The condition that stays false just makes waitUntil a pause.
    EXPECT_TRUE(tool->running());
    EXPECT_EQ(out(), "");
    EXPECT_FALSE(root.exists(kActions));
    EXPECT_EQ(root.readFile(kLog), "an earlier countdown\n");

    fs::remove_all(root.real("/proc/977"));
    EXPECT_EQ(tool->wait(30000), 0);
    EXPECT_EQ(out(), countdownAfter(kCorvexd));
    EXPECT_EQ(err(), "");
    EXPECT_EQ(root.readFile(kActions), "reboot\n");
    const std::string log = root.readFile(kLog);
    const std::string earlier = "an earlier countdown\n";
    // Asserted, since substr() below throws when the log is shorter than the earlier text. What
    // follows that text must be exactly one date line, which shows that the tool appends and does
    // not truncate.
    ASSERT_EQ(log.compare(0, earlier.size(), earlier), 0) << log;
    EXPECT_TRUE(isDateLine(log.substr(earlier.size()))) << log;
}

TEST_F(ProcguardTest, TheFirstMissingDaemonIsNamedAndTheUnitRebooted) {
    struct Case {
        const char* name;
        void (*prepare)(const SandboxRoot&);
        const char* named;
    };
    const Case cases[] = {
        {"corvexd gone", [](const SandboxRoot& r) { fs::remove_all(r.real("/proc/977")); },
         kCorvexd},
        {"corvexd run from another folder",
         [](const SandboxRoot& r) {
             writeProcess(r, "977", cmdline({"/opt/corvexd", "-d"}));
         },
         kCorvexd},
        {"netwarden only the argument of a shell",
         [](const SandboxRoot& r) {
             writeProcess(r, "402", cmdline({"/bin/sh", kNetwarden}));
         },
         kNetwarden},
        {"boardlinkd and corvexd gone: the first in order",
         [](const SandboxRoot& r) {
             fs::remove_all(r.real("/proc/977"));
             fs::remove_all(r.real("/proc/310"));
         },
         kBoardlinkd},
        {"boardlinkd only under a name that is no pid",
         [](const SandboxRoot& r) {
             fs::remove_all(r.real("/proc/310"));
             // The command line is the right one but stands under a name that is not a number, so
             // it must not count.
             writeProcess(r, "self", cmdline({kBoardlinkd}));
         },
         kBoardlinkd},
        {"no /proc", [](const SandboxRoot& r) { fs::remove_all(r.real("/proc")); }, kBoardlinkd},
        {"/proc a file",
         [](const SandboxRoot& r) {
             fs::remove_all(r.real("/proc"));
             r.writeFile("/proc", "");
         },
         kBoardlinkd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts afresh, because the case before may have left "/proc" missing or a
        // file. remove and remove_all accept a missing path, so the first round passes too. The
        // old record and log must go as well, or they could satisfy the checks below.
        fs::remove_all(root.real("/proc"));
        fs::remove(root.real(kActions));
        fs::remove(root.real(kLog));
        addDaemons();
        c.prepare(root);
        auto tool = start();
        EXPECT_EQ(tool->wait(30000), 0);
        EXPECT_EQ(out(), countdownAfter(c.named));
        EXPECT_EQ(root.readFile(kActions), "reboot\n");
        EXPECT_TRUE(isDateLine(root.readFile(kLog))) << root.readFile(kLog);
    }
}

TEST_F(ProcguardTest, TheDateIsLoggedAfterTwentyOneAndBeforeTwenty) {
    addDaemons();
    fs::remove_all(root.real("/proc/402"));
    // A pipe at the log's place holds the tool in its append until the test reads.
    ASSERT_EQ(::mkfifo(root.real(kLog).c_str(), 0600), 0);
    auto tool = start();
    ASSERT_TRUE(waitUntil([&] { return out().find("\n21\n") != std::string::npos; }, 30000));
    waitUntil([] { return false; }, 200);
    // The 200 ms pause is worth about twenty scaled steps, so a tool that was not held would have
    // printed 20 long before.
    EXPECT_EQ(out().find("\n20\n"), std::string::npos) << "20 printed before the date was logged";
    EXPECT_FALSE(root.exists(kActions));

    // Opening the pipe for reading lets the tool's own open go on. The second getline returns
    // false once the tool has closed its end, so exactly one line was written.
    std::ifstream log(root.real(kLog));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_TRUE(isDateLine(line + "\n")) << line;
    EXPECT_FALSE(std::getline(log, line)) << "a second line: " << line;
    EXPECT_EQ(tool->wait(30000), 0);
    EXPECT_EQ(out(), countdownAfter(kNetwarden));
    EXPECT_EQ(root.readFile(kActions), "reboot\n");
}

// The reboot is the system's "/sbin/reboot" under the root, run without arguments after the
// countdown (here a stand-in that notes how it was run): its success ends procguard with 0,
// its failure with 1.
TEST_F(ProcguardTest, TheRebootIsTheSystemsRebootProgram) {
    const struct {
        const char* exit;
        int status;
    } cases[] = {{"0", 0}, {"1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        fs::remove_all(root.real("/proc"));
        // The script appends, so the note of the round before must go; a single line at the end
        // then shows that reboot ran once.
        fs::remove(root.real("/tmp/reboot.ran"));
        addDaemons();
        fs::remove_all(root.real("/proc/402"));
        // $0 is the path the script was run by and $# the number of its arguments, so the expected
        // note is the real path under the root and 0.
        root.writeProgram("/sbin/reboot", std::string("#!/bin/sh\necho \"$0 $#\" >> ") +
                                              root.real("/tmp/reboot.ran") + "\nexit " + c.exit +
                                              "\n");
        auto tool = start();
        EXPECT_EQ(tool->wait(30000), c.status);
        EXPECT_EQ(out(), countdownAfter(kNetwarden));
        EXPECT_EQ(root.readFile("/tmp/reboot.ran"), root.real("/sbin/reboot") + " 0\n");
        EXPECT_EQ(err().find("reboot failed") != std::string::npos, c.status != 0) << err();
        EXPECT_FALSE(root.exists(kActions));
    }
}

TEST_F(ProcguardTest, ArgumentsGetOneUsageLineAndStatusOneTouchingNothing) {
    addDaemons();
    fs::remove_all(root.real("/proc/977"));  // it would reboot if it ran
    const std::vector<std::vector<std::string>> cases = {{"x"}, {"-h"}, {""}, {"a", "b"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0]);
        auto tool = start(args);
        EXPECT_EQ(tool->wait(30000), 1);
        EXPECT_EQ(out(), "");
        const std::string usage = err();
        EXPECT_NE(usage.find("procguard"), std::string::npos) << usage;
        EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 1) << usage;
        EXPECT_EQ(usage.back(), '\n');
        EXPECT_FALSE(root.exists(kActions));
        EXPECT_FALSE(root.exists(kLog));
    }
}

TEST_F(ProcguardTest, ARebootThatFailsEndsWithStatusOne) {
    addDaemons();
    fs::remove_all(root.real("/proc/977"));
    fs::create_directories(root.real(kActions));  // the record cannot be written
    auto tool = start();
    EXPECT_EQ(tool->wait(30000), 1);
    EXPECT_EQ(out(), countdownAfter(kCorvexd));
    EXPECT_NE(err().find("reboot failed"), std::string::npos) << err();
}

TEST_F(ProcguardTest, ALogThatCannotBeWrittenStillLeadsToTheReboot) {
    addDaemons();
    fs::remove_all(root.real("/proc/977"));
    // SetUp made this folder; without it the append has nowhere to create the file. The failure is
    // reported on standard error, while the countdown goes on and the status stays 0.
    fs::remove_all(root.real("/mnt/config/qv/log"));
    auto tool = start();
    EXPECT_EQ(tool->wait(30000), 0);
    EXPECT_EQ(out(), countdownAfter(kCorvexd));
    EXPECT_EQ(root.readFile(kActions), "reboot\n");
    EXPECT_NE(err().find("log"), std::string::npos) << err();
}

TEST_F(ProcguardTest, AProgramRunsWhenTheFirstArgumentOfSomePidEntryBeginsWithItsPath) {
    struct Case {
        const char* name;
        const char* entry;
        // A std::string, because the bytes contain NULs at which a const char* would end.
        std::string content;  // the cmdline file's bytes
        bool running;
    };
    const std::string longTail(200, 'x');
    // The rule has two halves. The entry name needs just a leading digit, so "9x" counts and
    // "self" does not. The text up to the first NUL or line end must begin with the path:
    // "/usr/bin/corvexd-old" does, while "/usr/bin/corv" before a line end is too short.
    const Case cases[] = {
        {"the path alone", "977", cmdline({kCorvexd}), true},
        {"the path with arguments", "977", cmdline({kCorvexd, "-d", "--foreground"}), true},
        {"a longer name beginning with the path", "977", cmdline({"/usr/bin/corvexd-old"}), true},
        {"a first argument beyond 127 bytes", "977", cmdline({kCorvexd + longTail}), true},
        {"ended by a line end", "977", std::string(kCorvexd) + "\nmore", true},
        {"an entry name that only begins with a digit", "9x", cmdline({kCorvexd}), true},
        {"another folder", "977", cmdline({"/opt/corvexd"}), false},
        {"the bare name", "977", cmdline({"corvexd"}), false},
        {"a shorter path", "977", cmdline({"/usr/bin/corvex"}), false},
        {"the second argument", "977", cmdline({"/bin/sh", kCorvexd}), false},
        {"the path split by a line end", "977", "/usr/bin/corv\nexd", false},
        {"an entry that is no pid", "self", cmdline({kCorvexd}), false},
        {"an empty command line", "977", "", false},
        {"a leading blank", "977", cmdline({std::string(" ") + kCorvexd}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.real("/proc"));
        fs::create_directories(root.real("/proc"));
        addProcess("1", cmdline({"/sbin/init"}));
        fs::create_directories(root.real("/proc/55"));  // a process gone before its cmdline
        addProcess(c.entry, c.content);
        EXPECT_EQ(procguard_running(kCorvexd), c.running);
        // No case lays out netwarden, so a true here would mean that the path asked for is
        // ignored.
        EXPECT_FALSE(procguard_running(kNetwarden));
    }
}

}  // namespace
