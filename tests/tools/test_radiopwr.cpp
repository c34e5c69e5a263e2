// radiopwr: the power sequences through a recording GPIO and sleeper, and the built
// program on the sandbox's GPIO value files (strap, messages, exit status).
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modem_gpio.h"
#include "modem_tool_run.h"
#include "sandbox.h"

namespace {

// Every write and sleep in one ordered log: "gpio37=1", "sleep 2000".
struct RecordingModem : ModemGpio, ModemSleeper {
    // The object serves as GPIO and sleeper at once, so writes, reads and sleeps land in one list
    // in the order they happen.
    std::vector<std::string> log;
    std::string lines[40];  // what each line holds; "" when missing

    int write(int line, char value) override {
        log.push_back("gpio" + std::to_string(line) + "=" + value);
        lines[line] = std::string(1, value);
        return 0;
    }
    char read(int line) override {
        log.push_back("read gpio" + std::to_string(line));
        // An empty entry stands for a line that cannot be read. The status table expects that
        // value in the printed text as \x01.
        return lines[line].empty() ? MODEM_GPIO_UNREADABLE : lines[line][0];
    }
    void sleepMs(int64_t ms) override { log.push_back("sleep " + std::to_string(ms)); }
};

// open_memstream gives a final pointer and size once the stream is closed, so the result is built
// after fclose. The buffer is allocated for the caller, hence the free.
std::string capture(const std::function<void(FILE*)>& fn) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    fn(stream);
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

const char kWait[] = "Please wait 5~20 seconds for modem ready.\n";

TEST(RadiopwrSequenceTest, EveryWriteAndSleepInOrder) {
    struct Case {
        const char* name;
        ModemVariant variant;
        bool on;
        std::vector<std::string> log;
    };
    // On both boards, on ends with gpio18 and gpio19 at 0 and gpio37 at 1, after gpio18 has been
    // held at 1 for 2000 ms. The EG91 also sets gpio1 first and keeps gpio37 at 0 for 1000 ms
    // before that; its off clears gpio1 last. The ELS sequences do not touch gpio1.
    const Case cases[] = {
        {"Eg91On",
         ModemVariant::EG91,
         true,
         {"gpio1=1", "gpio37=0", "sleep 1000", "gpio37=1", "gpio18=0", "gpio18=1", "sleep 2000",
          "gpio18=0", "gpio19=0"}},
        {"ElsOn",
         ModemVariant::ELS,
         true,
         {"gpio18=1", "gpio19=0", "gpio37=1", "sleep 2000", "gpio18=0"}},
        {"Eg91Off", ModemVariant::EG91, false, {"gpio37=0", "gpio18=0", "gpio19=0", "gpio1=0"}},
        {"ElsOff", ModemVariant::ELS, false, {"gpio37=0", "gpio18=0", "gpio19=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, as the log is compared as a whole: an extra write, a
        // missing sleep or a changed order fails.
        RecordingModem modem;
        if (c.on)
            modem_power_on(c.variant, modem, modem);
        else
            modem_power_off(c.variant, modem);
        EXPECT_EQ(modem.log, c.log);
    }
}

TEST(RadiopwrSequenceTest, StatusReadsTheLines) {
    struct Case {
        const char* name;
        ModemVariant variant;
        const char* g1;
        const char* g18;
        const char* g19;
        const char* g37;
        ModemPowerState state;
        const char* printed;
    };
    // On needs gpio18 and gpio19 at 0 with gpio37 at 1; Off needs all three at 0. For the EG91
    // gpio1 must also equal gpio37, so 0 with 1, or 1 with 0, is Unknown. The rows ElsOn and
    // ElsOff give gpio1 the opposite value to show that it does not count there. An unreadable
    // line makes the state Unknown.
    const Case cases[] = {
        {"ElsOn", ModemVariant::ELS, "0", "0", "0", "1", ModemPowerState::On, "modem power on\n"},
        {"ElsOff", ModemVariant::ELS, "1", "0", "0", "0", ModemPowerState::Off,
         "modem power off\n"},
        {"ElsMidSequence", ModemVariant::ELS, "0", "1", "0", "1", ModemPowerState::Unknown,
         "modem power unknown (gpio18:1 gpio19:0 gpio37:1)\n"},
        {"ElsUnreadable", ModemVariant::ELS, "0", "0", "", "0", ModemPowerState::Unknown,
         "modem power unknown (gpio18:0 gpio19:\x01 gpio37:0)\n"},
        {"Eg91On", ModemVariant::EG91, "1", "0", "0", "1", ModemPowerState::On, "modem power on\n"},
        {"Eg91Off", ModemVariant::EG91, "0", "0", "0", "0", ModemPowerState::Off,
         "modem power off\n"},
        {"Eg91SupplyOffLinesOn", ModemVariant::EG91, "0", "0", "0", "1", ModemPowerState::Unknown,
         "modem power unknown (gpio1:0 gpio18:0 gpio19:0 gpio37:1)\n"},
        {"Eg91SupplyOnLinesOff", ModemVariant::EG91, "1", "0", "0", "0", ModemPowerState::Unknown,
         "modem power unknown (gpio1:1 gpio18:0 gpio19:0 gpio37:0)\n"},
        {"Eg91SupplyUnreadable", ModemVariant::EG91, "", "0", "0", "0", ModemPowerState::Unknown,
         "modem power unknown (gpio1:\x01 gpio18:0 gpio19:0 gpio37:0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingModem modem;
        modem.lines[1] = c.g1;
        modem.lines[18] = c.g18;
        modem.lines[19] = c.g19;
        modem.lines[37] = c.g37;
        ModemPowerState state = ModemPowerState::Unknown;
        const std::string out =
            capture([&](FILE* s) { state = modem_power_status(c.variant, modem, s); });
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(out, c.printed);
        // Status only reads.
        for (const std::string& entry : modem.log)
            EXPECT_EQ(entry.rfind("read ", 0), 0u) << entry;
    }
}

// A missing strap file is reported but does not stop the tool: it goes on, and its off and status
// then behave as on an ELS board.
const char kStrapMissing[] = "Unable to open /sys/class/gpio/gpio2/value \n";
const char kStrapUnread[] = "Failed to read gpio2 value!\n";
// Kept apart from an empty text, which stands for a file that exists and holds nothing.
const char kNoFile[] = "-";  // a line or strap whose value file is absent

class RadiopwrProgramTest : public SandboxTest {
protected:
    void SetUp() override { root.linkProgram("/usr/bin/radiopwr", testProgram("radiopwr")); }

    static std::string valueFile(int line) {
        return "/sys/class/gpio/gpio" + std::to_string(line) + "/value";
    }
    // strap as the file holds it, or kNoFile; lines gpio1, 18, 19, 37 ("" or kNoFile).
    void lay(const char* strap, const std::vector<std::string>& lines) {
        // An absent file is only skipped and not deleted, so one from an earlier call stays. Loops
        // with cases that need a file absent remove the old ones themselves.
        if (std::string(strap) != kNoFile)
            root.writeFile(valueFile(2), strap);
        // The same order as in lines(), so that laid and read values can be compared place by
        // place. The list may hold at most these four.
        const int numbers[] = {1, 18, 19, 37};
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] != kNoFile)
                root.writeFile(valueFile(numbers[i]), lines[i]);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> values;
        for (int line : {1, 18, 19, 37})
            values.push_back(root.exists(valueFile(line)) ? root.readFile(valueFile(line))
                                                          : std::string(kNoFile));
        return values;
    }
    ToolOutcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/radiopwr"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Scaled by 1000, the 2000 ms sleep becomes 2 ms.
        return runTool(root, argv, {"QV_TIME_SCALE=1000"});
    }
};

TEST_F(RadiopwrProgramTest, EachWordOnEachBoard) {
    struct Case {
        const char* name;
        const char* strap;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        std::vector<std::string> lines;  // gpio1, 18, 19, 37 afterwards
    };
    const std::string wait = kWait;
    const std::string missing = kStrapMissing;
    // All cases start from gpio1, 18 and 19 at 1 and gpio37 at 0, which fits neither on nor off,
    // so status gives 15. On the EG91 off takes gpio1 to 0; on the ELS it stays at the laid 1. A
    // second word after a valid one changes nothing.
    const Case cases[] = {
        {"Eg91On", "1\n", {"on"}, 0, "", wait, {"1", "0", "0", "1"}},
        {"Eg91Off", "1\n", {"off"}, 0, "", "", {"0", "0", "0", "0"}},
        {"Eg91Status",
         "1\n",
         {"status"},
         15,
         "modem power unknown (gpio1:1 gpio18:1 gpio19:1 gpio37:0)\n",
         "",
         {"1", "1", "1", "0"}},
        {"ElsOn", "0\n", {"on"}, 0, "", wait, {"1", "0", "0", "1"}},
        {"ElsOff", "0\n", {"off"}, 0, "", "", {"1", "0", "0", "0"}},
        {"ElsStatus",
         "0\n",
         {"status"},
         15,
         "modem power unknown (gpio18:1 gpio19:1 gpio37:0)\n",
         "",
         {"1", "1", "1", "0"}},
        {"NoStrapOn", kNoFile, {"on"}, 0, "", missing + wait, {"1", "0", "0", "1"}},
        {"NoStrapOff", kNoFile, {"off"}, 0, "", missing, {"1", "0", "0", "0"}},
        {"NoStrapStatus",
         kNoFile,
         {"status"},
         15,
         "modem power unknown (gpio18:1 gpio19:1 gpio37:0)\n",
         missing,
         {"1", "1", "1", "0"}},
        {"EmptyStrapOn", "", {"on"}, 0, "", kStrapUnread + wait, {"1", "0", "0", "1"}},
        {"StrapTenIsEls", "10\n", {"on"}, 0, "", wait, {"1", "0", "0", "1"}},
        {"SecondArgumentIgnored", "1\n", {"off", "status"}, 0, "", "", {"0", "0", "0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay(c.strap, {"1", "1", "1", "0"});
        const ToolOutcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(lines(), c.lines);
        // lay() does not delete, so without this the kNoFile cases would find the strap of the
        // case before.
        std::filesystem::remove(root.real(valueFile(2)));
    }
}

TEST_F(RadiopwrProgramTest, StatusFollowsTheLastSwitch) {
    for (const char* strap : {"1\n", "0\n"}) {
        SCOPED_TRACE(strap);
        // gpio18 at 1 fits neither on nor off, so the first status is 15.
        lay(strap, {"0", "1", "0", "1"});
        EXPECT_EQ(run({"status"}).status, 15);
        // Each run is a process of its own; what the next status sees are the value files this one
        // left.
        EXPECT_EQ(run({"on"}).status, 0);
        ToolOutcome o = run({"status"});
        // The exit status carries the state: 1 for on, 0 for off and 15 for unknown. A usage error
        // also ends with 1, so the printed text is what tells the two apart.
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "modem power on\n");
        EXPECT_EQ(run({"off"}).status, 0);
        o = run({"status"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "modem power off\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(RadiopwrProgramTest, UnreadableLinesAreUnknown) {
    struct Case {
        const char* name;
        const char* strap;
        std::vector<std::string> lines;
        std::string out;
    };
    // A missing value file and an empty one both print as \x01 and make the state unknown, without
    // a message on standard error.
    const Case cases[] = {
        {"Gpio18High",
         "0\n",
         {"0", "1", "0", "1"},
         "modem power unknown (gpio18:1 gpio19:0 gpio37:1)\n"},
        {"Gpio19Missing",
         "0\n",
         {"0", "0", kNoFile, "1"},
         "modem power unknown (gpio18:0 gpio19:\x01 gpio37:1)\n"},
        {"Gpio37Empty",
         "0\n",
         {"0", "0", "0", ""},
         "modem power unknown (gpio18:0 gpio19:0 gpio37:\x01)\n"},
        {"Eg91SupplyMissing",
         "1\n",
         {kNoFile, "0", "0", "1"},
         "modem power unknown (gpio1:\x01 gpio18:0 gpio19:0 gpio37:1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.real("/sys/class/gpio"));
        lay(c.strap, c.lines);
        const ToolOutcome o = run({"status"});
        EXPECT_EQ(o.status, 15);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(RadiopwrProgramTest, AUsageErrorTouchesNoLine) {
    const std::string usage = "Usage:\n/usr/bin/radiopwr [on/off/status]\n";
    // Words must match exactly: another case, a part of a word or a trailing blank is refused. Two
    // words are accepted in EachWordOnEachBoard when the first is valid, but none or three are an
    // error.
    const std::vector<std::vector<std::string>> argumentLists = {
        {}, {"on", "off", "status"}, {"start"}, {"ON"}, {""}, {"of"}, {"status "},
    };
    // Folders without value files: a write would create one.
    for (int line : {1, 18, 19, 37})
        std::filesystem::create_directories(
            root.real("/sys/class/gpio/gpio" + std::to_string(line)));
    // The strap selects the EG91, whose sequences write all four lines, so a stray write to gpio1
    // would show as well.
    root.writeFile(valueFile(2), "1\n");
    for (const auto& args : argumentLists) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0] + "/" + std::to_string(args.size()));
        const ToolOutcome o = run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, usage);
        EXPECT_EQ(lines(), std::vector<std::string>(4, kNoFile));
    }
}

}  // namespace
