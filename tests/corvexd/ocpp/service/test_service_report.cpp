// The service's part of the device-state report (in memory, no queue) and the lines its
// fixed events leave in the OCPP log (the real log queue and file, on pool workers).
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointmanager.h"
#include "networkstatus.h"
#include "ocpplogv16.h"
#include "ocppservicev16.h"
#include "qv_string.h"
#include "service_fixture.h"
#include "threadpool.h"
#include "unitreport.h"
#include "wait_until.h"

namespace {

// This is the path as the station sees it; the fixture's root maps it into the sandbox.
constexpr const char* kOcppLog = "/mnt/config/ocpp/log/ocppd.log";
// Upper bound in milliseconds for a log line to reach the file. A passing test goes on as soon as
// the line is there, so a large value costs time only on failure.
constexpr int kWaitMs = 20000;

// The report with its first line (the build's date and time) checked and taken off.
std::string withoutVersionLine(const std::string& report) {
    // Without a newline, end is npos: first becomes the whole text, the pattern (which demands the
    // newline) fails, and the rest comes back empty.
    const size_t end = report.find('\n');
    const std::string first = report.substr(0, end == std::string::npos ? end : end + 1);
    // A day below 10 may have a blank in place of its first digit, as __DATE__ writes it, hence [
    // 0-9][0-9].
    static const std::regex version(
        R"(QV3 corvexd version: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n)");
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(std::regex_match(first, version)) << first;
    return end == std::string::npos ? "" : report.substr(end + 1);
}

// Reads the report straight from the service object. The link data is set by a free function and
// not held by the fixture, so it is zeroed before and after a test; otherwise one test's values
// would show in the next one's report.
class ServiceReport : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Zeroed before the service is made, so that the service starts on known link data.
        setNetworkLinkData(NetworkLinkData{});
        makeService(false);
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        setNetworkLinkData(NetworkLinkData{});
    }
    // Returns before followed by the service's lines: ShowServiceState appends to the text already
    // in the buffer and returns the pointer it was given. The buffer must therefore hold a
    // terminated string beforehand, even if an empty one.
    std::string report(const char* before = "") {
        std::vector<char> buffer(4096, '\0');
        qv_strlcpy(buffer.data(), before, buffer.size());
        EXPECT_EQ(service->ShowServiceState(buffer.data(), buffer.size()), buffer.data());
        return buffer.data();
    }
    // The report's line that starts with label.
    std::string line(const std::string& label) {
        // A new report is made for each call, so the line shows the state of this moment. The
        // label is searched anywhere in the text; the leading tab in the callers' labels ties it
        // to the start of a line.
        const std::string all = report();
        const size_t at = all.find(label);
        // Calling substr with npos would throw, so a missing label becomes a text that the
        // caller's comparison then prints.
        if (at == std::string::npos)
            return "(no line " + label + ")";
        // The + 1 keeps the line's newline, which the expected lines also carry.
        return all.substr(at, all.find('\n', at) + 1 - at);
    }
};

