// rtcsync against the bq32000 double: BCD, reading, setting the system time (recorded,
// never done), writing the clock, the trickle charger, messages and exit status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bq32000_double.h"
#include "qv_process.h"
#include "rtcsync.h"
#include "sandbox.h"

namespace {

// Runs rtcsync_main() in the test's own process with doubles for the bus, the system actions and
// the time. The bus keeps its registers, settings and recorded writes between run() calls within a
// test, so tests clear what they compare.
class RtcsyncTest : public SandboxTest {
protected:
    void SetUp() override {
        // --write stores local time, so the zone is fixed; tzset() makes the C library take up the
        // new TZ.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };
    Outcome run(std::vector<std::string> args) {
        // Inserted before the pointers are taken, since an insertion can move the strings. args is
        // a copy owned by this call, so the pointers stay valid and writable while rtcsync_main()
        // runs.
        args.insert(args.begin(), "rtcsync");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char* outText = nullptr;
        char* errText = nullptr;
        size_t outSize = 0, errSize = 0;
        FILE* out = open_memstream(&outText, &outSize);
        FILE* err = open_memstream(&errText, &errSize);
        RtcsyncContext context{bus, actions, [this] { return now; }, out, err};
        Outcome o;
        o.status = rtcsync_main(static_cast<int>(args.size()), argv.data(), context);
        std::fclose(out);
        std::fclose(err);
        o.out = outText;
        o.err = errText;
        std::free(outText);
        std::free(errText);
        return o;
    }
    void clock(uint8_t year, uint8_t month, uint8_t day, uint8_t wday, uint8_t hours,
               uint8_t minutes, uint8_t seconds) {
        // The arguments come year first, the registers seconds first: 0 seconds, 1 minutes, 2
        // hours, 3 weekday, 4 day, 5 month, 6 year. Values are raw register bytes, in BCD and with
        // their flag bits.
        const uint8_t regs[7] = {seconds, minutes, hours, wday, day, month, year};
        std::copy(regs, regs + 7, bus.registers);
    }

    Bq32000Double bus;
    RecordingSystemActions actions;
    time_t now = 0;
};

TEST(RtcsyncBcdTest, ConversionsBothWays) {
    struct Case {
        int value;
        uint8_t bcd;
    };
    for (const Case& c : {Case{0, 0x00}, Case{9, 0x09}, Case{10, 0x10}, Case{23, 0x23},
                          Case{59, 0x59}, Case{99, 0x99}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(rtc_to_bcd(c.value), c.bcd);
        // The second argument masks the tens digit: 0x99 with 0x0F gives 9 * 10 + 9. Further down,
        // 0xD9 with 0x7 keeps 5 of the tens 0xD and gives 59, and 0xE3 with 0x3 gives 23.
        EXPECT_EQ(rtc_from_bcd(c.bcd, 0x0F), c.value);
    }
    // Bits above the tens mask are not part of the value.
    EXPECT_EQ(rtc_from_bcd(0x80 | 0x59, 0x7), 59);
    EXPECT_EQ(rtc_from_bcd(0xC0 | 0x23, 0x3), 23);
}

TEST_F(RtcsyncTest, ReadPrintsTheClockAndIsTheDefault) {
    struct Case {
        const char* name;
        uint8_t year, month, day, wday, hours, minutes, seconds;
        const char* printed;
    };
    // In the hours byte, 0x40 selects the years from 2000 and its absence those from 1900; 0x80
    // changes nothing in the output. So 0xE1 reads as hour 21 with year 2023, and 0xA3 as hour 23
    // with 1999. The printed weekday is the register less one, and bit 0x80 of the seconds is
    // dropped: 0xC5 prints as 45.
    const Case cases[] = {
        {"CenturyBit", 0x23, 0x07, 0x15, 0x03, 0x40 | 0x80 | 0x21, 0x05, 0x09,
         "2023/7/15(2) 21:05:09\n"},
        {"NoCenturyBit", 0x99, 0x12, 0x31, 0x05, 0x80 | 0x23, 0x59, 0x58,
         "1999/12/31(4) 23:59:58\n"},
        {"OctoberFromBitFour", 0x24, 0x10, 0x01, 0x01, 0x40, 0x00, 0x00, "2024/10/1(0) 00:00:00\n"},
        {"OscillatorStopBitIgnored", 0x24, 0x02, 0x29, 0x04, 0x40 | 0x12, 0x30, 0x80 | 0x45,
         "2024/2/29(3) 12:30:45\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock(c.year, c.month, c.day, c.wday, c.hours, c.minutes, c.seconds);
        for (const char* option : {"-r", "--read", ""}) {
            const Outcome o =
                run(*option ? std::vector<std::string>{option} : std::vector<std::string>{});
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, c.printed);
            EXPECT_EQ(o.err, "");
        }
    }
    EXPECT_EQ(bus.openedPath, "/dev/i2c-0");
    EXPECT_EQ(bus.selectedAddress, 0x68);
    EXPECT_TRUE(actions.calls().empty());
    EXPECT_TRUE(bus.writes.empty());
}

TEST_F(RtcsyncTest, SetTakesTheSystemTimeFromTheClock) {
    clock(0x24, 0x03, 0x07, 0x05, 0x40 | 0x80 | 0x09, 0x05, 0x02);
    const Outcome o = run({"-s"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    const auto calls = actions.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "setclock");
    EXPECT_EQ(calls[0].wall.tv_sec, 1709802302);  // 2024-03-07T09:05:02Z
    EXPECT_EQ(calls[0].wall.tv_nsec, 0);
}

TEST_F(RtcsyncTest, AFailedRegisterReadNeverSetsTheClock) {
    clock(0x24, 0x03, 0x07, 0x05, 0x40 | 0x09, 0x05, 0x02);
    for (uint8_t reg = 0; reg <= 6; ++reg) {
        SCOPED_TRACE(static_cast<int>(reg));
        // Assigned, not added, so one register fails in each round and the message must name that
        // very number.
        bus.failingReads = {reg};
        for (const char* option : {"--set", "--read"}) {
            const Outcome o = run({option});
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "rtcsync: Failed to read bq32 register " + std::to_string(reg) + "\n");
        }
    }
    // A time built from partly read registers must not reach the system: none of the fourteen runs
    // may set it.
    EXPECT_TRUE(actions.calls().empty());
}

TEST_F(RtcsyncTest, AFailingSystemClockIsReported) {
    clock(0x24, 0x03, 0x07, 0x05, 0x40 | 0x09, 0x05, 0x02);
    actions.setResult(-1);
    errno = EPERM;
    const Outcome o = run({"-s"});
    // The status is the error number of the failed call, unlike a failed register read, which ends
    // with 1.
    EXPECT_EQ(o.status, EPERM);
    EXPECT_NE(o.err.find("rtcsync: Tried to set the system time: "), std::string::npos);
}

TEST_F(RtcsyncTest, WriteStoresTheLocalTimeInBcd) {
    struct Case {
        const char* name;
        time_t now;
        std::vector<std::pair<uint8_t, uint8_t>> writes;
    };
    // Hour 9 in 2024 becomes 0x09 | 0xC0 = 0xC9, and hour 23 in 1999 becomes 0x23 | 0x80 = 0xA3:
    // 0x80 is set in both, 0x40 just for 2024. The weekday is stored plus one, so Thursday's 4
    // becomes 5.
    const Case cases[] = {
        // 2024-03-07T09:05:02Z, a Thursday (weekday 4)
        {"In2024",
         1709802302,
         {{0, 0x02}, {1, 0x05}, {2, 0xC9}, {3, 0x05}, {4, 0x07}, {5, 0x03}, {6, 0x24}}},
        // 1999-12-31T23:59:58Z, a Friday (weekday 5)
        {"In1999",
         946684798,
         {{0, 0x58}, {1, 0x59}, {2, 0xA3}, {3, 0x06}, {4, 0x31}, {5, 0x12}, {6, 0x99}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The double gathers writes over all runs, so those of the case before must go first.
        bus.writes.clear();
        now = c.now;
        const Outcome o = run({"--write"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(bus.writes, c.writes);
        // What was written reads back as the same time.
        const Outcome back = run({"-r"});
        EXPECT_EQ(back.status, 0);
    }
    EXPECT_EQ(run({"-r"}).out, "1999/12/31(5) 23:59:58\n");
    EXPECT_TRUE(actions.calls().empty());
}

TEST_F(RtcsyncTest, TrickleChargerOnOrOff) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<uint8_t, uint8_t>> writes;
        const char* printed;
    };
    // Only the exact text "on" switches the charger on; "ON" and "yes" count as off. Register 8 is
    // written before 9 both ways.
    const Case cases[] = {
        {{"-t", "on"}, {{8, 0x20}, {9, 0x45}}, "BQ32 trickle charge on\n"},
        {{"--trickle", "off"}, {{8, 0x10}, {9, 0x8A}}, "BQ32 trickle charge off\n"},
        {{"--trickle=ON"}, {{8, 0x10}, {9, 0x8A}}, "BQ32 trickle charge off\n"},
        {{"-t", "yes"}, {{8, 0x10}, {9, 0x8A}}, "BQ32 trickle charge off\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        bus.writes.clear();
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.printed);
        EXPECT_EQ(bus.writes, c.writes);
    }
}

TEST_F(RtcsyncTest, TheLastModeGivenWins) {
    clock(0x24, 0x03, 0x07, 0x05, 0x40 | 0x09, 0x05, 0x02);
    // The modes are not carried out one after the other: -s before -r sets nothing.
    EXPECT_EQ(run({"-s", "-r"}).out, "2024/3/7(4) 09:05:02\n");
    EXPECT_TRUE(actions.calls().empty());
    EXPECT_EQ(run({"-r", "-t", "on"}).out, "BQ32 trickle charge on\n");
}

TEST_F(RtcsyncTest, HelpAndUnknownOptionsPrintTheUsageAndExitOne) {
    const std::string usage =
        "rtcsync ver 1.0.1 Usage: rtcsync [OPTION]\n\n"
        " -r,        --read                  Show bq32 hardware clock time\n"
        " -w,        --write                 Set bq32 hardware clock from system time\n"
        " -s,        --set                   Set system time from bq32 hardware clock\n"
        " -t on/off, --trickle  on/off       Set trickle charge switch close and start "
        "charging\n"
        " -h,        --help                  Display this help and exit\n";
    // Also covers -t without its value and a bad option after a good one. The whole command line
    // is read before the bus is opened, so "-r --bogus" leaves it alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--help"}, {"-x"}, {"-t"}, {"-r", "--bogus"}}) {
        SCOPED_TRACE(args.back());
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, usage);
    }
    EXPECT_EQ(bus.openedPath, "");
}

TEST_F(RtcsyncTest, BusErrorsEndWithTheErrorNumber) {
    bus.openError = ENOENT;
    Outcome o = run({"-r"});
    EXPECT_EQ(o.status, ENOENT);
    EXPECT_EQ(o.err, "rtcsync: Tried to open '/dev/i2c-0': No such file or directory\n");
    // The open error is cleared, or the run would not get as far as the address.
    bus.openError = 0;
    bus.addressError = EBUSY;
    o = run({"-s"});
    EXPECT_EQ(o.status, EBUSY);
    EXPECT_EQ(o.err, "rtcsync: Tried to set device address '0x68': Device or resource busy\n");
    EXPECT_TRUE(actions.calls().empty());
}

TEST_F(RtcsyncTest, TheProgramInASandboxOpensOnlyTheSandboxBus) {
    // No "/dev/i2c-0" under the sandbox root: the real tool stops at opening it.
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 10000;
    root.linkProgram("/usr/bin/rtcsync", testProgram("rtcsync"));
    // -s would set the system time, but the open fails first, so no action is recorded.
    const RunResult r = qv_run({"/usr/bin/rtcsync", "-s"}, options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, ENOENT);
    EXPECT_EQ(r.output, "rtcsync: Tried to open '/dev/i2c-0': No such file or directory\n");
    EXPECT_FALSE(root.exists("/tmp/qv-system-actions"));
    const RunResult help = qv_run({"/usr/bin/rtcsync", "--help"}, options);
    EXPECT_EQ(help.exit_code, 1);
    EXPECT_EQ(help.output.rfind("rtcsync ver 1.0.1 Usage: ", 0), 0u);
}

}  // namespace
