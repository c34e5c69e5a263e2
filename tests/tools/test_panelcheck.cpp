// panelcheck as a process on the sandbox's recording I2C file (the exact transfers, the
// messages and the status), its banner through the library with a recording bus and
// sleeper, and the recording stand-in of the Linux I2C bus itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i2c_bus.h"
#include "panelcheck.h"
#include "qv_process.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

// The controller's initialisation as the display's data sheet gives it.
const Lines kInitLines = {
    "write 00 0c", "write 00 2a", "write 00 79", "write 00 a3", "write 00 81", "write 00 4f",
    "write 00 d9", "write 00 f1", "write 00 da", "write 00 10", "write 00 db", "write 00 30",
    "write 00 dc", "write 00 82", "write 00 78", "write 00 28", "write 00 2a", "write 00 06",
    "write 00 08", "write 00 71", "write 40 5c", "write 00 72", "write 40 01", "write 00 28",
    "write 00 01", "write 00 80",
};

// Renders one transfer the way the recording file holds it, so bytes 40 41 become "write 40 41".
// An empty string gives just "write".
std::string writeLine(const std::string& bytes) {
    std::string line = "write";
    // Room for a space, two hex digits and the terminating zero. The loop variable is unsigned
    // because a plain char of 0xFF could be sign-extended to "ffffffff", which would be cut off
    // here and never match.
    char hex[4];
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", c);
        line += hex;
    }
    return line;
}

// A display line: the address command, then 0x40 and the 20 bytes in one transfer.
Lines drawn(uint8_t address, const std::string& shown) {
    // The zero byte is built with a count because a "\0" literal would convert to an empty string
    // and the control byte would vanish. Address 0x80 gives "write 00 80".
    return {writeLine(std::string(1, '\0') + static_cast<char>(address)),
            writeLine("\x40" + shown)};
}

// Joins the parts in order. An empty part adds nothing, so a case that expects no drawing can pass
// {}.
Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Line 1 of banner frame n: the word at a column bouncing between 0 and 14.
std::string bannerFrame(int n) {
    // One full bounce takes 28 frames: frame 14 is at column 14, frame 15 at 13, frame 27 at 1 and
    // frame 28 back at 0.
    const int phase = n % 28;
    const int column = phase <= 14 ? phase : 28 - phase;
    std::string line(20, ' ');
    // Replaces six blanks with six letters, so the line stays 20 long. At column 14 the word fills
    // columns 14 to 19, the right edge.
    line.replace(column, 6, "Torvan");
    return line;
}

class PanelcheckProgramTest : public SandboxTest {
protected:
    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };

    void SetUp() override { root.linkProgram("/usr/bin/panelcheck", testProgram("panelcheck")); }

    // Runs the built tool; its standard error goes to a file of its own.
    Outcome run(const std::vector<std::string>& args) {
        // The program's own path comes first as argv[0]; with no further arguments the tool shows
        // its banner.
        std::vector<std::string> argv{"/usr/bin/panelcheck"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 60000;
        const std::string errPath = root.real("/tmp/panelcheck.err");
        // Flushed before the switch, so that nothing the test process still holds for stderr lands
        // in the tool's file.
        std::fflush(stderr);
        // The child inherits descriptor 2, so it is pointed at the file for the run and put back
        // from this copy afterwards. O_TRUNC gives each run an empty file, and the copy made by
        // dup2 does not carry O_CLOEXEC, so it survives the exec.
        const int saved = ::dup(STDERR_FILENO);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(errFd, STDERR_FILENO);
        ::close(errFd);
        const RunResult r = qv_run(argv, options);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        // A tool that fails to start, hangs or dies by a signal is reported here, so callers
        // compare only the status and the texts. These checks do not stop the test.
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        return {r.exit_code, r.output, root.readFile("/tmp/panelcheck.err")};
    }
    Lines recorded() const { return splitLines(root.readFile("/dev/i2c-0")); }
};