// Compares whole reports, so an added, dropped or reordered line fails too. The first state is
// that of a fresh service with two settings stored; the second changes the link, registration,
// availability and fault values.
TEST_F(ServiceReport, GoldenReports) {
    store(kConfigurationTable, "RemoteControlType", "3");
    store(kDynamicTable, "ChargeAvailability", "0");
    // The caller's heading comes first in the buffer and has to be cut off before the version line
    // can be matched. Its 23 characters, newline included, are what substr skips.
    EXPECT_EQ(withoutVersionLine(report("Device Service Report:\n")
                                     .substr(std::string("Device Service Report:\n").size())),
              "Remote Control Type is 3\n"
              "Protocol Service is OCPP 1.6J(1)\n"
              "\tnetworkLinkUp is DISCONNECTED(0)\n"
              "\tregistrationStatus is UNKNOWN(3)\n"
              "\tCharge Available is False\n"
              "\tcurrentStatus is IDLE(0)\n"
              "\tchargingOperation is IDLE(0)\n"
              "\tcharge_point_status is Initializing...(-1)\n"
              "\tcharge_point_errorcode is -1\n"
              "\tbbox_fault_flag is 0x000000000000\n"
              "NetworkLinkData:\n"
              "\tlinkUp is DISCONNECTED(0)\n"
              "\tmasterUp is DISCONNECTED(0)\n"
              "\tactiveDevice is NONE(0)\n"
              "\tdeviceMode is NONE(0)\n"
              "\tconnectivity is NONE(0)\n"
              "\tLocalLoadManagerEnable is False\n"
              "\tipaddrMasterWanIP is \n");

    // A registered station on LTE, a master of load management, with a fault.
    store(kConfigurationTable, "RemoteControlType", "1");
    store(kDynamicTable, "ChargeAvailability", "1");
    // Each number here has a name in the report: device 3 is LTE, mode 2 is GATEWAY, connectivity
    // 1 is AUTO.
    NetworkLinkData link{};
    link.linkup = 1;
    link.masterup = 1;
    link.active_device = 3;
    link.device_mode = 2;
    link.connectivity = 1;
    link.llm_enable = 1;
    qv_copy_field(link.master_wanip, "192.168.10.1");
    setNetworkLinkData(link);
    service->setRegistrationStatus(0);
    // The report has two link lines, networkLinkUp in the service's part and linkUp under
    // NetworkLinkData. This call and link.linkup above cover one each.
    service->updateNetworkConnectStatus(NETWORK_UP);
    // The fault word has bit 47 and the low eight bits set, so a value cut to 32 bits would print
    // as 0x0000000000ff. The error code appears as its number, 3, and currentStatus stays IDLE
    // despite the fault.
    service->chargepointStatusChanged(CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE,
                                      0x8000000000ffull);
    // No heading this time, so the version line is already the first.
    EXPECT_EQ(withoutVersionLine(report()),
              "Remote Control Type is 1\n"
              "Protocol Service is OCPP 1.6J(1)\n"
              "\tnetworkLinkUp is CONNECTED(1)\n"
              "\tregistrationStatus is ACCEPTED(0)\n"
              "\tCharge Available is True\n"
              "\tcurrentStatus is IDLE(0)\n"
              "\tchargingOperation is IDLE(0)\n"
              "\tcharge_point_status is FAULTED(7)\n"
              "\tcharge_point_errorcode is 3\n"
              "\tbbox_fault_flag is 0x8000000000ff\n"
              "NetworkLinkData:\n"
              "\tlinkUp is CONNECTED(1)\n"
              "\tmasterUp is CONNECTED(1)\n"
              "\tactiveDevice is LTE(3)\n"
              "\tdeviceMode is GATEWAY(2)\n"
              "\tconnectivity is AUTO(1)\n"
              "\tLocalLoadManagerEnable is True\n"
              "\tipaddrMasterWanIP is 192.168.10.1\n");
}

