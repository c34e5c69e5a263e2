// uarttest: the answer it collects from a port (in-process), and the program as a
// process against loop-back peers on the three UART ptys and a counter file at
// "/dev/pmc" that a watcher changes once the tool has read it.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "factory_tool_harness.h"
#include "sandbox.h"
#include "uarttest.h"

namespace {

// Each read counts without its last byte, whatever that byte is: "UART1" and "BBOX\n" give "UART"
// + "BBOX".
TEST(UartAnswerTest, EachReadLosesItsLastByteAndNothingPassesTheBuffer) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::string text;
        bool overrun;
    };
    // 511 characters are the most that fit. A read of 512 bytes loses its last and just fits; 513
    // leaves 512 and sets overrun. A read that does not fit is left out whole: after 300
    // characters, 300 more would make 600, so only the first 300 stay.
    const std::string full(511, 'a');
    const Case cases[] = {
        {"OneLine", {"UART1BBOX\n"}, "UART1BBOX", false},
        {"LineInTwoReads", {"UART1", "BBOX\n"}, "UARTBBOX", false},
        {"LineEndOnly", {"\n", "\n"}, "", false},
        {"FillsTheBufferExactly", {full + "\n"}, full, false},
        {"OneByteTooMany", {full + "a\n"}, "", true},
        {"SecondReadDoesNotFit",
         {std::string(300, 'b') + "\n", std::string(300, 'c') + "\n"},
         std::string(300, 'b'),
         true},
        {"NothingAfterAnOverrun", {full + "a\n", "x\n"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UartAnswer answer{};
        // Only the last call's result is kept, which is enough because an overrun makes a later
        // call fail too, as the last case shows.
        bool taken = true;
        for (const std::string& read : c.reads) {
            taken = uart_answer_append(answer, reinterpret_cast<const u8*>(read.data()),
                                       static_cast<int>(read.size()));
        }
        EXPECT_EQ(std::string(answer.text), c.text);
        EXPECT_EQ(answer.length, c.text.size());
        EXPECT_EQ(answer.overrun, c.overrun);
        EXPECT_EQ(taken, !c.overrun);
    }
}

const char kPulse[] = "/dev/pmc";
const int32_t kCounter = 0x1234;

// A loop-back plug as the tool's port sees it.
enum class Plug { Echo, Silent, Missing, WrongText, ChattyLines, ChattyLongLine };

// Swapping pending into a local string empties it, so each call sees only new bytes. Echo returns
// any fragment at once; the other answering plugs wait for the '\r' that ends the tool's text and
// so answer once per line.
ModulePeer::Handler plugHandler(Plug plug) {
    return [plug](std::string& pending) {
        std::string taken;
        taken.swap(pending);
        switch (plug) {
            case Plug::Echo:
                return taken;
            case Plug::WrongText:
                return taken.find('\r') != std::string::npos ? std::string("UART9XXXX\r")
                                                             : std::string();
            case Plug::ChattyLines:
            case Plug::ChattyLongLine: {
                if (taken.find('\r') == std::string::npos)
                    return std::string();
                // About 2 KB back for the one line sent.
                std::string out;
                // Both kinds build 32 pieces of 64 bytes, 2048 in all, plus a last '\r'. They
                // differ in line ends: one every 64 bytes, or a single one at the very end.
                for (int i = 0; i < 32; ++i)
                    out += plug == Plug::ChattyLines ? std::string(63, 'L') + "\r"
                                                     : std::string(64, 'W');
                return out + "\r";
            }
            default:
                return std::string();
        }
    };
}

// The pulse input: a counter file that, when pressed is set, changes once the tool
// has read it first; records whether it was read at all.
class PulseInput {
public:
    PulseInput(const SandboxRoot& root, bool pressed) : path_(root.real(kPulse)), press_(pressed) {
        root.writeFile(kPulse, std::string(reinterpret_cast<const char*>(&kCounter), 4));
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_ACCESS reports reads but not writes, so the press made by watch() does not count as a
        // read by the tool. If inotify_init1 fails, poll() ignores the negative descriptor and the
        // thread still ends on stop().
        if (inotify_ < 0 || ::inotify_add_watch(inotify_, path_.c_str(), IN_ACCESS) < 0)
            ADD_FAILURE() << "cannot watch " << path_;
        thread_ = std::thread([this] { watch(); });
    }
    ~PulseInput() {
        stop();
        if (inotify_ >= 0)
            ::close(inotify_);
    }
    // Runs twice for the input made in check(), once directly and once from the destructor;
    // joinable() keeps the second call from joining again. After it returns, wasRead() no longer
    // changes.
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool wasRead() const { return read_; }

private:
    void watch() {
        while (!stop_) {
            pollfd fd{inotify_, POLLIN, 0};
            // The 20 ms timeout bounds the wait before stop_ is looked at again.
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            char events[4096];
            if (::read(inotify_, events, sizeof events) <= 0)
                continue;
            // Only the first read leads to a press, so the counter goes from 0x1234 to 0x1235 once
            // and then keeps that value.
            if (!read_ && press_) {
                // Written in place: the tool keeps the file open.
                const int32_t next = kCounter + 1;
                const int out = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                EXPECT_EQ(::pwrite(out, &next, sizeof next, 0), 4);
                ::close(out);
            }
            read_ = true;
        }
    }

    std::string path_;
    bool press_;
    int inotify_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> read_{false};
    std::thread thread_;
};

// Missing makes no file, Still one that keeps its value, and Pressed one that goes up by one after
// the first read.
enum class Pulse { Missing, Still, Pressed };

// kDevices, kTexts and Case::plugs share one index, so index 2 is "/dev/ttySP4" and UART4. UART3
// has no device here; the tool's verbose output lists it as "by pass".
const char* const kDevices[] = {"/dev/ttySP1", "/dev/ttySP2", "/dev/ttySP4"};
const char* const kTexts[] = {"UART1BBOX\r", "UART2GPRS\r", "UART4FRID\r"};

const char kVerboseUarts[] =
    "run with verbose mode.\n\n\n"
    "Test UART1 (to BBox) ... \t\tPASS\n"
    "Test UART2 (to GPRS) ... \t\tPASS\n"
    "Test UART3 (to Smart Meter) ... \tby pass\n"
    "Test UART4 (to RFID) ... \t\tPASS\n";
const char kVerbosePrompt[] = "Test Pulse Meter, please press pulse button in 1 minute ";

struct Case {
    const char* name;
    std::vector<std::string> args;
    Plug plugs[3];
    Pulse pulse;
    // An exit value of -1 reads as 255 here, because only its low eight bits reach the parent.
    int status;
    std::string out;
    // Matched against what follows out: the dots of the pulse reads, whose number
    // depends on when the button is pressed.
    const char* tail;
    bool pulseRead;
};

class UarttestTest : public SandboxTest {
protected:
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        // A missing plug leaves a null entry so that the indexes still match kDevices.
        std::vector<std::unique_ptr<ModulePeer>> peers;
        for (int i = 0; i < 3; ++i) {
            if (c.plugs[i] != Plug::Missing)
                peers.push_back(std::make_unique<ModulePeer>(kDevices[i], plugHandler(c.plugs[i])));
            else
                peers.push_back(nullptr);
        }
        std::unique_ptr<PulseInput> pulse;
        if (c.pulse != Pulse::Missing)
            pulse = std::make_unique<PulseInput>(root, c.pulse == Pulse::Pressed);
        // Pressed runs leave the watcher time to press; still ones run their 120 reads fast.
        const char* scale = c.pulse == Pulse::Pressed ? "QV_TIME_SCALE=10" : "QV_TIME_SCALE=200";
        const ToolOutcome o = runFactoryTool(root, "uarttest", c.args, {scale});
        // The peers and the pulse watcher are stopped before their records are compared, so
        // nothing is still being added to them.
        for (auto& peer : peers) {
            if (peer)
                peer->stop();
        }
        if (pulse)
            pulse->stop();

        ASSERT_TRUE(o.result.started);
        EXPECT_EQ(o.result.exit_code, c.status);
        EXPECT_EQ(o.err, "");
        // An ASSERT, because the substr() below throws when the output is shorter than c.out.
        ASSERT_EQ(o.out.substr(0, c.out.size()), c.out);
        const std::string rest = o.out.substr(c.out.size());
        if (c.tail) {
            EXPECT_TRUE(std::regex_match(rest, std::regex(c.tail))) << rest;
        } else {
            EXPECT_EQ(rest, "");
        }
        for (int i = 0; i < 3; ++i) {
            if (peers[i]) {
                // Each connected port must have had its own text exactly once, even when another
                // UART failed.
                EXPECT_EQ(peers[i]->received(), kTexts[i]) << kDevices[i];
            }
        }
        if (pulse) {
            EXPECT_EQ(pulse->wasRead(), c.pulseRead);
        }
    }
};