// The start column is (20 - length) / 2 rounded down, so an odd spare blank goes to the right: 3
// bytes start at column 8 with 9 blanks after them. Lengths count bytes, and 0 or more than 20 is
// refused for that line alone.
TEST_F(PanelcheckProgramTest, TextsAreCentredAndWrongLengthsLeaveTheirLine) {
    const std::string blank(20, ' ');
    const std::string s19 = "ABCDEFGHIJKLMNOPQRS";
    const std::string s20 = s19 + "T";
    const std::string s21 = s20 + "U";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        Lines after;  // what follows the address and the initialisation
    };
    const Case cases[] = {
        {"empty line 1", {""}, "Wrong string 1 length: 0\n", {}},
        {"1 byte at column 9", {"A"}, "", drawn(0x80, "         A          ")},
        {"2 bytes at column 9", {"AB"}, "", drawn(0x80, "         AB         ")},
        {"3 bytes at column 8", {"ABC"}, "", drawn(0x80, "        ABC         ")},
        {"19 bytes, one blank after", {s19}, "", drawn(0x80, s19 + " ")},
        {"20 bytes from column 0", {s20}, "", drawn(0x80, s20)},
        {"21 bytes refused, line 2 still written",
         {s21, "OK"},
         "Wrong string 1 length: 21\n",
         drawn(0xC0, "         OK         ")},
        {"both lines",
         {"NOT READY", "CODE 000000000010"},
         "",
         concat({drawn(0x80, "     NOT READY      "), drawn(0xC0, " CODE 000000000010  ")})},
        {"line 2 refused when too long",
         {"AVAILABLE", s21 + "XYZ"},
         "Wrong string 2 length: 24\n",
         drawn(0x80, "     AVAILABLE      ")},
        {"both empty", {"", ""}, "Wrong string 1 length: 0\nWrong string 2 length: 0\n", {}},
        {"further arguments ignored",
         {"one", "two", "three", "four"},
         "",
         concat({drawn(0x80, "        one         "), drawn(0xC0, "        two         ")})},
        {"display bytes sent unchanged",
         {"\xA2 5.00", "\xB0\xA2\xFF"},
         "",
         concat({drawn(0x80, "       \xA2 5.00       "),
                 drawn(0xC0, "        \xB0\xA2\xFF         ")})},
        {"a line of blanks is a text", {blank}, "", drawn(0x80, blank)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes are appended to the bus file, so it is emptied for each case; otherwise the lines
        // of the case before would still be in front.
        root.writeFile("/dev/i2c-0", "");
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // The address and the initialisation are expected even when both texts are refused, so the
        // display is set up whatever the lengths.
        EXPECT_EQ(recorded(), concat({{"addr 3c"}, kInitLines, c.after}));
    }
}

TEST_F(PanelcheckProgramTest, AMissingOrUnusableBusGetsNothingAndStillEndsWithZero) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*prepare)(const SandboxRoot&);
    };
    const Case cases[] = {
        {"no bus file", [](const SandboxRoot&) {}},
        {"a folder at the bus path",
         [](const SandboxRoot& r) { std::filesystem::create_directories(r.real("/dev/i2c-0")); }},
        {"a link to a file outside the sandbox's bus",
         [](const SandboxRoot& r) {
             r.writeFile("/tmp/elsewhere", "");
             std::filesystem::create_directories(r.real("/dev"));
             ::symlink(r.real("/tmp/elsewhere").c_str(), r.real("/dev/i2c-0").c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, so a folder or link from one case cannot affect the next.
        // The stderr file of run() stays in the fixture's root.
        SandboxRoot fresh;
        fresh.linkProgram("/usr/bin/panelcheck", testProgram("panelcheck"));
        c.prepare(fresh);
        // The empty text gives only the open failure and no "Wrong string 1 length: 0", which
        // shows that the bus is opened before the lengths are looked at.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"NOT READY"}, {"A", "B"}, {""}}) {
            const Outcome o = run(args);
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, "fail to open i2c-0\n\r");
            EXPECT_EQ(o.err, "");
        }
        struct stat st;
        // lstat looks at the link itself. With stat the third case would see the regular file
        // behind the link and fail although the tool had made nothing.
        EXPECT_TRUE(::lstat(fresh.real("/dev/i2c-0").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            << "the tool made a bus file";
        // Only the third case creates this file; in the others the check relies on readFile giving
        // an empty string for a missing one.
        EXPECT_EQ(fresh.readFile("/tmp/elsewhere"), "");
    }
}

TEST_F(PanelcheckProgramTest, TheBannerShowsItsTextAndSixtyBouncingFrames) {
    root.writeFile("/dev/i2c-0", "");
    const Outcome o = run({});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const Lines lines = recorded();
    // The address line and 26 initialisation lines, so the banner starts at index 27.
    const size_t head = 1 + kInitLines.size();
    // Two lines for the fixed text and two for each frame, 149 in all. It is an ASSERT because the
    // indexing below would run past the end of a shorter recording.
    ASSERT_EQ(lines.size(), head + 2 + 60 * 2);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + head), concat({{"addr 3c"}, kInitLines}));
    EXPECT_EQ(lines[head], "write 00 c0");
    // The 20-character text and its terminating zero byte.
    ASSERT_EQ(lines[head + 1].size(), std::string("write").size() + 22 * 3);
    EXPECT_EQ(lines[head + 1].substr(0, 9), "write 40 ");
    EXPECT_EQ(lines[head + 1].substr(lines[head + 1].size() - 3), " 00");
    // Each byte is a space and two digits, so " 00" can only match a whole zero byte. The first
    // match must be the last byte.
    EXPECT_EQ(lines[head + 1].find(" 00"), lines[head + 1].size() - 3) << "a zero inside the text";
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(n);
        // Frame n takes the two lines from head + 2 + 2n: the address command and the text.
        EXPECT_EQ(Lines(lines.begin() + head + 2 + 2 * n, lines.begin() + head + 4 + 2 * n),
                  drawn(0x80, bannerFrame(n)));
    }
}