// The connector labels are the display's, trailing blanks included.
TEST_F(ServiceReport, ConnectorStatusUsesTheDisplayLabels) {
    // The number in brackets is the status value itself. The blanks before the bracket are part of
    // the label and must stay in the expected text.
    const struct {
        ChargePointStatus status;
        const char* line;
    } cases[] = {
        {CHARGEPOINT_CHARGING, "\tcharge_point_status is CHARGING (3)\n"},
        {CHARGEPOINT_SUSPENDED_EV, "\tcharge_point_status is SUSPD EV  (4)\n"},
        {CHARGEPOINT_SUSPENDED_EVSE, "\tcharge_point_status is SUSPD EVSE(5)\n"},
        {CHARGEPOINT_UNAVAILABLE, "\tcharge_point_status is UNAVAILABLE(10)\n"},
        {CHARGEPOINT_AVAILABLE, "\tcharge_point_status is AVAILABLE(1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The cases share one service, and each call replaces the status of the one before. Error
        // and fault word stay neutral, so that the status alone varies.
        service->chargepointStatusChanged(c.status, CHARGEPOINT_NO_ERROR, 0);
        EXPECT_EQ(line("\tcharge_point_status is "), c.line);
    }
}

// netwarden's segment belongs to another process: a value outside a table is named
// UNKNOWN with its number, and a field that fills its width is read within it.
TEST_F(ServiceReport, NetworkValuesOutsideTheTablesAreUnknown) {
    // A case sets just the fields it is about. The lambdas capture nothing and so convert to the
    // plain function pointer. The enable byte is no table value: 2 reads as True, not as UNKNOWN.
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int.
    const struct {
        const char* name;
        void (*set)(NetworkLinkData&);
        const char* line;
    } cases[] = {
        {"LTE", [](NetworkLinkData& d) { d.active_device = 3; }, "\tactiveDevice is LTE(3)\n"},
        {"active device 4", [](NetworkLinkData& d) { d.active_device = 4; },
         "\tactiveDevice is UNKNOWN(4)\n"},
        {"active device -1", [](NetworkLinkData& d) { d.active_device = -1; },
         "\tactiveDevice is UNKNOWN(-1)\n"},
        {"client mode", [](NetworkLinkData& d) { d.device_mode = 3; },
         "\tdeviceMode is CLIENT(3)\n"},
        {"device mode 4", [](NetworkLinkData& d) { d.device_mode = 4; },
         "\tdeviceMode is UNKNOWN(4)\n"},
        {"device mode huge", [](NetworkLinkData& d) { d.device_mode = 2147483647; },
         "\tdeviceMode is UNKNOWN(2147483647)\n"},
        {"connectivity wifi", [](NetworkLinkData& d) { d.connectivity = 3; },
         "\tconnectivity is WIFI(3)\n"},
        {"connectivity 4", [](NetworkLinkData& d) { d.connectivity = 4; },
         "\tconnectivity is UNKNOWN(4)\n"},
        {"connectivity lowest", [](NetworkLinkData& d) { d.connectivity = -2147483647 - 1; },
         "\tconnectivity is UNKNOWN(-2147483648)\n"},
        {"link 2", [](NetworkLinkData& d) { d.linkup = 2; }, "\tlinkUp is UNKNOWN(2)\n"},
        {"master -1", [](NetworkLinkData& d) { d.masterup = -1; }, "\tmasterUp is UNKNOWN(-1)\n"},
        {"enable byte 2", [](NetworkLinkData& d) { d.llm_enable = 2; },
         "\tLocalLoadManagerEnable is True\n"},
        {"address fills its field",
         [](NetworkLinkData& d) {
             // Fills the address to its last byte and leaves no terminator, so the reader has to
             // stop at the field's width, sixteen characters.
             std::memset(d.master_wanip, '9', sizeof d.master_wanip);
             // Four bytes of 0x41, the letter A, with no zero among them. A read that ran on from
             // the address into the port would show letters after the nines.
             d.master_wanport = 0x41414141;
         },
         "\tipaddrMasterWanIP is 9999999999999999\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from zero for each case, so that no value of an earlier case is left over.
        NetworkLinkData link{};
        c.set(link);
        setNetworkLinkData(link);
        // The label is taken from the expected line, up to and including " is ": "\tactiveDevice
        // is LTE(3)\n" gives the 17 characters "\tactiveDevice is ". A wrong value is thus still
        // found and shown in the failure.
        const std::string label =
            std::string(c.line).substr(0, std::string(c.line).find(" is ") + 4);
        EXPECT_EQ(line(label), c.line);
    }
}

// The report goes into what is left of the caller's buffer: cut there, terminated, and
// nothing written past the buffer's size.
TEST_F(ServiceReport, ANearlyFullBufferIsCutAndTerminated) {
    // The uncut report serves as the reference; nothing changes the service's state between here
    // and the cases.
    const std::string whole = report();
    // One case expects exactly 100 bytes of the report, which proves a cut only if the report is
    // longer than that.
    ASSERT_GT(whole.size(), 100u);
    constexpr size_t kSize = 2048;
    // Bytes behind the size that is passed to the service. They belong to the vector, so a write
    // past the end is seen as a changed byte instead of damaging other memory.
    constexpr size_t kGuard = 32;
    // The room left is kSize - 1 - callerText, one byte being kept for the terminator: 1947 bytes
    // of caller's text leave 2047 - 1947 = 100. With 2047 bytes the terminator already stands in
    // the last place and nothing can be added.
    const struct {
        const char* name;
        size_t callerText;  // length of the caller's text, 'd' bytes
        bool terminated;    // the caller's text ends within the buffer
        size_t appended;
    } cases[] = {
        {"room for the whole report", 100, true, whole.size()},
        {"room for 100 bytes", kSize - 1 - 100, true, 100},
        {"room for one byte", kSize - 2, true, 1},
        {"no room", kSize - 1, true, 0},
        {"caller's text not terminated", kSize, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with a nonzero byte, so that a terminator found later was really written and is
        // not left from the allocation.
        std::vector<char> memory(kSize + kGuard, '#');
        std::memset(memory.data(), 'd', c.callerText);
        // In the last case the text covers all 2048 bytes and no terminator is placed, so a search
        // for one must end at the buffer's size.
        if (c.terminated)
            memory[c.callerText] = '\0';
        service->ShowServiceState(memory.data(), kSize);
        // strnlen stays within the buffer even if the terminator is missing; the length is then
        // kSize and the next check fails.
        const std::string text(memory.data(), strnlen(memory.data(), kSize));
        ASSERT_LT(text.size(), kSize);  // terminated within the buffer
        // The caller's text survives whole if it was terminated. In the case of 2048 bytes its
        // last one gives way to the terminator, leaving min(2048, 2047) = 2047.
        const size_t kept = std::min(c.callerText, kSize - 1);
        EXPECT_EQ(text.substr(0, kept), std::string(kept, 'd'));
        // The appended part must be the beginning of the full report, cut at the exact byte and
        // not at a line end.
        EXPECT_EQ(text.substr(kept), whole.substr(0, c.appended));
        EXPECT_EQ(std::string(memory.data() + kSize, kGuard), std::string(kGuard, '#'));
    }
    // A buffer of one byte holds the terminator only.
    char one = 'x';
    // The 'x' is caller's text without a terminator inside the size, the smallest form of the last
    // case above.
    service->ShowServiceState(&one, 1);
    EXPECT_EQ(one, '\0');
}

// The device side's report: its own lines, then the service's, cut at 2047 characters.
TEST_F(ServiceReport, TheUnitReportCarriesTheServiceLines) {
    const std::string whole = report();
    const struct {
        const char* name;
        // Length of the device's text with its newline. After 60 characters the service's lines
        // fit whole; after 2000 there is room for 2047 - 2000 = 47 of them.
        size_t deviceText;
    } cases[] = {{"short device text", 60}, {"long device text", 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string device = std::string(c.deviceText - 1, 'd') + "\n";
        // Filled with '#', so that the zero checked in the last byte must come from
        // composeUnitReport.
        std::vector<char> message(UNIT_REPORT_SIZE, '#');
        // The callback gets the place and the size for the service's lines. It has the shape of
        // ShowServiceState, which appends to the text it finds there.
        composeUnitReport(message.data(), device.c_str(), [this](char* text, size_t size) {
            service->ShowServiceState(text, size);
        });
        // The type takes the first byte, so the text begins at offset 1.
        EXPECT_EQ(message[0], UNIT_REPORT_TYPE);
        EXPECT_EQ(message[UNIT_REPORT_SIZE - 1], '\0');
        EXPECT_EQ(std::string(message.data() + 1), (device + whole).substr(0, 2047));
    }
}

// The events in the OCPP log, read from its file; the log's receive side runs on a pool
// worker as in the daemon.
class ServiceEvents : public ServiceFixture {
protected:
    // The order matters: the pool has to exist before the service is made, because the log's
    // receive loop needs a worker to run on. The last call then drops the lines that the start of
    // the service left, so a test sees its own alone.
    void SetUp() override {
        ServiceFixture::SetUp();
        setNetworkLinkData(NetworkLinkData{});
        // The process-wide pool, as the daemon's: the log's receive loop takes a worker.
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);
        makeService(false);
        // Without a receiving log nothing would write the fence, and the call below would wait out
        // the full kWaitMs before failing.
        ASSERT_TRUE(service->ocppLog() && service->ocppLog()->receiving());
        fenced();
    }
    // The base's teardown runs while the workers still exist, since the log's loop runs on one of
    // them; the pool goes afterwards.
    void TearDown() override {
        ServiceFixture::TearDown();
        // TearDown also runs when an assertion in SetUp has failed, so the pool may be null here.
        if (pool)
            threadpool_free(pool, 1);
        // The pointer is process-wide and must not keep pointing to a freed pool for later tests.
        pool = nullptr;
        setNetworkLinkData(NetworkLinkData{});
    }

    // Until the first line is written there may be no file; that reads as an empty log.
    std::string ocppLog() const { return root.exists(kOcppLog) ? root.readFile(kOcppLog) : ""; }
    // The log's lines since the last call, without their time stamps ("[Tag] : <level>
    // text"), once everything posted before has been written; with a tag, only that tag's
    // lines (the service thread may log its own work meanwhile).
    std::vector<std::string> fenced(const std::string& onlyTag = "") {
        // Static, so the number grows across tests as well and a mark is not used twice in the
        // process. An older fence cannot be taken for a newer one: "report fence 1" does not
        // contain "report fence 10".
        static int fence = 0;
        const std::string mark = "report fence " + std::to_string(++fence);
        // The mark goes through the same queue as the lines under test. Once it is in the file,
        // the lines posted before it are there too, so no fixed sleep is needed, even to show that
        // an event wrote nothing.
        EXPECT_EQ(OCPPLogV16::postLog(6, 33, "%s", mark.c_str()), 0);
        EXPECT_TRUE(
            waitUntil([&] { return ocppLog().find(mark) != std::string::npos; }, kWaitMs, 5));
        // Read anew after the wait, so the text surely holds the fence and what came before it.
        const std::string all = ocppLog();
        std::vector<std::string> lines;
        size_t at = seen;
        // Takes complete lines from where the last call stopped, and ends at the fence, which is
        // not part of the result.
        for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string whole = all.substr(at, end - at);
            if (whole.find(mark) != std::string::npos)
                break;
            // The time stamp ends at the first blank followed by a bracket; + 1 skips that blank,
            // so the line begins with "[". A line without such a place is kept whole.
            const size_t tag = whole.find(" [");
            const std::string line = tag == std::string::npos ? whole : whole.substr(tag + 1);
            // rfind at position 0 tests the beginning of the line alone. The closing bracket is
            // part of the test, so a longer tag that begins with the same letters does not match.
            if (onlyTag.empty() || line.rfind("[" + onlyTag + "]", 0) == 0)
                lines.push_back(line);
        }
        // The next call starts behind this snapshot, fence included.
        seen = all.size();
        return lines;
    }

    // Offset in the log file up to which fenced() has read.
    size_t seen = 0;
};

using Lines = std::vector<std::string>;

TEST_F(ServiceEvents, EachEventWritesItsLines) {
    NetworkLinkData link{};
    qv_copy_field(link.wanip, "10.20.30.40");
    setNetworkLinkData(link);
    // Called for its effect, the result is not used: the address must be taken from the link data
    // before the "link up" case expects it in its line.
    service->getIPAddress();
    // The meaning of a, b and c depends on the event. For the card and charging events c is the
    // connector: c = 2 gives "connectorId:2". For the link event a is 1 for up and 0 for down, and
    // for the reader a = 0 means ready. A null idTag and an empty one both appear as "null". Cases
    // without lines are events that leave nothing in the log.
    const struct {
        const char* name;
        int event, a, b, c;
        const char* idTag;
        const char* text;
        Lines lines;
    } cases[] = {
        {"reader ready",
         1,
         0,
         -1,
         -1,
         nullptr,
         nullptr,
         {"[ReaderReady] : <info> Reader is ready"}},
        {"reader not ready",
         1,
         2,
         -1,
         -1,
         nullptr,
         nullptr,
         {"[ReaderReady] : <info> Reader is not ready"}},
        {"card passed",
         2,
         -1,
         -1,
         1,
         "04A1B2C3",
         nullptr,
         {"[ReaderPassid] : <info> connectorId:1,id:04A1B2C3"}},
        {"card without idTag",
         2,
         -1,
         -1,
         1,
         nullptr,
         nullptr,
         {"[ReaderPassid] : <info> connectorId:1,id:null"}},
        {"charging",
         3,
         1,
         0,
         1,
         "CARD-7",
         nullptr,
         {"[Charging] : <info> connectorId:1,id:CARD-7 (idle)"}},
        {"charging, empty idTag",
         3,
         1,
         0,
         1,
         "",
         nullptr,
         {"[Charging] : <info> connectorId:1,id:null (idle)"}},
        {"charging, no idTag",
         3,
         0,
         0,
         2,
         nullptr,
         nullptr,
         {"[Charging] : <info> connectorId:2,id:null (idle)"}},
        {"link up",
         4,
         1,
         0,
         0,
         nullptr,
         nullptr,
         {"[ConnectionStatusNotification] : <info> Link Up, IP Address:10.20.30.40"}},
        {"link down",
         4,
         0,
         0,
         0,
         nullptr,
         nullptr,
         {"[ConnectionStatusNotification] : <info> Link Down"}},
        {"debug text is not a format",
         33,
         0,
         0,
         0,
         nullptr,
         "value %s at 100%d %n",
         {"[Debug] : <debug> value %s at 100%d %n"}},
        {"debug without text", 33, 0, 0, 0, nullptr, nullptr, {"[Debug] : <debug> "}},
        {"authorize", 5, 1, 20, 1, "CARD", "text", {}},
        {"trigger message", 32, 1, 20, 1, "CARD", "text", {}},
        {"unknown event", 34, 1, 20, 1, "CARD", "text", {}},
        {"negative event", -1, 1, 20, 1, "CARD", "text", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The return value tells whether something was logged: 0 with lines, 1 for an event that
        // writes none.
        EXPECT_EQ(service->printLogEvent(c.event, c.a, c.b, c.c, c.idTag, c.text),
                  c.lines.empty() ? 1 : 0);
        // Read without a tag, so an unexpected line of another kind fails the case as well.
        EXPECT_EQ(fenced(), c.lines);
    }
}

// A refusal is a notice with the error and the connector's OCPP status and error code (values
// outside the tables as Unavailable and OtherError), then an info line with the state.
TEST_F(ServiceEvents, ARefusalIsANoticeThenAnInfoLine) {
    // The first case has to stay first: it needs a service that has received no status yet, and
    // the status set by a later case remains. Refusal 45 has no message, so its number stands in
    // the text. A warning is reported with the OCPP status Faulted.
    const struct {
        const char* name;
        bool setStatus;
        ChargePointStatus status;
        ChargePointErrorCode error;
        int refusal;
        const char* idTag;
        const char* notice;
    } cases[] = {
        {"no status yet", false, CHARGEPOINT_INITIALIZING, CHARGEPOINT_NO_ERROR, 20, "",
         "connectorId:1,id:null (error:Command rejected because device was busy.,"
         "status:Unavailable,errorCode:OtherError)"},
        {"available", true, CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 23, "NOBODY",
         "connectorId:1,id:NOBODY (error:No such idtag exists.,status:Available,"
         "errorCode:NoError)"},
        {"warning shows as faulted", true, CHARGEPOINT_WARNING, CHARGEPOINT_MISSING_GROUND_FAULT,
         22, "CARD",
         "connectorId:1,id:CARD (error:Charge point is registration denied.,"
         "status:Faulted,errorCode:GroundFailure)"},
        {"a code without a message", true, CHARGEPOINT_FAULTED, CHARGEPOINT_OVER_VOLTAGE, 45,
         nullptr, "connectorId:1,id:null (error:45,status:Faulted,errorCode:OverVoltage)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setStatus)
            service->chargepointStatusChanged(c.status, c.error, 0x40);
        // Drops what the status change itself may have logged.
        fenced();
        // The refusal goes in as b. The charging cases with b = 0 in the test above give a single
        // info line; here a notice comes before it.
        EXPECT_EQ(service->printLogEvent(3, -1, c.refusal, 1, c.idTag, nullptr), 0);
        // The info line follows the same rule for the card as the notice: null and empty both
        // become "null".
        const std::string id = c.idTag && *c.idTag ? c.idTag : "null";
        EXPECT_EQ(fenced("Charging"),
                  (Lines{std::string("[Charging] : <notice> ") + c.notice,
                         "[Charging] : <info> connectorId:1,id:" + id + " (currentStatus:idle)"}));
    }
}

// The start event lists the settings it starts with and the registration of a.
TEST_F(ServiceEvents, StartEventListsTheSettings) {
    store(kConfigurationTable, "ChargePointId", "CP-REPORT-1");
    store(kConfigurationTable, "HeartBeatInterval", "300");
    store(kConfigurationTable, "MeterValueSampleInterval", "60");
    store(kConfigurationTable, "rfidAvailability", "0");
    store(kParameterTable, "MaxAmperageHWSetting", "32");
    // Read from the store and not set here, so the expected line follows whatever default the
    // configuration has.
    const std::string url = text(kConfigurationTable, "CentralSystemURL");
    // The registration is passed with the event, and its text follows that number. For
    // rfidAvailability just "1" shows as 1; the stored "2" of the last case shows as 0.
    const struct {
        int registration;
        const char* availability;
        const char* rfid;
        const char* text;
    } cases[] = {
        {0, "1", "0", "Accepted"},
        {1, "1", "1", "Pending"},
        {2, "0", "1", "Rejected"},
        {3, "0", "2", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        store(kDynamicTable, "ChargeAvailability", c.availability);
        store(kConfigurationTable, "rfidAvailability", c.rfid);
        // Drops lines logged before the event, so that the Init line read next is the one this
        // case caused.
        fenced();
        EXPECT_EQ(service->printLogEvent(0, c.registration, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(fenced("Init"),
                  Lines{"[Init] : <info> CentralSystemURL:" + url +
                        ",ChargePointId:CP-REPORT-1,ChargeAvailability:" + c.availability +
                        ",rfidAvailability:" + (std::string(c.rfid) == "1" ? "1" : "0") +
                        ",MaxAmperageHWSetting:32,HeartBeatInterval:300,"
                        "MeterValueSampleInterval:60,registration:" +
                        c.text});
    }
}

}  // namespace