// In the failing cases the button would be pressed, yet the counter must stay unread: one failed
// UART is enough to skip the pulse, while the UARTs after it are still tested.
TEST_F(UarttestTest, EachUartIsTestedAndAnyFailureSkipsThePulse) {
    const Plug E = Plug::Echo, S = Plug::Silent, M = Plug::Missing;
    const Case cases[] = {
        {"AllPassQuietly",
         {},
         {E, E, E},
         Pulse::Pressed,
         0,
         "\n\nPress pulse button\n",
         nullptr,
         true},
        {"AllPassVerbose",
         {"-v"},
         {E, E, E},
         Pulse::Pressed,
         0,
         std::string(kVerboseUarts) + kVerbosePrompt,
         "\\.+PASS\n",
         true},
        {"Uart2SilentStillTestsUart4",
         {},
         {E, S, E},
         Pulse::Pressed,
         255,
         "\n\nUART2 FAIL\n",
         nullptr,
         false},
        {"Uart2SilentVerbose",
         {"-v"},
         {E, S, E},
         Pulse::Pressed,
         255,
         "run with verbose mode.\n\n\n"
         "Test UART1 (to BBox) ... \t\tPASS\n"
         "Test UART2 (to GPRS) ... \t\tUART2 FAIL\n"
         "Test UART3 (to Smart Meter) ... \tby pass\n"
         "Test UART4 (to RFID) ... \t\tPASS\n",
         nullptr,
         false},
        {"Uart1Missing", {}, {M, E, E}, Pulse::Pressed, 255, "\n\nUART1 FAIL\n", nullptr, false},
        {"Uart4ReturnsAnotherText",
         {},
         {E, E, Plug::WrongText},
         Pulse::Pressed,
         255,
         "\n\nUART4 FAIL\n",
         nullptr,
         false},
        {"EveryUartSilent",
         {},
         {S, S, S},
         Pulse::Pressed,
         255,
         "\n\nUART1 FAIL\nUART2 FAIL\nUART4 FAIL\n",
         nullptr,
         false},
    };
    for (const Case& c : cases)
        check(c);
}