// The library against a recording bus and sleeper, for the order of frames and pauses
// and the failure of the address.
class PanelcheckLibraryTest : public ::testing::Test {
protected:
    // Writes to the same log as the sleeper, so the order of transfers and pauses can be compared
    // as one list.
    class RecordingBus : public I2cBus {
    public:
        explicit RecordingBus(Lines& log) : log_(log) {}
        // Zero means success; a test sets another value to make the call fail. The call is logged
        // either way.
        int openResult = 0;
        int addressResult = 0;
        int open(const std::string& path) override {
            log_.push_back("open " + path);
            return openResult;
        }
        int selectAddress(int address) override {
            char line[16];
            std::snprintf(line, sizeof line, "addr %02x", address);
            log_.push_back(line);
            return addressResult;
        }
        // This and writeByte log and fail, so a tool that used them would show an extra line in
        // the comparison.
        int readByte(uint8_t) override {
            log_.push_back("read");
            return -1;
        }
        int writeByte(uint8_t, uint8_t) override {
            log_.push_back("smbus write");
            return -1;
        }
        int write(const uint8_t* data, size_t length) override {
            // Built from a pointer range, so zero bytes in the data are kept.
            log_.push_back(writeLine(std::string(data, data + length)));
            return 0;
        }
        void close() override { log_.push_back("close"); }

    private:
        Lines& log_;
    };

    struct Outcome {
        int status;
        std::string out;
    };
    // The arguments are taken by value because argv needs writable strings. The program name is
    // inserted before any pointer is taken, since a later insertion could move the strings and
    // leave the pointers dangling.
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), "panelcheck");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // argv ends with a null pointer as in a real main, and is not counted in argc.
        argv.push_back(nullptr);
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        // The sleeper only notes the pause, so the banner runs without its 60 pauses of 60 ms, 3.6
        // seconds in all.
        PanelcheckContext context{
            bus, [this](int ms) { log.push_back("sleep " + std::to_string(ms)); }, out};
        Outcome o;
        o.status = panelcheck_main(static_cast<int>(args.size()), argv.data(), context);
        // The memory stream's text and size are only sure to be current after a flush or close, so
        // it is closed before text is read. The buffer belongs to the caller, who frees it.
        std::fclose(out);
        o.out = text;
        std::free(text);
        return o;
    }

    // Declared before bus, which keeps a reference to it, so it is built first and destroyed last.
    Lines log;
    RecordingBus bus{log};
};

// A pause follows every frame, the last one included, and the close comes after that final pause.
TEST_F(PanelcheckLibraryTest, BannerFramesArePacedAndTheBusClosedAfterTheLast) {
    const Outcome o = run({});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    Lines expected = concat({{"open /dev/i2c-0", "addr 3c"}, kInitLines, {"write 00 c0"}});
    // The explicit length of 21 takes in the terminating zero, which the tool sends too. The size
    // check at the end confirms that the text itself has 20 characters.
    expected.push_back(writeLine("\x40" + std::string(kPanelcheckBanner, 21)));
    for (int n = 0; n < 60; ++n)
        expected = concat({expected, drawn(0x80, bannerFrame(n)), {"sleep 60"}});
    expected.push_back("close");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(std::string(kPanelcheckBanner).size(), 20u);
}

