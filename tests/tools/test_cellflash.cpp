// cellflash as a process against a module played on a pseudo-terminal: the rate search
// and switch, the per-block answers, the reboot wait, the rate restore, USB ports, the
// command line, and what the tool prints and returns.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pty_peer.h"
#include "qv_process.h"
#include "sandbox.h"

namespace {

constexpr const char* kPort = "/dev/ttyACM0";
constexpr const char* kTool = "/usr/bin/cellflash";

// Pairs a rate in bits per second with its termios constant, as the constants need not equal the
// numbers they stand for.
struct RateSpeed {
    unsigned long rate;
    speed_t speed;
};
constexpr RateSpeed kSpeeds[] = {
    {9600, B9600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Gives 0 for a speed outside the table. In ModulePeer::command such a value matches no fixed
// rate, so the module stays deaf to it, while an autobaud module still hears it.
unsigned long rateOf(speed_t speed) {
    for (const RateSpeed& r : kSpeeds)
        if (r.speed == speed)
            return r.rate;
    return 0;
}

// The rate the program gave the slave side, read through the master.
unsigned long slaveRate(int master) {
    termios t{};
    if (::tcgetattr(master, &t) != 0)
        return 0;
    return rateOf(cfgetospeed(&t));
}

// Works through the master, whose termios calls act on the settings of the slave side on Linux. A
// failed ASSERT leaves this helper only, not the test that called it.
void setSlaveRate(int master, speed_t speed) {
    termios t{};
    ASSERT_EQ(::tcgetattr(master, &t), 0);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(::tcsetattr(master, TCSANOW, &t), 0);
}

// A firmware file: each block as its little-endian length and its bytes.
std::string usf(const std::vector<std::string>& blocks) {
    std::string file;
    for (const std::string& b : blocks) {
        // Low byte first: 300 bytes give 0x2C 0x01. Two bytes hold lengths up to 65535; a longer
        // block would lose its upper bits here.
        file.push_back(static_cast<char>(b.size() & 0xFF));
        file.push_back(static_cast<char>(b.size() >> 8));
        file += b;
    }
    return file;
}

// Steps of 7 make neighbouring bytes differ, and the pattern repeats only after 256 bytes, so a
// lost or shifted byte shows in a comparison. blockOf(5, 'a') is "ahov}".
std::string blockOf(size_t size, char seed) {
    std::string b(size, '\0');
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<char>(seed + i * 7);
    return b;
}

// A redrawn progress line with its marks and its percentage as printed ("%3i").
std::string bar(int marks, const char* percent) {
    // ESC M moves the cursor up a line, and marks and blanks together fill 74 columns. marks must
    // lie in 0 to 74, since a negative count would turn into a huge string size. percent comes
    // already padded to three characters.
    return std::string("\x1bM") + std::string(marks, '#') + std::string(74 - marks, ' ') + " " +
           percent + "%\n";
}

// The module on the master side. At a fixed rate it hears a command only when the
// slave is set to that rate; in autobaud (rate 0) at any rate. It echoes, answers AT,
// ATE1V1, AT+IPR?, AT+IPR=<n> (taking the rate after the answer) and AT^SFDL (then the
// start signal and the download), and after the last block reboots into commands.
class ModulePeer {
public:
    // One command line as it arrived. Lines the module could not hear are kept too, with answered
    // false, so a test can see at which rates the tool tried.
    struct Heard {
        std::string command;
        unsigned long rate;  // the slave's rate when it came
        bool answered;
    };

    // answers: per block, one answer string per transmission (default "\x01").
    // replies: for a command, the reply after the echo in place of the module's own
    // (an overridden AT+IPR= keeps the rate; a reply ending in 0x01 starts the download).
    // onEvent: called by the peer thread with each command it answers, just before the
    // answer, and with "reboot" just before it accepts the last block.
    ModulePeer(PtyPeer& pty, unsigned long rate, size_t blocks,
               std::map<unsigned, std::vector<std::string>> answers = {},
               std::map<std::string, std::string> replies = {},
               std::function<void(const std::string&)> onEvent = nullptr)
        : pty_(pty),
          rate_(rate),
          blocks_(blocks),
          answers_(std::move(answers)),
          replies_(std::move(replies)),
          onEvent_(std::move(onEvent)) {
        // Starting the thread in the body means that the members it uses are already initialised
        // when loop() first reads them. The PtyPeer is held by reference and has to outlive this
        // object, so the tests declare it first.
        thread_ = std::thread([this] { loop(); });
    }
    // Joins also when a failed ASSERT leaves the test early; destroying a joinable std::thread
    // would end the process.
    ~ModulePeer() { stop(); }

    // A second call finds nothing to join and returns. After the join, what the thread and its
    // onEvent callback wrote can be read without a lock.
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<Heard> heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    // Commands the module answered, each as "<command>@<rate>".
    std::vector<std::string> answered() {
        std::vector<std::string> list;
        // heard() returns a copy and has released the mutex by the time the list is built. The
        // rate is the one the command came at: a switch to 921600 asked at 115200 reads
        // "AT+IPR=921600@115200".
        for (const Heard& h : heard())
            if (h.answered)
                list.push_back(h.command + "@" + std::to_string(h.rate));
        return list;
    }
    // Every block received, in order, as its index in the file.
    std::vector<std::pair<unsigned, std::string>> blocks() {
        // A resent block is listed once per transmission, under the same index each time.
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    unsigned long rate() {
        std::lock_guard<std::mutex> lock(mutex_);
        return rate_;
    }
    // Counts block bytes and commands at a wrong rate as well, so 0 means that the module read
    // nothing at all.
    size_t bytesHeard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    void loop() {
        while (!stop_) {
            // The short poll brings a silent line back to the stop_ check after about 20 ms.
            pollfd fd{pty_.masterFd(), POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(pty_.masterFd(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            // Held while the whole chunk is worked through, including onEvent and the write of the
            // answer. A callback must therefore not call heard(), blocks(), rate() or
            // bytesHeard(), which lock the same mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_ += static_cast<size_t>(n);
            for (ssize_t i = 0; i < n; ++i) {
                // The mode is tested for each byte because command() and takeBlock() can change it
                // in the middle of a chunk.
                if (downloading_) {
                    input_.push_back(buffer[i]);
                    takeBlock();
                } else if (buffer[i] == '\r') {
                    // command() gets a reference to line_, so the line is cleared after the call.
                    // A carriage return ends a command; a line feed would become part of the next
                    // one.
                    command(line_);
                    line_.clear();
                } else {
                    line_.push_back(buffer[i]);
                }
            }
        }
    }

    void command(const std::string& text) {
        // Read when the line is complete, as bytes on a pseudo-terminal carry no rate of their
        // own.
        const unsigned long at = slaveRate(pty_.masterFd());
        const bool hears = rate_ == 0 || rate_ == at;
        // A command at the wrong rate is recorded, then dropped without even an echo, so the tool
        // meets silence.
        heard_.push_back({text, at, hears});
        if (!hears)
            return;
        std::string reply;
        // Holds the rate that applies from the next command on; it goes into rate_ at the end,
        // once the answer is written.
        unsigned long next = rate_;
        if (text == "AT" || text == "ATE1V1") {
            reply = "\r\nOK\r\n";
        } else if (text == "AT+IPR?") {
            // An autobaud module reports 0 here, which the tool then prints as the original rate
            // and, after a switch, sets again with AT+IPR=0.
            reply = "\r\n+IPR: " + std::to_string(rate_) + "\r\n\r\nOK\r\n";
        } else if (text.rfind("AT+IPR=", 0) == 0) {
            // The prefix has 7 characters, so "AT+IPR=921600" gives 921600 and "AT+IPR=0" brings
            // autobaud back.
            next = std::stoul(text.substr(7));
            reply = "\r\nOK\r\n";
        } else if (text == "AT^SFDL") {
            reply = "\r\nOK\r\n\x01";
        } else {
            reply = "\r\nERROR\r\n";
        }
        // All rate settings share the one key "AT+IPR=" whatever their number; other commands are
        // looked up by their full text.
        const auto own = replies_.find(text.rfind("AT+IPR=", 0) == 0 ? "AT+IPR=" : text);
        if (own != replies_.end()) {
            reply = own->second;
            // Takes back the switch chosen above, so a module can say OK and still stay at its old
            // rate.
            next = rate_;
        }
        // Judged on the reply that will be sent, so an overridden one without a closing 0x01
        // starts no download. With no blocks to come the module stays in command mode, as there is
        // no last block to bring it back.
        if (text == "AT^SFDL" && !reply.empty() && reply.back() == '\x01')
            downloading_ = blocks_ > 0;
        // Runs before the answer goes out, so what the callback changes is in place when the tool
        // acts on the answer.
        if (onEvent_)
            onEvent_(text);
        pty_.write(text + "\r" + reply);
        rate_ = next;
    }

    void takeBlock() {
        if (input_.size() < 2)
            return;
        // 0x2C 0x01 gives 44 | 256 = 300. The casts to uint8_t keep bytes above 0x7F from being
        // extended with their sign.
        const size_t length = uint8_t(input_[0]) | (uint8_t(input_[1]) << 8);
        if (input_.size() < 2 + length)
            return;
        received_.emplace_back(accepted_, input_.substr(2, length));
        // As the length is tested after each byte, input_ holds exactly one block here and
        // clearing it loses nothing of the next.
        input_.clear();
        const auto script = answers_.find(accepted_);
        // Counts transmissions per block, starting from 0. With "\x02" and "\x01" scripted for
        // block 2, the first transmission gets 0x02 and the second 0x01; once a script runs out,
        // the block is accepted.
        const unsigned sent = sends_[accepted_]++;
        std::string answer = "\x01";
        if (script != answers_.end() && sent < script->second.size())
            answer = script->second[sent];
        // The last byte decides: "\x04\x01" accepts the block, while 0x02, 0x07 or an empty answer
        // leaves accepted_ alone, so what comes next counts as the same block again. The short
        // circuit lets ++accepted_ run for accepted answers only.
        if (!answer.empty() && answer.back() == '\x01' && ++accepted_ == blocks_) {
            downloading_ = false;  // reboots into commands at its stored rate
            if (onEvent_)
                onEvent_("reboot");
        }
        pty_.write(answer);
    }

    PtyPeer& pty_;
    // Guards the state shared between the module's thread and the getters: rate_, heard_,
    // received_ and bytes_.
    std::mutex mutex_;
    unsigned long rate_;
    const size_t blocks_;
    const std::map<unsigned, std::vector<std::string>> answers_;
    const std::map<std::string, std::string> replies_;
    const std::function<void(const std::string&)> onEvent_;
    std::map<unsigned, unsigned> sends_;
    std::vector<Heard> heard_;
    std::vector<std::pair<unsigned, std::string>> received_;
    std::string line_;
    std::string input_;
    bool downloading_ = false;
    // Index of the block expected next, and so the number accepted so far.
    unsigned accepted_ = 0;
    size_t bytes_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CellflashTest : public SandboxTest {
protected:
    void SetUp() override { root.linkProgram(kTool, testProgram("cellflash")); }

    // Runs the built tool with the long waits scaled; its standard error goes to a file.
    // The module answers at once, so the default only has to keep the reboot limit
    // (900 ms) well beyond the reboot wait (150 ms).
    Outcome run(std::vector<std::string> args, const std::string& directory = "",
                const std::string& scale = "200") {
        args.insert(args.begin(), kTool);
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 100000;
        // The tool's long waits shrink by this factor: the reboot wait of 150 ms at 200 becomes
        // 600 ms at 50, and the limit of 900 ms becomes 3.6 s.
        options.environment = {"QV_TIME_SCALE=" + scale};
        options.directory = directory;
        const std::string errPath = root.real("/tmp/cellflash.err");
        // Empties the test's own buffered output first; flushed later, it would land in the tool's
        // file.
        std::fflush(stderr);
        const int saved = ::dup(2);
        // O_TRUNC gives each run in a loop an empty file. Close-on-exec keeps this descriptor out
        // of the child, which inherits the copy at 2.
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(errFd, 2);
        const RunResult r = qv_run(args, options);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(errFd);
        Outcome o;
        // EXPECT, as a fatal ASSERT needs a function that returns void.
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.signal, 0);
        o.status = r.exit_code;
        o.out = r.output;
        o.err = root.readFile("/tmp/cellflash.err");
        return o;
    }
};

// Compared byte for byte with the tool's output, so a changed space or line break in the help
// fails the test.
const std::string kUsage =
    "\nUsage: cellflash_ELS31x_ELS51x [OPTIONS]...\n"
    "Execute firmware update on Cinterion ELS31x_ELS51x wireless module.\n\n"
    "All arguments for long options have the same meaning as for short arguments.\n\n"
    "  -b, --baudrate=value  The baudrate to be used for the update. The default\n"
    "                        value if this parameter is omitted is 115200. If the\n"
    "                        update is executed on the USB interface this parameter\n"
    "                        is ignored\n"
    "  -f, --file=value      The firmware file to be loaded into the module. The\n"
    "                        default value if this parameter is omitted is\n"
    "                        \"./ELS31x_ELS51x.usf\".\n"
    "  -h, --help            Display this help and exit.\n"
    "  -p, --port=value      The device name of the tty port to be used for the\n"
    "                        update. The default value if this parameter is omitted\n"
    "                        is \"/dev/ttyACM0\".\n\n";

const std::string kInvalid =
    "Invalid argument(s) given, use \"cellflash_ELS31x_ELS51x -h\" to display help\n";

// Each case is expected to end before the port is used. The module is in autobaud and would hear
// any rate, so a single byte sent shows in bytesHeard(), and a change from the preset 9600 shows
// in slaveRate().
TEST_F(CellflashTest, CommandLineErrorsNeitherSetNorWriteThePort) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"ShortHelp", {"-h"}, 0, kUsage},
        {"LongHelp", {"--help"}, 0, kUsage},
        {"HelpBeforeAnythingElse", {"-h", "-b", "9600"}, 0, kUsage},
        {"RateThePortKnowsButNotForTransfer",
         {"-b", "9600"},
         234,
         "The given baud rate is not supported\n"},
        {"RateWithTrailingText",
         {"--baudrate=115200x"},
         234,
         "The given baud rate is not supported\n"},
        {"RateNoNumber", {"-b", "fast"}, 234, "The given baud rate is not supported\n"},
        {"UnknownShortOption", {"-x"}, 234, kInvalid},
        {"UnknownLongOption", {"--speed=115200"}, 234, kInvalid},
        {"MissingValue", {"-f"}, 234, kInvalid},
        {"StrayArgument", {"-f", "/fw/a.usf", "now"}, 234, kInvalid},
        {"MissingPort",
         {"-p", "/dev/ttyACM3", "-f", "/fw/a.usf"},
         234,
         "ERROR: Given port \"/dev/ttyACM3\" is invalid or insufficient access rights!\n"},
        {"MissingFile",
         {"-f", "/fw/none.usf"},
         254,
         "Evaluating firmware file...\nERROR: Cannot open Firmware-File \"/fw/none.usf\".\n"},
    };
    // A well-formed file of one block, so the cases that name it fail for their other argument.
    root.writeFile("/fw/a.usf", usf({"abc"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer pty(kPort);
        ASSERT_TRUE(pty.isOpen());
        setSlaveRate(pty.masterFd(), B9600);
        ModulePeer module(pty, 0, 1);
        const Outcome o = run(c.args);
        module.stop();
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(module.bytesHeard(), 0u);
        EXPECT_EQ(slaveRate(pty.masterFd()), 9600u);
    }
}

// Blocks streamed at 115200 to a module already there: what its answers make of it.
TEST_F(CellflashTest, BlockAnswersDecideTheUpdate) {
    const std::string head =
        "Evaluating firmware file...\nInitializing update...\n"
        "INFO: Original baudrate = 115200\n"
        "Starting firmware update on port \"/dev/ttyACM0\"...\n"
        "Firmware update in progress...\n";
    const std::string success =
        "Transfer succeeded, waiting for module reboot. It could take couple of minutes...\n"
        "Module is up after upgrade.\nUpdate succeeded.\n";
    const std::string failed = "ERROR: Update failed.\n";
    // The sizes cover a block of one byte, the largest that two length bytes can state (0xFF 0xFF)
    // and, with 300, one whose two length bytes differ.
    const std::vector<std::string> four = {blockOf(5, 'a'), blockOf(65535, 'b'), blockOf(1, 'c'),
                                           blockOf(300, 'd')};
    const std::vector<std::string> six = {blockOf(3, 'a'), blockOf(4, 'b'), blockOf(5, 'c'),
                                          blockOf(6, 'd'), blockOf(7, 'e'), blockOf(8, 'f')};
    // One bar per block, however often it is sent, showing the blocks done before it: 1 of 4 gives
    // 74 / 4 = 18.5, cut to 18 marks, and 25 percent.
    const std::string fourBars = bar(0, "  0") + bar(18, " 25") + bar(37, " 50") + bar(55, " 75");
    // The marks come from the block count and not from the printed percentage: 1 of 6 is 12.3, so
    // 12 marks, where 16 percent of 74 would give 11. The list ends with block 4, at which
    // FatalAtBlockFour stops.
    const std::string sixBars =
        bar(0, "  0") + bar(12, " 16") + bar(24, " 33") + bar(37, " 50") + bar(49, " 66");
    struct Case {
        const char* name;
        // The blocks the module waits for before it reboots; in TruncatedLastBlock the file holds
        // the start of one more.
        std::vector<std::string> blocks;
        std::string file;  // the file's bytes
        std::map<unsigned, std::vector<std::string>> answers;
        std::vector<unsigned> sent;  // block indices as the module received them
        int status;
        std::string out;
    };
    // In the first case block 1 gets 0x04 0x01 as one answer and is sent once; block 2 gets 0x02
    // first and is sent twice, hence 0, 1, 2, 2, 3. Ten times 0x02 leads to 11 transmissions and
    // success, since the eleventh meets the default 0x01; an eleventh 0x02 ends the update with no
    // twelfth transmission. The zero answer is built as std::string(1, '\0'), because the literal
    // "\0" would become the empty answer that plays silence.
    const Case cases[] = {
        {"WaitAndResendAnswered",
         four,
         usf(four),
         {{1, {"\x04\x01"}}, {2, {"\x02", "\x01"}}},
         {0, 1, 2, 2, 3},
         0,
         head + fourBars + bar(74, "100") + success},
        {"TenResendsStillPass",
         {four[0]},
         usf({four[0]}),
         {{0, std::vector<std::string>(10, "\x02")}},
         std::vector<unsigned>(11, 0),
         0,
         head + bar(0, "  0") + bar(74, "100") + success},
        {"EleventhResendFails",
         {four[0]},
         usf({four[0]}),
         {{0, std::vector<std::string>(11, "\x02")}},
         std::vector<unsigned>(11, 0),
         251,
         head + bar(0, "  0") + "ERROR: Too many retries in block 0.\n" + failed},
        {"FatalAtBlockTwo",
         six,
         usf(six),
         {{2, {"\x07"}}},
         {0, 1, 2},
         251,
         head + bar(0, "  0") + bar(12, " 16") + bar(24, " 33") +
             "ERROR: Fatal response (0x07) to block 2, possibly wrong bootloader.\n" + failed},
        {"FatalAtBlockFour",
         six,
         usf(six),
         {{4, {"\x04\xfe"}}},
         {0, 1, 2, 3, 4},
         251,
         head + sixBars + "ERROR: Fatal response (0xfe) to block 4, possible version conflict.\n" +
             failed},
        {"ZeroAtBlockOne",
         six,
         usf(six),
         {{1, {std::string(1, '\0')}}},
         {0, 1},
         251,
         head + bar(0, "  0") + bar(12, " 16") +
             "ERROR: Unexpected or fatal response (0x00) to block 1.\n" + failed},
        {"SilenceAfterABlock",
         six,
         usf(six),
         {{1, {""}}},
         {0, 1},
         251,
         head + bar(0, "  0") + bar(12, " 16") +
             "ERROR: Timeout waiting for response after block no.1\n" + failed},
        {"TruncatedLastBlock",
         {four[0], four[2], four[3]},
         usf({four[0], four[2], four[3]}) + std::string("\x64\x00", 2) + blockOf(40, 'z'),
         {},
         {0, 1, 2},
         0,
         head + bar(0, "  0") + bar(18, " 25") + bar(37, " 50") +
             "Warning: unexpected end of file detected 40 / 100.\n" + bar(74, "100") + success},
        {"EmptyFile", {}, "", {}, {}, 0, head + bar(74, "100") + success},
    };
    // The truncated file ends in a block that states 0x64 = 100 bytes and has 40. It counts as a
    // fourth block in the percentages but is not expected on the line, so the module reboots after
    // three.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile("/fw/ELS31x_ELS51x.usf", c.file);
        PtyPeer pty(kPort);
        ASSERT_TRUE(pty.isOpen());
        ModulePeer module(pty, 115200, c.blocks.size(), c.answers);
        const Outcome o = run({}, "/fw");  // the default file in the working folder
        module.stop();
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        const auto received = module.blocks();
        // ASSERT, because the loop below indexes c.sent by the received count.
        ASSERT_EQ(received.size(), c.sent.size());
        for (size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(received[i].first, c.sent[i]) << i;
            // EXPECT_TRUE with == prints no contents on a mismatch; EXPECT_EQ would print blocks
            // of up to 65535 bytes.
            EXPECT_TRUE(received[i].second == c.blocks[c.sent[i]]) << i;
        }
        // A failed transfer never looks for the rebooted module.
        const auto answered = module.answered();
        // After a success the last command is the check of the rebooted module, as the rate was
        // not switched and needs no restore.
        EXPECT_EQ(answered.back(), c.status == 0 ? "ATE1V1@115200" : "AT^SFDL@115200");
    }
}

// Each case changes one reply of the module or none of its blocks, and expects the tool to stop at
// that step with no block sent, unless the start signal comes early enough.
TEST_F(CellflashTest, DownloadStartsOnlyWithTheModulesConsent) {
    const std::string found =
        "Evaluating firmware file...\nInitializing update...\n"
        "INFO: Original baudrate = 115200\n"
        "Starting firmware update on port \"/dev/ttyACM0\"...\n";
    // Shared by two cases: a refused AT and a refused ATE1V1 both count as no module found.
    const std::string noModule =
        "Evaluating firmware file...\nInitializing update...\n"
        "ERROR: Module do not respond to at commands on any known baudrate.\n";
    const std::string error = "\r\nERROR\r\n";
    const std::string ok = "\r\nOK\r\n";
    struct Case {
        const char* name;
        unsigned long moduleRate;
        std::vector<std::string> args;
        std::map<std::string, std::string> replies;
        int status;
        std::string out;
    };
    // In KeepsItsRate the module says OK but stays at 115200, so it is deaf to what the tool then
    // sends at 460800. The last two cases mark the limit of the search for 0x01: after the OK it
    // may be the 20th byte, behind 19 others, but not the 21st.
    const Case cases[] = {
        {"RefusesEveryCommand", 0, {}, {{"AT", error}}, 251, noModule},
        {"RefusesTheEchoSetting", 115200, {}, {{"ATE1V1", error}}, 251, noModule},
        {"KeepsItsRate",
         115200,
         {"-b", "460800"},
         {{"AT+IPR=", ok}},
         251,
         "Evaluating firmware file...\nInitializing update...\n"
         "INFO: Original baudrate = 115200\nERROR: Failed to apply baudrate.\n"},
        {"RefusesTheDownload",
         115200,
         {},
         {{"AT^SFDL", error}},
         251,
         found + "ERROR: Failed to send download command.\n"},
        {"NoStartSignal",
         115200,
         {},
         {{"AT^SFDL", ok}},
         251,
         found + "ERROR: Start signal not received.\n"},
        {"StartSignalAfterTwentyOtherBytes",
         115200,
         {},
         {{"AT^SFDL", ok + std::string(20, '\x05') + "\x01"}},
         251,
         found + "ERROR: Start signal not received.\n"},
        {"StartSignalAfterNineteenOtherBytes",
         115200,
         {},
         {{"AT^SFDL", ok + std::string(19, '\x05') + "\x01"}},
         0,
         found + "Firmware update in progress...\n" + bar(0, "  0") + bar(74, "100") +
             "Transfer succeeded, waiting for module reboot. It could take couple of minutes...\n"
             "Module is up after upgrade.\nUpdate succeeded.\n"},
    };
    root.writeFile("/fw/a.usf", usf({"firmware"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer pty(kPort);
        ASSERT_TRUE(pty.isOpen());
        ModulePeer module(pty, c.moduleRate, 1, {}, c.replies);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "/fw/a.usf"});
        const Outcome o = run(args);
        module.stop();
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // The start signal behind 20 other bytes does put the module into download mode; the count
        // of 0 shows that the tool sent no block into it.
        EXPECT_EQ(module.blocks().size(), c.status == 0 ? 1u : 0u);
    }
}

// The port is gone while the module reboots or before its rate is restored.
TEST_F(CellflashTest, PortLostAfterTheTransfer) {
    const std::string transferred =
        "Firmware update in progress...\n" + bar(0, "  0") + bar(74, "100") +
        "Transfer succeeded, waiting for module reboot. It could take couple of minutes...\n";
    // Serves the 921600 case too, as these lines name the original rate and not the one switched
    // to.
    const std::string at115200 =
        "Evaluating firmware file...\nInitializing update...\n"
        "INFO: Original baudrate = 115200\n"
        "Starting firmware update on port \"/dev/ttyACM0\"...\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* loseAt;  // the module event at which the link goes
        // For "ATE1V1" the first occurrence belongs to the rate search and the second to the check
        // after the reboot, so losing the link at the second leaves the restore without a port.
        int nth;             // at its nth occurrence
        bool returns;        // the link comes back after the first reopen failed
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"BackDuringTheRebootWait",
         {},
         "reboot",
         1,
         true,
         0,
         at115200 + transferred + "Module is up after upgrade.\nUpdate succeeded.\n"},
        {"NeverBack",
         {},
         "reboot",
         1,
         false,
         251,
         at115200 + transferred + "ERROR: Cannot access module after upgrade.\n"},
        {"GoneBeforeTheRestore",
         {"-b", "921600"},
         "ATE1V1",
         2,
         false,
         251,
         at115200 + transferred +
             "Module is up after upgrade.\n"
             "Current baudrate: 921600, Restoring original baudrate=115200.\n"
             "ERROR: Cannot access COM port to change back to original baudrate.\n"},
    };
    root.writeFile("/fw/a.usf", usf({"firmware"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer pty(kPort);
        ASSERT_TRUE(pty.isOpen());
        const std::string link = root.real(kPort);
        // Declared, like link and seen, before the module, whose thread uses them through the
        // callback: the module is destroyed first, and its thread is joined by then.
        std::thread comeback;
        int seen = 0;
        auto onEvent = [&](const std::string& event) {
            // seen counts matching events alone, since the right side is evaluated only when the
            // name fits.
            if (event != c.loseAt || ++seen != c.nth)
                return;
            // Removes the link and not the pseudo-terminal: descriptors already open keep working,
            // while the next open of the path fails.
            std::filesystem::remove(link);
            if (c.returns) {
                // At the scale below the tool reopens 600 ms after the reboot and gives
                // up after 3.6 s: the link returns in between.
                comeback = std::thread([&] {
                    // The wait has a thread of its own because the callback holds up the module's
                    // answer, and its mutex, until it returns.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                    std::filesystem::create_symlink(pty.slaveName(), link);
                });
            }
        };
        ModulePeer module(pty, 115200, 1, {}, {}, onEvent);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "/fw/a.usf"});
        const Outcome o = c.returns ? run(args, "", "50") : run(args);
        // stop() comes first: after it the callback can no longer start comeback, so the
        // joinable() test is final.
        module.stop();
        if (comeback.joinable())
            comeback.join();
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(module.blocks().size(), 1u);
    }
}

TEST_F(CellflashTest, ProgressStartsAtAThirtiethOfTheBlocks) {
    std::vector<std::string> blocks;
    for (int i = 0; i < 60; ++i)
        blocks.push_back(blockOf(2, static_cast<char>(i)));
    root.writeFile("/fw/many.usf", usf(blocks));
    PtyPeer pty(kPort);
    ModulePeer module(pty, 115200, blocks.size());
    const Outcome o = run({"--file=/fw/many.usf"});
    module.stop();
    EXPECT_EQ(o.status, 0);
    // Blocks 0 to 2 all show 2 of 60; block 3 shows 3 of 60.
    const std::string start = "Firmware update in progress...\n" + bar(2, "  3") + bar(2, "  3") +
                              bar(2, "  3") + bar(3, "  5") + bar(4, "  6");
    EXPECT_NE(o.out.find(start), std::string::npos) << o.out;
    // The last block shows 59 of 60: 72.8 cut to 72 marks and 98.3 cut to 98 percent. The full bar
    // has to follow directly.
    EXPECT_NE(o.out.find(bar(72, " 98") + bar(74, "100")), std::string::npos);
    EXPECT_EQ(module.blocks().size(), 60u);
}

TEST_F(CellflashTest, ModuleRateIsSwitchedForTheTransferAndRestored) {
    struct Case {
        const char* name;
        unsigned long moduleRate;  // 0: autobaud
        std::vector<std::string> args;
        // Only commands the module heard; tries at other rates during the search are left out.
        std::vector<std::string> answered;
        unsigned long finalModuleRate;
        // In the autobaud case the module ends at 0 while the port stays at 230400, the rate at
        // which AT+IPR=0 was sent.
        unsigned long finalPortRate;
        std::string out;
    };
    const std::string transfer =
        "Starting firmware update on port \"/dev/ttyACM0\"...\n"
        "Firmware update in progress...\n" +
        bar(0, "  0") + bar(74, "100") +
        "Transfer succeeded, waiting for module reboot. It could take couple of minutes...\n"
        "Module is up after upgrade.\n";
    // In PreviousRateRestored the module is found at 115200 and told to take 921600; AT at 921600
    // confirms it, and the download and the check after the reboot run there. A second AT and
    // ATE1V1 find the module again for the restore, AT+IPR=115200 goes out at 921600, and the last
    // AT at 115200 confirms it. "-b=921600" also covers a short option with an equals sign.
    const Case cases[] = {
        {"AtTheRequestedRate",
         115200,
         {"-f", "/fw/a.usf"},
         {"AT@115200", "ATE1V1@115200", "AT+IPR?@115200", "AT^SFDL@115200", "AT@115200",
          "ATE1V1@115200"},
         115200,
         115200,
         "Evaluating firmware file...\nInitializing update...\n"
         "INFO: Original baudrate = 115200\n" +
             transfer + "Update succeeded.\n"},
        {"AutobaudIsLeftInAutobaud",
         0,
         {"-f", "/fw/a.usf", "--baudrate=230400"},
         {"AT@230400", "ATE1V1@230400", "AT+IPR?@230400", "AT+IPR=230400@230400", "AT@230400",
          "AT^SFDL@230400", "AT@230400", "ATE1V1@230400", "AT@230400", "ATE1V1@230400", "AT@230400",
          "AT+IPR=0@230400", "AT@230400"},
         0,
         230400,
         "Evaluating firmware file...\nInitializing update...\n"
         "INFO: Original baudrate = 0\n" +
             transfer +
             "Current baudrate: 230400, Restoring original baudrate=0.\nUpdate succeeded.\n"},
        {"PreviousRateRestored",
         115200,
         {"-b=921600", "-f", "/fw/a.usf"},
         {"AT@115200", "ATE1V1@115200", "AT+IPR?@115200", "AT+IPR=921600@115200", "AT@921600",
          "AT^SFDL@921600", "AT@921600", "ATE1V1@921600", "AT@921600", "ATE1V1@921600", "AT@921600",
          "AT+IPR=115200@921600", "AT@115200"},
         115200,
         115200,
         "Evaluating firmware file...\nInitializing update...\n"
         "INFO: Original baudrate = 115200\n" +
             transfer +
             "Current baudrate: 921600, Restoring original baudrate=115200.\n"
             "Update succeeded.\n"},
    };
    root.writeFile("/fw/a.usf", usf({"firmware"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer pty(kPort);
        ASSERT_TRUE(pty.isOpen());
        ModulePeer module(pty, c.moduleRate, 1);
        const Outcome o = run(c.args);
        module.stop();
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(module.answered(), c.answered);
        EXPECT_EQ(module.rate(), c.finalModuleRate);
        EXPECT_EQ(slaveRate(pty.masterFd()), c.finalPortRate);
        ASSERT_EQ(module.blocks().size(), 1u);
        EXPECT_EQ(module.blocks()[0].second, "firmware");
    }
}

// A port counts as USB when its name has the ACM form, in upper or lower case, and a folder of
// that name lies under a USB interface. Its rate must then stay untouched, whatever -b says.
TEST_F(CellflashTest, UsbPortKeepsItsRate) {
    struct Case {
        const char* name;
        const char* port;
        const char* device;  // a folder under the USB device tree
        bool usb;
    };
    // The last two cases each break one half of the rule: ttyUSB2 has its folder but another kind
    // of name, and ttyACM0 finds only the folder of ttyACM7.
    const Case cases[] = {
        {"TtyFolderOfAnInterface", "/dev/ttyACM0", "/sys/bus/usb/devices/1-1:1.0/tty/ttyACM0",
         true},
        {"NameFolderOfAnInterface", "/dev/ttyACM0", "/sys/bus/usb/devices/1-1:1.2/ttyACM0", true},
        {"NameInOtherCase", "/dev/TTYacm1", "/sys/bus/usb/devices/2-1:1.0/tty/TTYacm1", true},
        {"NotAnAcmName", "/dev/ttyUSB2", "/sys/bus/usb/devices/1-1:1.0/tty/ttyUSB2", false},
        {"NoDeviceFolder", "/dev/ttyACM0", "/sys/bus/usb/devices/1-1:1.0/tty/ttyACM7", false},
    };
    root.writeFile("/fw/a.usf", usf({"firmware"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the folder of the case before; the one from the first case would make ttyACM0 in
        // the last look like a USB port.
        std::filesystem::remove_all(root.real("/sys/bus"));
        std::filesystem::create_directories(root.real(c.device));
        PtyPeer pty(c.port);
        ASSERT_TRUE(pty.isOpen());
        // 9600 is a rate the tool refuses for a transfer, so finding it afterwards shows that the
        // port was left as it was.
        setSlaveRate(pty.masterFd(), B9600);
        // In autobaud the module hears every rate; a USB module has no rate to match.
        ModulePeer module(pty, 0, 1);
        const Outcome o = run({"-p", c.port, "-f", "/fw/a.usf", "-b", "460800"});
        module.stop();
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        const std::string start = std::string("Starting firmware update on ") +
                                  (c.usb ? "usb-" : "") + "port \"" + c.port + "\"...\n";
        EXPECT_NE(o.out.find(start), std::string::npos) << o.out;
        const auto heard = module.heard();
        ASSERT_FALSE(heard.empty());
        if (c.usb) {
            for (const auto& h : heard)
                EXPECT_EQ(h.rate, 9600u) << h.command;
            EXPECT_EQ(slaveRate(pty.masterFd()), 9600u);
            // The list has no AT+IPR command: the rate is neither asked for, switched nor
            // restored. The extra parentheses keep the commas in the braces from splitting the
            // macro's arguments.
            EXPECT_EQ(module.answered(),
                      (std::vector<std::string>{"AT@9600", "ATE1V1@9600", "AT^SFDL@9600", "AT@9600",
                                                "ATE1V1@9600"}));
            EXPECT_EQ(o.out.find("INFO: Original baudrate"), std::string::npos);
        } else {
            // The requested rate is the first one tried.
            EXPECT_EQ(heard[0].rate, 460800u);
            EXPECT_NE(o.out.find("INFO: Original baudrate = 0\n"), std::string::npos);
        }
    }
}

}  // namespace
