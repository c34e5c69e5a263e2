/*
 * Runs segview as a child process in a sandbox and checks it in both directions: the bytes a set
 * command leaves in shared memory, and the text SHOW prints from bytes the test put there. Both
 * processes work on the same segments, so a test can write through a pointer before a run and read
 * through it afterwards. The global table qv_shm_mapping holds the attached addresses; attachAll()
 * fills the four rows used here, and TearDown() deletes whatever is attached so that no test
 * inherits another's values. Expected output is mostly compared as whole text, so column widths
 * and blanks count too.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cb_bridge.h"
#include "cb_inst.h"
#include "nb_inst.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "shm_netwarden_data.h"

namespace {

// segview run as a program in the sandbox, over segments this test holds.
class SegviewTest : public SandboxTest {
protected:
    // The program must be linked under the path that run() passes as its first argument.
    void SetUp() override { root.linkProgram("/usr/bin/segview", testProgram("segview")); }
    void TearDown() override {
        // A shmid of -1 marks a row that is not attached. System V segments outlive the code that
        // made them until they are removed, and several tests rely on starting from zeroed memory.
        for (int row = 0; row < QV_SHM_ROWS; ++row)
            if (qv_shm_mapping[row].shmid != -1)
                qv_shm_delete(row);
    }
    // Must come before rcv(), snd(), bridge() or net() is used, since these only read the address
    // stored in the mapping row. It returns void because ASSERT_EQ can be used only in such
    // functions.
    void attachAll() {
        for (int row : {QV_SHM_NETWARDEN, QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            ASSERT_EQ(shmctrl_attach(row), 0);
    }
    // Takes only the arguments after the program name and puts the path in front. The time limit
    // of 10 seconds keeps a hanging program from blocking the whole test run.
    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/segview"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        return qv_run(argv, options);
    }
    // Uses EXPECT_TRUE because a function that returns a value cannot use ASSERT_TRUE; after a
    // failed run the caller still gets the output to compare.
    std::string show(const std::string& option) {
        const RunResult r = run({"SHOW", option});
        EXPECT_TRUE(r.ok());
        return r.output;
    }
    // A byte pointer, so the offsets in the tests count bytes from the start of the record and bit
    // fields can be checked as raw values.
    uint8_t* rcv() { return static_cast<uint8_t*>(qv_shm_mapping[QV_SHM_CB_RCV].address); }
    uint8_t* snd() { return static_cast<uint8_t*>(qv_shm_mapping[QV_SHM_CB_SND].address); }
    uint8_t* bridge() { return static_cast<uint8_t*>(qv_shm_mapping[QV_SHM_BRIDGE].address); }
    shm_netwarden_data* net() {
        return static_cast<shm_netwarden_data*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
    }
    // Copies four characters without a terminator to the place of the model text in the receive
    // record. With this text there segview accepts settings of receive fields; without it they are
    // refused.
    void makeSimulator() { std::memcpy(rcv() + 116, "Simu", 4); }
};

// Shared by the tests that give a name segview does not accept. It is compared character by
// character, so a change to the program's list of names or to its line breaks has to be made here
// as well.
const char* const kFieldHelp =
    "              Auth_situ_snd Upgrade BurnIn reset_evse nb_ready motor_force_unlock "
    "ventilation charger_ready evse_fault\n"
    "              dutycycle_on pwm_n12_on nb_upgrade llm_reduce_current\n"
    "              assign_ampere fallback_amps evse_enable overvoltage_high undervoltage_low\n"
    "              overtemperature_high_board overtemperature_high_position1 "
    "overtemperature_high_position2\n"
    "              undertemperature_low_board undertemperature_low_position1 "
    "undertemperature_low_position2 NB_cmd\n"
    "              close_com trans_stop\n";

TEST_F(SegviewTest, WrongArgumentCountPrintsTheSyntax) {
    // Exactly two arguments form a command, so none, one and three are tried. Even SHOW needs its
    // option, and a valid name such as nb_ready does not help when a third argument follows.
    const std::vector<std::vector<std::string>> cases = {{}, {"SHOW"}, {"nb_ready", "1", "2"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        const RunResult r = run(args);
        // A wrong call still counts as a successful run; only the text tells the caller that
        // nothing was done.
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.output,
                  "segview version 1.41\nSYNTAX: segview command value\n"
                  "        Command: SHM NB variable or \"SHOW\"\n");
    }
}

TEST_F(SegviewTest, CreatesMissingSegmentsZeroFilled) {
    // attachAll() is left out on purpose here: the segments must not exist yet, so that this run
    // has to make them. Only the bridge is asked for, yet all four are expected afterwards.
    EXPECT_EQ(show("Bridge"),
              "\nNB Bridge Sharmed Memory:\n"
              "close_com  trans_stop  com_rx_timeout\n"
              "---------  ----------  --------------\n"
              "0          0           0               \n");
    for (int row : {QV_SHM_NETWARDEN, QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE}) {
        SCOPED_TRACE(row);
        ASSERT_EQ(qv_shm_attach(row), 0);
        const auto* bytes = static_cast<const uint8_t*>(qv_shm_mapping[row].address);
        // The number of zero bytes equals the segment's size only if every byte is zero.
        EXPECT_EQ(std::count(bytes, bytes + get_shm_size(row), 0), get_shm_size(row));
    }
}

// Each case runs segview once and then reads the changed bytes straight from the segment. The
// cases build on one another, so their order matters: byte 0 of the send record starts as 0x10,
// becomes 0x13 when the low four bits of 19 (0x13) are stored as 3, and 0x93 when nb_ready sets
// bit 7.
TEST_F(SegviewTest, SetsSendAndBridgeFieldsByName) {
    attachAll();
    // Numbers are stored low byte first and cut to the field's width. 4660 is 0x1234 and gives 34
    // 12, -5 gives FB FF, 300 is 0x12C and leaves 0x2C, which is 44, in one byte, and 7 leaves 3
    // in a field of two bits. The message still shows the number before the cut.
    const struct {
        const char* name;
        const char* value;
        const char* message;
        int row;
        size_t offset;
        std::vector<uint8_t> bytes;  // expected from offset on
    } cases[] = {
        {"led_brightness", "80", "Set led_brightness as 80\n", QV_SHM_CB_SND, 6, {80}},
        // Four low bits of 19; Upgrade (set before) stays.
        {"Auth_situ_snd", "19", "Set Auth_situ_snd as 19\n", QV_SHM_CB_SND, 0, {0x13}},
        {"nb_ready", "1", "Set nb_ready as 1\n", QV_SHM_CB_SND, 0, {0x93}},
        {"assign_ampere", "4660", "Set assign_ampere as 4660\n", QV_SHM_CB_SND, 24, {0x34, 0x12}},
        {"undertemperature_low_board",
         "-5",
         "Set undertemperature_low_board as -5\n",
         QV_SHM_CB_SND,
         40,
         {0xFB, 0xFF}},
        {"voltage", "23000", "Set voltage as 23000\n", QV_SHM_CB_SND, 8, {0xD8, 0x59, 0x00, 0x00}},
        {"calibration_cmd", "7", "Set calibration_cmd as 7\n", QV_SHM_CB_SND, 20, {0x03}},
        {"NB_cmd", "300", "Set NB_cmd as 300\n", QV_SHM_CB_SND, 46, {44}},
        {"evse_enable", "abc", "Set evse_enable as 0\n", QV_SHM_CB_SND, 28, {0, 0}},
        // boardlinkd's com_rx_timeout (set before) survives.
        {"close_com", "1", "Set close_com as 1\n", QV_SHM_BRIDGE, 0, {0x05}},
        {"trans_stop", "1", "Set trans_stop as 1\n", QV_SHM_BRIDGE, 0, {0x07}},
        {"close_com", "2", "Set close_com as 2\n", QV_SHM_BRIDGE, 0, {0x06}},
    };
    // A neighbouring bit is set first, so that a program which overwrote the whole byte instead of
    // its own bits would fail the Auth_situ_snd case.
    snd()[0] = 0x10;  // Upgrade
    // Bit 2 is set here. close_com then adds bit 0 (0x05) and trans_stop bit 1 (0x07); the value 2
    // has a zero low bit, so the last case clears close_com again and leaves 0x06.
    bridge()[0] = BRIDGE_COM_RX_TIMEOUT;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run({c.name, c.value});
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.output, c.message);
        const uint8_t* at = static_cast<uint8_t*>(qv_shm_mapping[c.row].address) + c.offset;
        EXPECT_EQ(std::vector<uint8_t>(at, at + c.bytes.size()), c.bytes);
    }
}

TEST_F(SegviewTest, DataTakesTheTextWithinItsBound) {
    attachAll();
    // Filling the field with X shows whether the rest is cleared: after the 5 characters of
    // "hello" the other 27 of the 32 bytes must be zero, with no X left behind.
    std::memset(snd() + 47, 'X', 32);
    RunResult r = run({"data", "hello"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "Set data as hello\n");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(snd()) + 47, 32),
              "hello" + std::string(27, '\0'));

    // 31 characters and the terminator fill the 32 bytes exactly, so this is the longest text that
    // is accepted.
    const std::string longest(31, 'a');
    EXPECT_EQ(run({"data", longest}).output, "Set data as " + longest + "\n");
    EXPECT_EQ(snd()[47 + 31], 0);

    // One character more would leave no room for the terminator. The text is refused as a whole,
    // not shortened, and the previous one stays in place.
    r = run({"data", std::string(32, 'b')});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "Value too long for data: at most 31 characters\n");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(snd()) + 47, 31), longest);
}

TEST_F(SegviewTest, ReceiveFieldsOnlyOnTheSimulator) {
    attachAll();
    // The model text is still zero at this point, so the field must keep its 0 and the answer
    // names the reason.
    RunResult r = run({"evse_state", "6"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "Invalid command, not a BBOX simulator\n");
    EXPECT_EQ(rcv()[2], 0);

    makeSimulator();
    // Bits above evse_state are set beforehand; storing 6 must turn 0x50 into 0x56 and leave them
    // alone.
    rcv()[2] = 0x50;
    const struct {
        const char* name;
        const char* value;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"evse_state", "6", 2, {0x56}},       {"LN_inverse", "1", 8, {0x20}},
        {"relay_welding_L1", "1", 4, {0x01}}, {"act_power", "-2", 12, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"dip_switch", "4", 104, {4, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r = run({c.name, c.value});
        EXPECT_EQ(r.output, std::string("Set ") + c.name + " as " + c.value + "\n");
        EXPECT_EQ(std::vector<uint8_t>(rcv() + c.offset, rcv() + c.offset + c.bytes.size()),
                  c.bytes);
    }
    // Not settable even there.
    for (const char* name : {"RAstate", "version", "model"}) {
        SCOPED_TRACE(name);
        // These names exist in the receive record, but they get the same answer as an unknown
        // name, with name and value repeated before the help.
        EXPECT_EQ(run({name, "1"}).output,
                  std::string("Unknown flag: ") + name + ", 1\n" + kFieldHelp);
    }
}

TEST_F(SegviewTest, NumbersBeyondThirtyTwoBitsAreRefused) {
    attachAll();
    // Needed for the evse_state cases: without the simulator text they would be turned down for
    // that reason and the range check would not be reached.
    makeSimulator();
    // A pattern that is neither all zeros nor all ones makes a write visible, so a refused value
    // can be told from one stored as 0 or -1.
    std::memset(snd(), 0xAA, get_shm_size(QV_SHM_CB_SND));
    rcv()[2] = 0x50;
    bridge()[0] = 0;
    const char* const kRange = " (from -2147483648 to 2147483647)\n";
    // The refused cases for a field stand before the accepted ones, because they expect the 0xAA
    // filling that the later ones overwrite. 4294967297 is 2^32 + 1 and 18446744073709551617 is
    // 2^64 + 1: cut to 32 or 64 bits both would look like a harmless 1, so they show that the
    // range is checked before any cut.
    const struct {
        const char* name;
        const char* value;
        const char* confirmed;  // null: refused
        int row;
        size_t offset;
        std::vector<uint8_t> bytes;  // expected from offset on
    } cases[] = {
        {"assign_ampere", "99999999999999999999", nullptr, QV_SHM_CB_SND, 24, {0xAA, 0xAA}},
        {"assign_ampere", "-99999999999999999999", nullptr, QV_SHM_CB_SND, 24, {0xAA, 0xAA}},
        {"assign_ampere", "2147483648", nullptr, QV_SHM_CB_SND, 24, {0xAA, 0xAA}},
        {"voltage", "-2147483649", nullptr, QV_SHM_CB_SND, 8, {0xAA, 0xAA, 0xAA, 0xAA}},
        {"NB_cmd", "4294967297", nullptr, QV_SHM_CB_SND, 46, {0xAA}},
        {"close_com", "99999999999999999999x", nullptr, QV_SHM_BRIDGE, 0, {0}},
        {"evse_state", "18446744073709551617", nullptr, QV_SHM_CB_RCV, 2, {0x50}},
        // Within the range the field takes its low bits.
        {"assign_ampere", "2147483647", "2147483647", QV_SHM_CB_SND, 24, {0xFF, 0xFF}},
        {"assign_ampere", "65537", "65537", QV_SHM_CB_SND, 24, {0x01, 0x00}},
        {"voltage", "-2147483648", "-2147483648", QV_SHM_CB_SND, 8, {0x00, 0x00, 0x00, 0x80}},
        {"Auth_situ_snd", " +19", "19", QV_SHM_CB_SND, 0, {0xA3}},
        {"evse_state", "2147483647", "2147483647", QV_SHM_CB_RCV, 2, {0x57}},
        // A text that is no number is 0.
        {"fallback_amps", "amps", "0", QV_SHM_CB_SND, 26, {0x00, 0x00}},
        {"NB_cmd", "12abc", "12", QV_SHM_CB_SND, 46, {12}},
    };
    for (const auto& c : cases) {
        // The value is part of the trace because several cases share the same name.
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        const RunResult r = run({c.name, c.value});
        EXPECT_TRUE(r.ok());
        // A confirmation prints the number as it was read, so " +19" comes back as 19 and "12abc"
        // as 12. A refusal repeats the argument unchanged, including a trailing letter as in
        // "99999999999999999999x".
        EXPECT_EQ(r.output, c.confirmed ? std::string("Set ") + c.name + " as " + c.confirmed + "\n"
                                        : std::string("Value out of range for ") + c.name + ": " +
                                              c.value + kRange);
        const uint8_t* at = static_cast<uint8_t*>(qv_shm_mapping[c.row].address) + c.offset;
        EXPECT_EQ(std::vector<uint8_t>(at, at + c.bytes.size()), c.bytes);
    }
}

TEST_F(SegviewTest, UnknownNamesAndOptionsPrintHelp) {
    attachAll();
    // Differs from the valid nb_ready only in its capital letter, so names are matched with regard
    // to case; "cb" below does the same for the SHOW options.
    RunResult r = run({"Nb_ready", "1"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, std::string("Unknown flag: Nb_ready, 1\n") + kFieldHelp);
    r = run({"SHOW", "cb"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output,
              "I don't know what to show: cb\n"
              "Show option: CBState CBFault CBMeasure CBInst\n"
              "             NBBasic NBInst\n"
              "             CB NB Bridge NET NETFull All\n");
    // 79 bytes are the whole send record, whose last field is the 32 bytes of data from offset 47.
    // Had the misspelt name been accepted, byte 0 would no longer be zero.
    EXPECT_EQ(std::count(snd(), snd() + 79, 0), 79);
}

TEST_F(SegviewTest, InstanceTablePrintsFixedWidthTextsWithTheirBound) {
    attachAll();
    // The record is filled in a local copy and moved into the segment in one piece; clearing it
    // first makes every field that is not named print as 0 or empty.
    Common_Shm_CB_Inst_S cb;
    std::memset(&cb, 0, sizeof cb);
    cb.default_ampere = 320;
    cb.current_ampere = 160;
    // Printed as four binary digits with the lowest bit first, so 0x5 appears as 1010.
    cb.dip_switch = 0x5;
    std::memcpy(cb.version, "ABCDEFGH", 8);  // no terminator: model follows at once
    std::memcpy(cb.model, "Simu", 4);
    std::memset(cb.data, 'd', 32);  // the last field, unterminated
    // 51 bytes make three printed lines of 17. The largest value is 50 * 5 = 250, which still fits
    // a byte, so the expected text can use the same product.
    for (int i = 0; i < 51; ++i)
        cb.system_log[i] = static_cast<uint8_t>(i * 5);
    std::memcpy(rcv(), &cb, sizeof cb);
    std::string log;
    for (int line = 0; line < 3; ++line) {
        log += "\t";
        for (int i = 0; i < 17; ++i) {
            // Room for two hex digits, the blank and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", (line * 17 + i) * 5);
            log += hex;
        }
        log += "\n";
    }
    // The version takes 8 characters under a 7 character heading, so only one blank is left before
    // the model. If the program read on to a terminator, "Simu" would show up twice.
    EXPECT_EQ(show("CBInst"),
              "\nCB Inst:\n"
              "default_ampere  current_ampere  dip_switch  version  model  data\n"
              "--------------  --------------  ----------  -------  -----  ----\n"
              "320             160             1010        ABCDEFGH Simu   " +
                  std::string(32, 'd') + "\n\nSystem log: \n" + log);
}

TEST_F(SegviewTest, StateAndMeasureTables) {
    attachAll();
    Common_Shm_CB_Inst_S cb;
    std::memset(&cb, 0, sizeof cb);
    cb.cb_state.Plugged = 1;
    cb.cb_state.main_state = 2;
    cb.cb_state.RAstate = 5;
    cb.cb_state.fw_image = 1;
    cb.measure_value.act_power = -7;
    // Stored as a signed number but expected as 65535 in the table, while act_power keeps its sign
    // and prints as -7.
    cb.measure_value.temperature_board = -1;
    cb.measure_value.vrms1 = 23001;
    std::memcpy(rcv(), &cb, sizeof cb);
    const std::string state = show("CBState");
    EXPECT_EQ(state,
              "\nCB Common_Shm_State_S:\n"
              "Plugged  Locked  Relay_on  PWM_on  main_state  evse_state  cb_ready  Auth_situ_rcv  "
              "meter_calibration_state  RAstate\n"
              "-------  ------  --------  ------  ----------  ----------  --------  -------------  "
              "-----------------------  -------\n"
              "1        0       0         0       2           0           0         0              "
              "0                        5        \n"
              "Completed  resp_nb_ready  resp_charger_ready  resp_charging_reserved  "
              "cable_resistance  socket_type  three_phase  fw_image\n"
              "---------  -------------  ------------------  ----------------------  "
              "----------------  -----------  -----------  ----------\n"
              "0          0              0                   0                       0           "
              "      0            0            1           \n");
    const std::string measure = show("CBMeasure");
    // Only the rows of interest are searched for, not the whole table. The leading line break ties
    // the first value to the start of its row, so that 23001 must stand in the first column.
    EXPECT_NE(measure.find("\n23001  0      0      "), std::string::npos) << measure;
    EXPECT_NE(measure.find("\n-7         0           "), std::string::npos) << measure;
    // Temperatures print as unsigned 16-bit numbers.
    EXPECT_NE(measure.find("0             0          0                      0                      "
                           "65535              \n"),
              std::string::npos)
        << measure;
}

TEST_F(SegviewTest, NetworkStatusBlock) {
    attachAll();
    // The segment is new and zeroed, so fields that are not set below are expected as 0 or as an
    // empty text after their label.
    shm_netwarden_data* nw = net();
    nw->ready = 1;
    nw->nw_state.active_device = 2;
    // All 16 bytes are used and no terminator is stored, so the printed address must end at the
    // field's width.
    std::memcpy(nw->nw_state.active_ip_wan.ipaddr, "192.168.100.1234", 16);  // full width
    std::strcpy(nw->nw_state.active_ip_wan.netmask, "255.255.255.0");
    std::strcpy(nw->nw_state.active_ppp.ppp_iface, "usb0");
    nw->nw_state.active_ppp.ppp_pid = -1;
    std::strcpy(nw->nw_state.active_modem.mnc, "01");
    std::strcpy(nw->nw_state.active_wifi.macaddr, "00:11:22:33:44:55");
    nw->nw_devmode_settings.device_mode = 2;
    std::strcpy(nw->nw_devmode_settings.master_lanip, "10.0.0.1");
    nw->nw_devmode_settings.master_lanport = 8080;
    nw->nw_devmode_settings.maxdev_number = 4;
    nw->nw_devmode_settings.ledbrightness = 80;
    // A number without a name is still printed, as Unknown(9).
    nw->nw_llmmode_settings.policy = 9;
    nw->nw_llmmode_settings.maxamp[0] = 1000;
    nw->nw_llmmode_settings.maxamp[1] = 900;
    nw->nw_llmmode_settings.maxamp[2] = 800;
    nw->nw_llmmode_settings.fallback = 60;
    nw->nw_wifiap_settings.hide_ssid = 1;
    std::strcpy(nw->nw_wifiap_settings.iface, "ra0");
    std::strcpy(nw->master_wanip, "0.0.0.0");
    EXPECT_EQ(
        show("NET"),
        "netwarden Sharmed Memory:\n"
        "ready: 1\n"
        "\nnw_state:\n"
        "\tactive_device: WIFI(2)\n"
        "\tactive_ip_wan.ipaddr:192.168.100.1234  active_ip_wan.netmask:255.255.255.0  "
        "active_ip_wan.gateway:\n"
        "\tactive_dns_wan.primary:  active_dns_wan.secondary:\n"
        "\tactive_ppp.ppp_iface:usb0  active_ppp.ppp_tty:  active_ppp.ppp_pid:-1  \n"
        "\tactive_ppp.ppp_local:  active_ppp.ppp_remote:\n"
        "\tactive_modem.iccid:  active_modem.imsi:  active_modem.imei:  active_modem.mnc:01  \n"
        "\tactive_modem.cellid:  active_modem.meid:  active_modem.signal:  "
        "active_modem.datamode:\n"
        "\tactive_wifi.is_ap_mode:0  active_wifi.signal:  "
        "active_wifi.macaddr:00:11:22:33:44:55\n"
        "\nnw_devmode_settings:\n"
        "\tdevice_mode: Gateway(2)  master_lanip:10.0.0.1  master_lanport:8080  master_sn:  "
        "maxdev_number:4  use_external_gw:0 ledbrightness:80\n"
        "\nnw_llmmode_settings:\n"
        "\tenable:0  policy:Unknown(9)  maxamp:1000,900,800 fallback:60 groupidentity: "
        "chargernumber:0\n"
        "\nnw_wifiap_settings:\n"
        "\tiface=ra0 hide_ssid=1 wifiap_lanip=\n"
        "\nmaster_wanip:0.0.0.0  master_wanport:0  master_llmip:\n\n");

    // Set only after the NET comparison, since the profiles belong to NETFull. Here 3 is shown as
    // WIFI, whereas active_device above shows WIFI for 2: the two fields number their values
    // differently.
    nw->profile.connectivity = 3;
    std::strcpy(nw->profile.device[0].iface, "eth0");
    nw->profile.device[0].link_mode = 1;
    nw->profile.device[1].wificlient.security = 3;
    std::strcpy(nw->profile.device[1].wificlient.ssid, "station");
    const std::string full = show("NETFull");
    EXPECT_NE(full.find("\nprofile:\n\tconnectivity: WIFI(3)\n"
                        "\t[WAN]  device.iface:eth0  device.link_mode: DHCP(1)\n"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find("\t\t  device.wificlient.ssid:station  device.wificlient.bssid:  "
                        "device.wificlient.security:WPA2PSK  device.wificlient.password:\n"),
              std::string::npos)
        << full;
    // Only profile was filled, so new_profile must show None(0); this proves that the two blocks
    // are read from different places.
    EXPECT_NE(full.find("\nnew_profile:\n\tconnectivity: None(0)\n"), std::string::npos);
    EXPECT_NE(full.find("\t[Cellular]  device.iface:  device.link_mode: None(0)\n"),
              std::string::npos);
}

TEST_F(SegviewTest, ShowOptionsPrintTheirBlocksInOrder) {
    attachAll();
    // The position in this list is the number used in the cases below, and the order is the one in
    // which All prints the blocks. A new title in the middle shifts the numbers after it.
    const char* const titles[] = {"netwarden Sharmed Memory:",
                                  "\nCB Common_Shm_State_S:",
                                  "\nCB Common_Shm_Fault_S:",
                                  "\nCB Common_Shm_measure_value_S:",
                                  "\nCB Inst:",
                                  "\nNB Common_Shm_NB_Basic_S:",
                                  "\nNB Common_Shm_NB_Extend_S:",
                                  "\nNB Common_Shm_NB_Inst_S\n",
                                  "\nNB Common_Shm_NB_MeterCalibration_S:",
                                  "\nNB Bridge Sharmed Memory:"};
    const struct {
        const char* option;
        std::vector<int> blocks;  // indexes into titles, in order
    } cases[] = {
        {"All", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"CB", {1, 2, 3, 4}},
        {"NB", {5, 6, 7, 8}},
        {"NBBasic", {5}},
        {"NBInst", {6, 7}},
        {"CBFault", {2}},
        {"NET", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string out = show(c.option);
        size_t from = 0;
        // Runs over all ten titles, not just the wanted ones, so that a block which should not be
        // printed is noticed as well.
        for (int i = 0; i < 10; ++i) {
            const bool wanted = std::find(c.blocks.begin(), c.blocks.end(), i) != c.blocks.end();
            const size_t at = out.find(titles[i]);
            EXPECT_EQ(at != std::string::npos, wanted) << titles[i];
            if (wanted && at != std::string::npos) {
                // from holds the place of the last wanted title found. Since the titles are
                // visited in list order, each one must stand no earlier than the one before it.
                EXPECT_GE(at, from) << titles[i];
                from = at;
            }
        }
        // None of these options prints the profiles, not even All; they appear with NETFull.
        EXPECT_EQ(out.find("\nprofile:"), std::string::npos);
    }
    // The extend table's dash run under led_brightness is 8 long, its value after a blank.
    const std::string nb = show("NBInst");
    EXPECT_NE(nb.find("----------  ------------------  -----------------  --------  --------\n"
                      "0           0                   0                  0          0\n"),
              std::string::npos)
        << nb;
}

}  // namespace