// The reply of 2049 bytes is far beyond the 511 characters an answer can hold. The chatty port
// must fail while the other two still pass.
TEST_F(UarttestTest, ChattyPortsFailWithoutOverrunningTheAnswer) {
    const Plug E = Plug::Echo;
    const Case cases[] = {
        {"TwoKilobytesOfLines",
         {},
         {Plug::ChattyLines, E, E},
         Pulse::Pressed,
         255,
         "\n\nUART1 FAIL\n",
         nullptr,
         false},
        {"TwoKilobytesInOneLine",
         {},
         {E, E, Plug::ChattyLongLine},
         Pulse::Pressed,
         255,
         "\n\nUART4 FAIL\n",
         nullptr,
         false},
    };
    for (const Case& c : cases)
        check(c);
}

// A missing input fails before the button is asked for, so the prompt is absent. A still one is
// read 120 times, with one dot each in verbose mode, before it fails.
TEST_F(UarttestTest, ThePulseInputFailsWhenMissingOrStill) {
    const Plug E = Plug::Echo;
    const Case cases[] = {
        {"MissingQuietly",
         {},
         {E, E, E},
         Pulse::Missing,
         255,
         "\n\nPulse PORT FAIL\n",
         nullptr,
         false},
        {"StillQuietly",
         {},
         {E, E, E},
         Pulse::Still,
         255,
         "\n\nPress pulse button\nPulse PORT FAIL\n",
         nullptr,
         true},
        {"StillVerboseReadsItOneHundredTwentyTimes",
         {"-v"},
         {E, E, E},
         Pulse::Still,
         255,
         std::string(kVerboseUarts) + kVerbosePrompt + std::string(120, '.') + "Pulse PORT FAIL\n",
         nullptr,
         true},
    };
    for (const Case& c : cases)
        check(c);
}

TEST_F(UarttestTest, AnythingButVerbosePrintsTheUsageAndTouchesNoPort) {
    std::vector<std::unique_ptr<ModulePeer>> peers;
    for (const char* device : kDevices)
        peers.push_back(std::make_unique<ModulePeer>(device, plugHandler(Plug::Echo)));
    PulseInput pulse(root, true);
    // The first element names its type because the list's element type cannot be deduced from
    // plain braces. An empty argument and a second "-v" are refused like unknown ones.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x"}, {"v"}, {""}, {"--verbose"}, {"-v", "-v"}, {"-v", "x"}}) {
        SCOPED_TRACE(args.front() + " (" + std::to_string(args.size()) + ")");
        const ToolOutcome o = runFactoryTool(root, "uarttest", args);
        EXPECT_EQ(o.result.exit_code, 255);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Usage: uarttest [-v]\n");
    }
    pulse.stop();
    // One set of peers and one counter serve all six runs, so a touch by any of them would show
    // here.
    EXPECT_FALSE(pulse.wasRead());
    for (auto& peer : peers) {
        peer->stop();
        EXPECT_EQ(peer->received(), "");
    }
}

}  // namespace