// The messages do not depend on the error code: 2 and 13 from open give the same text, as do 6 and
// 16 from the address. The status stays 0, and a failed open is not followed by an address call.
TEST_F(PanelcheckLibraryTest, AnUnreachableDisplayIsReportedAndGetsNoTransfer) {
    struct Case {
        const char* name;
        int open, address;
        std::vector<std::string> args;
        std::string out;
        Lines log;
    };
    const Case cases[] = {
        {"no device", 2, 0, {"A"}, "fail to open i2c-0\n\r", {"open /dev/i2c-0"}},
        {"no device, banner", 13, 0, {}, "fail to open i2c-0\n\r", {"open /dev/i2c-0"}},
        {"no address", 0, 6, {"A", "B"}, "fail to set address\n\r", {"open /dev/i2c-0", "addr 3c"}},
        {"no address, banner",
         0,
         16,
         {},
         "fail to set address\n\r",
         {"open /dev/i2c-0", "addr 3c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the log is cleared and both results are set anew; a
        // failure from the case before would otherwise carry over.
        log.clear();
        bus.openResult = c.open;
        bus.addressResult = c.address;
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(log, c.log);
    }
}

// The sandbox's stand-in of the Linux I2C device.
class LinuxI2cBusStandInTest : public SandboxTest {};

// The existing line "earlier" must survive, so opening appends and does not truncate. The one
// comparison at the end also proves that refused addresses, the read and the calls after close
// leave no trace.
TEST_F(LinuxI2cBusStandInTest, ARegularFileRecordsTheAddressAndEveryWrite) {
    root.writeFile("/dev/i2c-1", "earlier\n");
    LinuxI2cBus bus;
    ASSERT_EQ(bus.open("/dev/i2c-1"), 0);
    EXPECT_EQ(bus.selectAddress(0x68), 0);
    // The kernel refuses addresses beyond 7 bits; nothing is recorded for them.
    EXPECT_EQ(bus.selectAddress(0x80), EINVAL);
    EXPECT_EQ(bus.selectAddress(-1), EINVAL);
    const uint8_t text[] = {0x40, 'a', 0x00, 0xFF};
    EXPECT_EQ(bus.write(text, sizeof text), 0);
    // A transfer of no bytes succeeds and is recorded as a bare "write".
    EXPECT_EQ(bus.write(text, 0), 0);
    // A register write is recorded in the same form as a plain transfer, register first and then
    // value.
    EXPECT_EQ(bus.writeByte(0x08, 0x20), 0);
    EXPECT_EQ(bus.readByte(0x00), -1);
    bus.close();
    EXPECT_EQ(bus.write(text, sizeof text), -1);
    EXPECT_EQ(bus.writeByte(0x08, 0x20), -1);
    EXPECT_EQ(root.readFile("/dev/i2c-1"),
              "earlier\naddr 68\nwrite 40 61 00 ff\nwrite\nwrite 08 20\n");
}

// Covers a missing path, a folder, a link to a regular file and a FIFO. Opening a FIFO can wait
// for its other end, so the bus has to turn it down without blocking or this test would hang.
TEST_F(LinuxI2cBusStandInTest, NothingButARegularFileIsABus) {
    root.writeFile("/tmp/outside", "kept");
    std::filesystem::create_directories(root.real("/dev/i2c-2"));
    ::symlink(root.real("/tmp/outside").c_str(), root.real("/dev/i2c-3").c_str());
    ::mkfifo(root.real("/dev/i2c-4").c_str(), 0600);
    struct Case {
        const char* path;
        int error;
    };
    // A missing path keeps its own error, ENOENT; whatever exists but is not a regular file gives
    // ENODEV.
    for (const Case& c : {Case{"/dev/i2c-0", ENOENT}, Case{"/dev/i2c-2", ENODEV},
                          Case{"/dev/i2c-3", ENODEV}, Case{"/dev/i2c-4", ENODEV}}) {
        SCOPED_TRACE(c.path);
        LinuxI2cBus bus;
        EXPECT_EQ(bus.open(c.path), c.error);
        // After a failed open the object stays unusable: address, write and read all fail.
        EXPECT_NE(bus.selectAddress(0x3C), 0);
        const uint8_t bytes[] = {0x00, 0x0C};
        EXPECT_EQ(bus.write(bytes, sizeof bytes), -1);
        EXPECT_EQ(bus.readByte(0), -1);
    }
    // The failed open must not have created the missing file, nor written through the link to its
    // target.
    EXPECT_FALSE(root.exists("/dev/i2c-0"));
    EXPECT_EQ(root.readFile("/tmp/outside"), "kept");
}

}  // namespace
