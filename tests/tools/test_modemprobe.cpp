// modemprobe against a modem played on a pseudo-terminal: verdicts and their reasons,
// signal rounds, the SIM lines, the port wait, command mode, a reply larger than the
// reply buffer, the power lines, and the usage.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modem_tool_run.h"
#include "modemprobe.h"
#include "pty_peer.h"
#include "sandbox.h"
#include "serialport.h"
#include "wait_until.h"

namespace {

// With empty text the reply is still complete: an empty line, then OK.
std::string ok(const std::string& lines) {
    return "\r\n" + lines + "\r\nOK\r\n";
}

// The modem: answers each command line (ended by CR) from a table, case-insensitively;
// a command with several answers gives them in turn and repeats the last.
class ModemPeer {
public:
    using Answers = std::map<std::string, std::vector<std::string>>;

    // The thread starts as the object is built and answers at once, so the peer must exist before
    // the tool opens the port.
    ModemPeer(const std::string& link, Answers answers)
        : pty_(link), answers_(std::move(answers)), thread_([this] { loop(); }) {}
    ~ModemPeer() {
        // The loop looks at the flag at least after each 10 ms poll, so the join does not wait for
        // input that never comes.
        stop_ = true;
        thread_.join();
    }
    // Returns a copy made under the lock, because the peer's thread may append at the same time.
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // Lets a test link the port itself, at a moment of its choice, when the peer was built without
    // a link.
    const std::string& slave() const { return pty_.slaveName(); }

private:
    void loop() {
        std::string line;
        while (!stop_) {
            // The timeout keeps the loop from blocking in the read, where it could not notice the
            // stop flag.
            pollfd p{pty_.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(pty_.masterFd(), buffer, sizeof buffer);
            // A failed read gives -1 and the loop body is skipped. The line is kept across reads,
            // since a command may arrive in pieces.
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') {
                    line += buffer[i];
                    continue;
                }
                answer(line);
                line.clear();
            }
        }
    }
    void answer(const std::string& line) {
        std::string key;
        // Only the key is raised to upper case; the log keeps the command as sent, so "ati1" gets
        // the answer of ATI1 and is still recorded as "ati1".
        for (char c : line)
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The reply to a command that is not in the table, such as AT+FOO.
        std::string reply = "\r\nERROR\r\n";
        {
            // Guards both the log and the table; the write to the terminal happens after the lock
            // is released.
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(line);
            auto it = answers_.find(key);
            if (it != answers_.end() && !it->second.empty()) {
                // Copied before the entry is erased. The last answer is not erased, so a single
                // one serves any number of requests.
                reply = it->second.front();
                if (it->second.size() > 1)
                    it->second.erase(it->second.begin());
            }
        }
        pty_.write(reply);
    }

    PtyPeer pty_;
    std::mutex mutex_;
    Answers answers_;
    std::vector<std::string> commands_;
    std::atomic<bool> stop_{false};
    // Declared last on purpose: members are built in this order, and the thread uses all those
    // above from its first moment.
    std::thread thread_;
};

// An ELS modem that passes every check.
ModemPeer::Answers goodModem() {
    // Keys must be upper case, as the lookup raises the command first. Tests replace single
    // entries of this table to spoil one check at a time.
    return {
        {"AT", {ok("")}},
        {"ATZ", {ok("")}},
        {"ATI1", {ok("Cinterion\r\nELS61-E\r\nREVISION 01.000")}},
        {"AT+CGSN", {ok("351234567890123")}},
        {"AT+CSQ", {ok("+CSQ: 15,99")}},
        {"AT+CIMI", {ok("262011234567890")}},
        {"AT+CCID", {ok("+CCID: 89490200001234567890")}},
    };
}

// What a test run prints up to the identity commands. "Waiting" has no dots, because the port is
// there before the tool starts.
const char kPassHead[] =
    "Modem power Off... Modem power ON... OK\n"
    "Waiting \n"
    "Open /dev/ttyACM0... OK\n"
    "Send AT\n"
    "Send AT\n"
    "Send ATZ\n"
    "Send ATI1\n"
    "Send AT+CGSN\n";

class ModemprobeTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/modemprobe", testProgram("modemprobe"));
        setLines("0", "0", "0", "0");
    }
    static std::string valueFile(int line) {
        return "/sys/class/gpio/gpio" + std::to_string(line) + "/value";
    }
    void setLines(const char* g1, const char* g18, const char* g19, const char* g37) {
        root.writeFile(valueFile(1), g1);
        root.writeFile(valueFile(18), g18);
        root.writeFile(valueFile(19), g19);
        root.writeFile(valueFile(37), g37);
    }
    std::string line(int number) const { return root.readFile(valueFile(number)); }
    // The modem answers at once, so its waits may all but vanish; a case that needs one
    // to outlast something gives its own scale.
    ToolOutcome run(const std::vector<std::string>& args, const char* scale = "1000") {
        std::vector<std::string> argv{"/usr/bin/modemprobe"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The scale is passed in the tool's environment, so it affects that process and not the
        // waits of the test.
        return runTool(root, argv, {std::string("QV_TIME_SCALE=") + scale});
    }
};

// Checks one reply line at a time. Any bits beyond the expected ones fail as well, since the whole
// value is compared.
TEST(ModemprobeLineTest, EachLineSetsItsBits) {
    struct Case {
        const char* line;
        unsigned bits;
    };
    // The near misses fix the limits of each pattern: "Cinterio" still counts and "Cinteri" does
    // not, an IMEI has exactly 15 digits, and a SIM id may stand in quotes but not hold a letter
    // or follow two blanks.
    const Case cases[] = {
        {"Cinterion", CHECK_BRAND},
        {"Cinterio", CHECK_BRAND},  // all but the pattern's last character
        {"Cinterix", 0},
        {"Cinterion THALES", CHECK_BRAND},
        {"Cinteri", 0},
        {"Quectel", CHECK_BRAND},
        {"cinterion", 0},
        {"ELS61-US", CHECK_MODEL},
        {"ELS61-E", CHECK_MODEL},
        {"ELS31-V", CHECK_MODEL},
        {"EG91", CHECK_MODEL},
        {"EG9", CHECK_MODEL},
        {"ELS81-E", 0},
        {"REVISION 01.000", CHECK_REVISION},
        {"REVISION 02.013", CHECK_REVISION},
        {"REVISION 4.3.3.0", CHECK_REVISION},
        {"Revision: EG91NAXDGAR07A01M1G", CHECK_REVISION},
        {"REVISION 03.000", 0},
        {"351234567890123", CHECK_IMEI},
        {"35123456789012", 0},
        {"3512345678901234", 0},
        {"35123456789012A", 0},
        {"+CCID: 89490200001234567890", CHECK_SIM},
        {"+CCID: \"89490200001234567890\"", CHECK_SIM},
        {"+CCID: \"8949020000123456789\"", CHECK_SIM},
        {"+CCID: 894902000012345678", CHECK_SIM},  // 25 characters: up to the second-to-last
        {"+CCID: 89490200001234567", 0},           // 24 characters: too short
        {"+CCID: 8949020000123X567890", 0},
        {"+CCID: \"894902000012345678X0\"", 0},
        {"+CCID:  89490200001234567890", 0},
        {"+CCIX: 89490200001234567890", 0},
        {"+CSQ: 15,99", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(modemprobe_check_line(c.line), c.bits);
    }
}

// Each failing case but the last spoils one check, so that its bit is the one missing from 0x003F:
// 0x003E lacks the brand, 0x0037 the IMEI, 0x001F the SIM id.
TEST_F(ModemprobeTest, VerdictAndReasons) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        ModemPeer::Answers changes;
        std::string verdict;
    };
    const std::string pass = "\nLTE Function Test: PASS\n";
    // Checks that were not asked for count as passed: without -s and -S a wrong brand still leaves
    // 0x003E. ImsiCountsAsImei passes because the IMSI read for -S also has 15 digits, which is
    // all the IMEI check looks at.
    const Case cases[] = {
        {"Pass", {}, {}, pass},
        {"PassWithSignalAndSim", {"-s", "-S"}, {}, pass},
        {"Eg91Module",
         {"--signal", "--SIM"},
         {{"ATI1", {ok("Quectel\r\nEG91\r\nRevision: EG91NAXDGAR07A01M1G")}},
          {"AT+CCID", {ok("+CCID: \"89860012345678901234\"")}}},
         pass},
        {"NoBrand",
         {},
         {{"ATI1", {ok("Acme\r\nELS61-E\r\nREVISION 01.000")}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x003E )\n\tWrong LTE Module Brand\n"},
        {"NoModel",
         {},
         {{"ATI1", {ok("Cinterion\r\nPLS8-E\r\nREVISION 01.000")}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x003D )\n\tWrong LTE Module Model\n"},
        {"NoRevision",
         {},
         {{"ATI1", {ok("Cinterion\r\nELS61-E\r\nREVISION 03.001")}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x003B )\n\tWrong LTE Module Firmware Version\n"},
        {"NoImei",
         {},
         {{"AT+CGSN", {"\r\nERROR\r\n"}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x0037 )\n\tNo IMEI\n"},
        {"WeakSignal",
         {"-s"},
         {{"AT+CSQ", {ok("+CSQ: 9,99")}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x002F )\n\tBad Cellular Signal\n"},
        {"NoSimId",
         {"-S"},
         {{"AT+CCID", {"\r\n+CME ERROR: SIM not inserted\r\n"}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x001F )\n\tNo Sim ID\n"},
        {"SimIdWithLetters",
         {"-S"},
         {{"AT+CCID", {ok("+CCID: 89490200001234X67890")}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x001F )\n\tNo Sim ID\n"},
        {"ImsiCountsAsImei", {"-S"}, {{"AT+CGSN", {"\r\nERROR\r\n"}}}, pass},
        {"NothingRight",
         {"-s", "-S"},
         {{"ATI1", {"\r\nERROR\r\n"}},
          {"AT+CGSN", {"\r\nERROR\r\n"}},
          {"AT+CSQ", {ok("+CSQ: 32,99")}},
          {"AT+CIMI", {"\r\nERROR\r\n"}},
          {"AT+CCID", {"\r\nERROR\r\n"}}},
         "\nLTE Function Test: FAIL (checkFlag= 0x0000 )\n\tWrong LTE Module Brand\n"
         "\tWrong LTE Module Model\n\tWrong LTE Module Firmware Version\n\tNo IMEI\n"
         "\tBad Cellular Signal\n\tNo Sim ID\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table for each case, so that no change carries over into the next.
        ModemPeer::Answers answers = goodModem();
        for (const auto& change : c.changes)
            answers[change.first] = change.second;
        ModemPeer modem("/dev/ttyACM0", answers);
        const ToolOutcome o = run(c.args);
        // The status is 0 for a failing modem too; a caller has to read the verdict.
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        // Only the beginning and the end are compared, because the lines between them depend on
        // the options.
        EXPECT_EQ(o.out.rfind(kPassHead, 0), 0u) << o.out;
        const std::string tail = "Close /dev/ttyACM0... OK\nModem power OFF... " + c.verdict;
        // Without this check a short output would make the subtraction below wrap round and substr
        // throw.
        ASSERT_GE(o.out.size(), tail.size()) << o.out;
        EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail) << o.out;
    }
}

TEST_F(ModemprobeTest, PlainRunSendsOnlyTheIdentityCommands) {
    ModemPeer modem("/dev/ttyACM0", goodModem());
    const ToolOutcome o = run({});
    EXPECT_EQ(o.out,
              std::string(kPassHead) +
                  "Close /dev/ttyACM0... OK\nModem power OFF... \nLTE Function Test: PASS\n");
    // No AT+CSQ, AT+CIMI or AT+CCID: those belong to the -s and -S options.
    EXPECT_EQ(modem.commands(), (std::vector<std::string>{"AT", "AT", "ATZ", "ATI1", "AT+CGSN"}));
}

// A reading of 99 or 0 leads to another round, up to 30 of them; a weak but real reading ends the
// rounds at once.
TEST_F(ModemprobeTest, SignalIsAskedAgainWhileNotDetected) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string printed;
        size_t asked;
        bool pass;
    };
    std::string neverDetected;
    for (int round = 1; round <= 30; ++round) {
        char text[64];
        // The round number has two digits, "01" to "30", and the reply is printed below each
        // request.
        std::snprintf(text, sizeof text, "%02d Send AT+CSQ\nnSQ=99 (not detected)\n", round);
        neverDetected += text;
    }
    // The level shown is -113 + 2 * nSQ: 15 gives -83, 31 gives -51 and 9 gives -95. The 9 is not
    // asked again, although it is too weak to pass.
    const Case cases[] = {
        {"NotDetectedThenGood",
         {ok("+CSQ: 99,99"), ok("+CSQ: 15,99")},
         "01 Send AT+CSQ\nnSQ=99 (not detected)\n02 Send AT+CSQ\nnSQ=15 (-83dBm)\nSend AT+CIMI\n",
         2,
         true},
        {"ZeroThenStrongest",
         {ok("+CSQ: 0,99"), ok("+CSQ: 31,99")},
         "01 Send AT+CSQ\nnSQ=0 (-113dBm)\n02 Send AT+CSQ\nnSQ=31 (-51dBm)\nSend AT+CIMI\n",
         2,
         true},
        {"WeakAtOnce",
         {ok("+CSQ: 9,0")},
         "01 Send AT+CSQ\nnSQ=9 (-95dBm)\nSend AT+CIMI\n",
         1,
         false},
        {"NeverDetected", {ok("+CSQ: 99,99")}, neverDetected + "Send AT+CIMI\n", 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemPeer::Answers answers = goodModem();
        answers["AT+CSQ"] = c.answers;
        ModemPeer modem("/dev/ttyACM0", answers);
        // With -S the next command after the last round is AT+CIMI, which marks in the output
        // where the rounds end.
        const ToolOutcome o = run({"-s", "-S"});
        // The text must follow AT+CGSN directly and run up to AT+CIMI, so an extra or missing
        // round breaks the match.
        EXPECT_NE(o.out.find("Send AT+CGSN\n" + c.printed), std::string::npos) << o.out;
        size_t asked = 0;
        for (const std::string& command : modem.commands())
            asked += command == "AT+CSQ";
        // Counted at the modem, to confirm that the rounds printed were really sent.
        EXPECT_EQ(asked, c.asked);
        EXPECT_NE(o.out.find(c.pass ? "LTE Function Test: PASS" : "\tBad Cellular Signal\n"),
                  std::string::npos)
            << o.out;
    }
}

TEST_F(ModemprobeTest, WaitsForTheModemsPort) {
    // Error 2 is "no such file". When the port cannot be opened no check counts as passed, so all
    // six reasons appear, even for the signal and the SIM that a plain run does not test.
    const std::string failedOpen =
        "Open /dev/ttyACM0... fd = open(port, O_RDWR | O_NONBLOCK )) < 0 error num:2\nfailed\n"
        "Modem power OFF... \nLTE Function Test: FAIL (checkFlag= 0x0000 )\n"
        "\tWrong LTE Module Brand\n\tWrong LTE Module Model\n"
        "\tWrong LTE Module Firmware Version\n\tNo IMEI\n\tBad Cellular Signal\n\tNo Sim ID\n";
    // The port wait (60 s) must outlast the link's delay below.
    const char* scale = "50";
    {
        SCOPED_TRACE("NeverAppears");
        const ToolOutcome o = run({}, scale);
        EXPECT_EQ(o.status, 0);
        // One dot for each of the 60 waits, after which the open is tried all the same and fails.
        EXPECT_EQ(o.out, "Modem power Off... Modem power ON... OK\nWaiting " +
                             std::string(60, '.') + "\n" + failedOpen);
    }
    {
        SCOPED_TRACE("LinkedLate");
        // The empty name makes no link; the modem is ready but cannot be found until the thread
        // below links it.
        ModemPeer modem("", goodModem());
        std::thread linker([&] {
            // Once the modem is on, the port appears a little later.
            const bool on = waitUntil([&] { return line(37) == "1"; }, 30000, 1) &&
                            waitUntil([&] { return line(18) == "0"; }, 30000, 1);
            if (on)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Linked even if the lines did not change in time; the run then goes on to its end and
            // the checks report the difference.
            std::filesystem::create_symlink(modem.slave(), root.real("/dev/ttyACM0"));
        });
        const ToolOutcome o = run({}, scale);
        linker.join();
        // Ends with one dot, so that at least one wait must have taken place before the port
        // appeared.
        const std::string head = "Modem power Off... Modem power ON... OK\nWaiting .";
        EXPECT_EQ(o.out.rfind(head, 0), 0u) << o.out;
        // head.size() - 1 is the position of the first dot, so the difference is the number of
        // dots.
        const size_t dots = o.out.find_first_not_of('.', head.size() - 1) - (head.size() - 1);
        // Fewer than 60 dots show that the wait ended because the port was found and not because
        // it ran out.
        EXPECT_LT(dots, 60u) << o.out;
        // The 25 characters are the length of the expected text, newlines included.
        EXPECT_EQ(o.out.substr(head.size() - 1 + dots, 25), "\nOpen /dev/ttyACM0... OK\n");
        EXPECT_NE(o.out.find("LTE Function Test: PASS"), std::string::npos) << o.out;
        // This link was made by the test and not by the peer, so the test removes it.
        std::filesystem::remove(root.real("/dev/ttyACM0"));
    }
}

TEST_F(ModemprobeTest, PowerLinesEndOffAndTheSupplyIsLeftAlone) {
    root.writeFile(valueFile(2), "1\n");  // EG91 board: its port is ttyUSB2
    setLines("1", "1", "1", "1");
    ModemPeer modem("/dev/ttyUSB2", goodModem());
    const ToolOutcome o = run({"-S"});
    EXPECT_NE(o.out.find("Open /dev/ttyUSB2... OK\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("LTE Function Test: PASS"), std::string::npos) << o.out;
    EXPECT_EQ(line(1), "1");
    EXPECT_EQ(line(18), "0");
    EXPECT_EQ(line(19), "0");
    EXPECT_EQ(line(37), "0");
}

// The whole test run's line writes and waits, in order, with no port to open.
struct RecordingModem : ModemGpio, ModemSleeper {
    std::vector<std::string> log;
    int write(int line, char value) override {
        log.push_back("gpio" + std::to_string(line) + "=" + value);
        return 0;
    }
    char read(int line) override {
        log.push_back("read gpio" + std::to_string(line));
        // The strap reads low, which selects ttyACM0.
        return '0';
    }
    void sleepMs(int64_t ms) override { log.push_back("sleep " + std::to_string(ms)); }
};

TEST_F(ModemprobeTest, TestRunPowerCyclesWithTheElsSequences) {
    RecordingModem modem;
    // argv needs writable strings, so the name is an array and not a literal.
    char program[] = "modemprobe";
    char* argv[] = {program, nullptr};
    // The same object is passed twice, once for the lines and once for the waits.
    EXPECT_EQ(modemprobe_main(1, argv, modem, modem), 0);
    std::vector<std::string> expected = {"read gpio2", "gpio37=0", "gpio18=0", "gpio19=0",
                                         "sleep 5000", "gpio18=1", "gpio19=0", "gpio37=1",
                                         "sleep 2000", "gpio18=0"};
    // The wait for the port, one second at a time, which runs to its end as no port appears.
    for (int i = 0; i < 60; ++i)
        expected.push_back("sleep 1000");
    // The power goes off even though the port was never opened, and a last wait of 300 ms follows
    // it.
    for (const char* entry : {"sleep 10000", "gpio37=0", "gpio18=0", "gpio19=0", "sleep 300"})
        expected.push_back(entry);
    EXPECT_EQ(modem.log, expected);
}

// The port's failures, each told by the message of the step that failed: a port that is no
// terminal, and a modem gone (the far side of its pseudo-terminal closed) before the port's
// settings, after a command's bytes and while the line drains. The tool runs in the test's
// process, its short waits the moments the modem goes.
TEST_F(ModemprobeTest, PortFailuresPrintTheStepThatFailed) {
    const std::string head = "LTE module send command mode\nOpen /dev/ttyACM0... ";
    // Error 5 is an input/output error, what a terminal gives once its far side is closed. The
    // first attempt has its own message, so these four make five attempts in all.
    std::string retries;
    for (int i = 0; i < 4; ++i)
        retries += "ERROR: write command failed. Input/output error (5)\n";
    // The moment of the failure is chosen by the length of a wait: the modem goes during the 500
    // ms one before the settings, the 10 ms one after the bytes or the 100 ms one of the drain.
    const struct {
        const char* name;
        bool terminal;
        int goneAtWaitMs;  // the short wait during which the modem goes; 0: it stays
        std::string out;
    } cases[] = {
        {"NotATerminal", false, 0, head + "tcgetattr(fd, &oldtio) != 0\nfailed\n"},
        {"GoneBeforeTheSettings", true, 500,
         head + "tcsetattr(fd, TCSANOW, &newtio) != 0\nfailed\n"},
        {"GoneAfterTheBytes", true, 10,
         head + "OK\nSend A\nERROR: write command failed.\n" + retries +
             "Close /dev/ttyACM0... OK\n"},
        {"GoneWhileDraining", true, 100,
         head + "OK\nSend A\nERROR: tcdrain() failed.\n" + retries + "Close /dev/ttyACM0... OK\n"},
    };
    struct Modem {
        // -1 means that there is no far side, either from the start or because it was closed
        // during a wait.
        int master = -1;
        int goneAtWaitMs = 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Modem modem{-1, c.goneAtWaitMs};
        if (c.terminal) {
            // The test holds the far side itself instead of using ModemPeer, because closing it at
            // a given moment is what makes the port fail.
            modem.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(modem.master, 0);
            ASSERT_EQ(::grantpt(modem.master), 0);
            ASSERT_EQ(::unlockpt(modem.master), 0);
            root.linkProgram("/dev/ttyACM0", ::ptsname(modem.master));
        } else {
            // An ordinary file can be opened, but it has no terminal settings, so the first query
            // for them fails.
            root.writeFile("/dev/ttyACM0", "");
        }
        // The hook replaces the port's short waits, so none of them takes real time. The lambda
        // captures nothing, as it is passed as a plain function, and gets its state through the
        // context pointer.
        cardreader_set_sleeper(
            [](int ms, void* context) {
                auto* m = static_cast<Modem*>(context);
                // The descriptor is tested too, because the retries may reach the same wait again
                // and it must be closed just once.
                if (ms == m->goneAtWaitMs && m->master >= 0) {
                    ::close(m->master);
                    m->master = -1;
                }
            },
            &modem);
        // Takes the tool's line writes and longer waits; its log is not looked at here.
        RecordingModem lines;
        char program[] = "modemprobe";
        char device[] = "-d";
        char name[] = "ttyACM0";
        char command[] = "-c";
        char at[] = "A";
        char* argv[] = {program, device, name, command, at, nullptr};
        const std::string outFile = root.real("/tmp/modemprobe.out");
        // Flushed before the switch, so that text already buffered by the test does not land in
        // the tool's file.
        std::fflush(stdout);
        // Keeps the real standard output so that it can be put back after the run.
        const int saved = ::dup(1);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, 1);
        ::close(out);
        const int status = modemprobe_main(5, argv, lines, lines);
        // Flushed before the output is put back; otherwise the tool's last lines would go to the
        // test's own output and be missing from the file.
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        // The hook points at this round's modem, which is about to go out of scope.
        cardreader_set_sleeper(nullptr, nullptr);
        // Still open if the wait that closes it was never reached.
        if (modem.master >= 0)
            ::close(modem.master);
        // A port failure is told in the output only; the status stays 0.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(root.readFile("/tmp/modemprobe.out"), c.out);
    }
}

// Command mode opens the port, sends one command and prints each line of the reply, without the
// power cycle or the verdict of a test run.
TEST_F(ModemprobeTest, CommandModeSendsOnceAndPrintsTheReply) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* port;  // where the modem answers; "" for none
        const char* strap;
        std::string out;
        std::vector<std::string> commands;
    };
    const std::string head = "LTE module send command mode\n";
    // NamedDevice has its strap at "1" and still opens ttyUSB3, so -d wins over the strap. In
    // ThresholdPrintsTen the signal reply is shown as received and then once more as a level.
    const Case cases[] = {
        {"Ati1",
         {"-c", "ati1"},
         "/dev/ttyACM0",
         "0\n",
         head + "Open /dev/ttyACM0... OK\nSend ati1\n\t>> Cinterion\n\t>> ELS61-E\n"
                "\t>> REVISION 01.000\n\t>> OK\nClose /dev/ttyACM0... OK\n",
         {"ati1"}},
        {"ThresholdPrintsTen",
         {"-t", "25", "--command", "AT+CSQ"},
         "/dev/ttyACM0",
         "0\n",
         "g_nSignalMin=10\n" + head +
             "Open /dev/ttyACM0... OK\nSend AT+CSQ\n\t>> +CSQ: 15,99\nnSQ=15 (-83dBm)\n\t>> OK\n"
             "Close /dev/ttyACM0... OK\n",
         {"AT+CSQ"}},
        {"VerboseAndG",
         {"-g", "-v", "-c", "AT"},
         "/dev/ttyACM0",
         "0\n",
         "run with verbose mode.\n" + head +
             "Open /dev/ttyACM0... OK\nSend AT\n\t>> OK\nClose /dev/ttyACM0... OK\n",
         {"AT"}},
        {"NamedDevice",
         {"--device", "ttyUSB3", "-c", "AT+CGSN"},
         "/dev/ttyUSB3",
         "1\n",
         head + "Open /dev/ttyUSB3... OK\nSend AT+CGSN\n\t>> 351234567890123\n\t>> OK\n"
                "Close /dev/ttyUSB3... OK\n",
         {"AT+CGSN"}},
        {"StrapPicksTtyUsb2",
         {"-c", "ATZ"},
         "/dev/ttyUSB2",
         "1\n",
         head + "Open /dev/ttyUSB2... OK\nSend ATZ\n\t>> OK\nClose /dev/ttyUSB2... OK\n",
         {"ATZ"}},
        {"ErrorReply",
         {"-c", "AT+FOO"},
         "/dev/ttyACM0",
         "0\n",
         head + "Open /dev/ttyACM0... OK\nSend AT+FOO\n\t>> ERROR\nClose /dev/ttyACM0... OK\n",
         {"AT+FOO"}},
        {"NoPort",
         {"-d", "ttyUSB9", "-c", "AT"},
         "",
         "0\n",
         head + "Open /dev/ttyUSB9... fd = open(port, O_RDWR | O_NONBLOCK )) < 0 error num:2\n"
                "failed\n",
         {}},
    };
    // Set high, so that a power cycle, which would end with lines at 0, could not go unnoticed.
    setLines("1", "1", "1", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(valueFile(2), c.strap);
        ModemPeer modem(c.port, goodModem());
        const ToolOutcome o = run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // The command reaches the modem once and in the case it was typed; for NoPort the list is
        // empty.
        EXPECT_EQ(modem.commands(), c.commands);
        for (int number : {1, 18, 19, 37})
            EXPECT_EQ(line(number), "1") << number;
    }
}

TEST_F(ModemprobeTest, AReplyLargerThanTheBufferIsReadWhole) {
    std::string body;
    // The number stands at both ends of each line, so a lost, repeated or shifted piece changes
    // the joined text.
    for (int i = 0; i < 60; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "LINE%03d abcdefghijklmnopqrstuvwxyz0123456789-%03d\r\n",
                      i, i);
        body += text;
    }
    // Each line has 50 characters with its CR and LF, so the 60 lines make 3000.
    ASSERT_GT(body.size(), 2500u);
    ModemPeer::Answers answers = goodModem();
    answers["ATI1"] = {"\r\n" + body + "\r\nOK\r\n"};
    ModemPeer modem("/dev/ttyACM0", answers);
    const ToolOutcome o = run({"-c", "ati1"});
    EXPECT_EQ(o.status, 0);
    // Pieces cut at the buffer's end are printed as lines of their own; together they
    // are the reply, nothing lost, doubled or overrun.
    std::string printed;
    size_t at = 0;
    // Collects what follows each "\t>> " mark up to the end of the line; the 4 below is the length
    // of the mark.
    while ((at = o.out.find("\t>> ", at)) != std::string::npos) {
        const size_t end = o.out.find('\n', at);
        printed += o.out.substr(at + 4, end - at - 4);
        at = end;
    }
    std::string expected;
    // Line ends are left out on both sides, because a cut at the buffer's end adds some to the
    // output that the reply does not have.
    for (char c : body + "OK")
        if (c != '\r' && c != '\n')
            expected += c;
    EXPECT_EQ(printed, expected);
    EXPECT_NE(o.out.find("Close /dev/ttyACM0... OK\n"), std::string::npos);
}

// The usage goes to standard output, also after a wrong option, while the complaint about that
// option goes to standard error.
TEST_F(ModemprobeTest, UsageTouchesNothing) {
    char usage[2048];
    std::snprintf(usage, sizeof usage,
                  "modemprobe ver QV3.0711a. Usage: %s [OPTION]\n\n"
                  " -h, --help                            display this help and exit\n"
                  " -v, --verbose                         run with verbose mode\n"
                  " -s, --signal                          test the signal strength of the device\n"
                  " -S, --SIM                             test the SIM number\n"
                  " -c, --command <AT Command>            send AT command to the modem\n"
                  " -d, --device <Device Name>            set the device name of the modem such as "
                  "ttyACM0, ttyUSB2\n"
                  " -t, --threshold <Signal Threshold>    set signal strength minimum\n",
                  "/usr/bin/modemprobe");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Two cases carry a complete -c AT, once after --help and once before a bad option; neither
    // may send it, so the options have to be read to the end before anything is done.
    const Case cases[] = {
        {{"-h"}, ""},
        {{"--help", "-c", "AT"}, ""},
        {{"-c", "AT", "-x"}, "/usr/bin/modemprobe: invalid option -- 'x'\n"},
        {{"-c"}, "/usr/bin/modemprobe: option requires an argument -- 'c'\n"},
        {{"-s", "--bogus"}, "/usr/bin/modemprobe: unrecognized option '--bogus'\n"},
    };
    setLines("1", "1", "1", "1");
    // A working modem is in place, so a command sent by mistake would be recorded and not just
    // fail to find a port.
    ModemPeer modem("/dev/ttyACM0", goodModem());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.err);
        const ToolOutcome o = run(c.args);
        // Asking for help ends with 1, the same as a wrong option.
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, usage);
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_TRUE(modem.commands().empty());
    for (int number : {1, 18, 19, 37})
        EXPECT_EQ(line(number), "1") << number;
}

}  // namespace
