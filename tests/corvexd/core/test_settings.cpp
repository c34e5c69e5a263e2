// "/bos-msq" end to end: another process sends requests; a whole manager receives them.
#include <mqueue.h>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "bos_request.h"
#include "chargepointcontrol.h"
#include "chargepointloadmanager.h"
#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "device_double.h"
#include "llm_records.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "qv_process.h"
#include "recording_protocol.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

// Runs a real manager with both outer ends replaced: a recording protocol as the service
// implementation and a device double for the device. A test sends a request from another process,
// then reads its effect with nextCall, which steps through the recorded calls one at a time by
// means of seenCalls.
class SettingsQueueTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
        // The factory and the start delay are static settings and come before the manager is
        // built, because RecordingProtocol::last is read straight after the constructor.
        ProtocolService::setImplementationFactory(RecordingProtocol::factory);
        ChargePointControl::setStartDelayMs(0);
        manager = new ChargePointManager;
        protocol = RecordingProtocol::last;
        device = new DeviceDouble;
        manager->service()->replaceDeviceService(device);
        // The load manager asks for the service once and takes no role (mirror zero).
        ASSERT_TRUE(waitUntil(
            [&] {
                return manager->loadManager()->role() != ChargePointLoadManager::ROLE_UNDECIDED;
            },
            5000));
        // Calls made during start-up count as seen, so the first nextCall of a test waits for the
        // effect of its first request.
        seenCalls = protocol->calls().size();
    }
    void TearDown() override {
        // The manager goes first, while its factory is still set. The static settings are then put
        // back so they don't carry over into later tests in the same process.
        delete manager;
        ProtocolService::setImplementationFactory(nullptr);
        ChargePointControl::setStartDelayMs(1000);
    }

    // Sends the first length bytes of request from another process.
    void send(const BosRequest& request, size_t length = sizeof(BosRequest)) {
        // The counter gives each request its own file. The ASSERT below ends only this helper, not
        // the calling test.
        const std::string file = "/tmp/request-" + std::to_string(sent++);
        root.writeFile(file, std::string(reinterpret_cast<const char*>(&request), length));
        RunOptions options;
        options.timeout_ms = 10000;
        ASSERT_TRUE(
            qv_run({"/usr/bin/ipc_peer", "mq-send-file", BOS_MSQ_NAME, root.real(file)}, options)
                .ok());
    }

    static BosRequest request(uint8_t type) {
        BosRequest r;
        // setEntry relies on these zeros to end its strings, and entries left unset keep an empty
        // key.
        std::memset(&r, 0, sizeof r);
        r.type = type;
        return r;
    }

    // Waits for the next call recorded after the calls seen so far.
    std::string nextCall() {
        // With four calls seen, this waits for a fifth and returns index 4. On a timeout seenCalls
        // stays put, so a late call would be returned by the next nextCall.
        const size_t seen = seenCalls;
        if (!protocol->waitForCalls(seen + 1, 5000))
            return "(nothing)";
        seenCalls = seen + 1;
        return protocol->calls()[seen];
    }

    ChargePointManager* manager = nullptr;
    RecordingProtocol* protocol = nullptr;
    DeviceDouble* device = nullptr;
    size_t seenCalls = 0;
    int sent = 0;
};

TEST_F(SettingsQueueTest, EachRequestTypeReachesItsReceiver) {
    struct Case {
        uint8_t type;
        std::function<void(BosRequest&)> fill;
        const char* call;
    } cases[] = {
        {BOS_GET_CONFIGURATION, nullptr, "recvGetConfiguration"},
        {BOS_SET_BURN_IN_MODE, [](BosRequest& r) { r.payload[0] = 5; }, "recvSetBurnInMode(5)"},
        {BOS_RESET_MFG_DEFAULT, nullptr, "recvResetMFGDefault"},
        {BOS_SET_OQC_CONFIG, nullptr, "recvSetOQCConfig"},
        {BOS_ENGINEERING_COMMAND, [](BosRequest& r) { r.payload[0] = 1; },
         "recvEngineeringCommand(1)"},
        {BOS_APP_SERVER_MESSAGE, [](BosRequest& r) { r.payload[0] = 6; },
         "processAppServerMessage(6)"},
        {BOS_CLEAR_CHARGING_PROFILE, nullptr, "recvCGIClearChargingProfile"},
        {200, nullptr, nullptr},  // ignored: the next request is handled as usual
        {10, nullptr, nullptr},
        {BOS_GET_CONFIGURATION, nullptr, "recvGetConfiguration"},
    };
    // A null call marks a type that must leave no trace. Nothing is awaited for it: had 200 or 10
    // got through, its call would turn up in place of the last recvGetConfiguration.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        BosRequest r = request(c.type);
        if (c.fill)
            c.fill(r);
        send(r);
        if (c.call) {
            EXPECT_EQ(nextCall(), c.call);
        }
    }
    EXPECT_EQ(protocol->calls().size(), seenCalls) << "an ignored type reached the service";

    // This request ends at the device double, so it is awaited there and not through nextCall.
    send(request(BOS_UNIT_REPORT));
    EXPECT_TRUE(device->waitForCalls(1, 5000));
    EXPECT_EQ(device->calls().front(), "UnitReport@device");
    // The load-management report reaches "/cgi-llm-msq": this station has no role.
    mq_attr attr{};
    attr.mq_maxmsg = 2;
    // mq_timedreceive fails if its buffer is smaller than mq_msgsize, so both use the size of one
    // report.
    attr.mq_msgsize = sizeof(LLMStatusReport);
    const mqd_t cgi = mq_open(IPC_CGI_LLM_MSQ, O_CREAT | O_RDONLY, 0600, &attr);
    ASSERT_NE(cgi, static_cast<mqd_t>(-1));
    send(request(BOS_REPORT_LLM_STATUS));
    LLMStatusReport report;
    timespec deadline{};
    // The timeout is an absolute CLOCK_REALTIME time, hence now plus five seconds.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    const ssize_t n =
        mq_timedreceive(cgi, reinterpret_cast<char*>(&report), sizeof report, nullptr, &deadline);
    // The queue is removed before the assertions, since a failed ASSERT returns at once and would
    // leave it behind.
    mq_close(cgi);
    mq_unlink(IPC_CGI_LLM_MSQ);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(report.type, LLM_REPORT_TYPE);
    EXPECT_EQ(report.count, 0);
    EXPECT_STREQ(report.logicalid, "CP-1");
}

// Copies without a terminator and cuts at the field size. A shorter text ends at the zeros already
// in the request, while one of exactly the field size has no end mark at all.
void setEntry(BosRequest& r, int index, const std::string& key, const std::string& value) {
    auto* entries = reinterpret_cast<BosConfigEntry*>(r.payload);
    std::memcpy(entries[index].key, key.data(), std::min(key.size(), sizeof entries[index].key));
    std::memcpy(entries[index].value, value.data(),
                std::min(value.size(), sizeof entries[index].value));
}

TEST_F(SettingsQueueTest, SetConfigurationUnpacksEntriesInOrder) {
    BosRequest r = request(BOS_SET_CONFIGURATION);
    setEntry(r, 0, "HeartbeatInterval", "300");
    // Index 1 stays empty on purpose: unpacking has to skip gaps, not stop at the first one, so
    // entries 0, 2 and 49 arrive as 0, 1 and 2.
    setEntry(r, 2, "MeterValueSampleInterval", "60");
    const std::string key32(32, 'K');  // fills its field: no terminator before the value
    const std::string value256(256, 'v');
    setEntry(r, 49, key32, value256);
    send(r);
    EXPECT_EQ(nextCall(), "recvSetConfiguration(3)");
    const auto config = protocol->configuration();
    ASSERT_EQ(config.size(), 3u);
    EXPECT_EQ(config[0], std::make_pair(std::string("HeartbeatInterval"), std::string("300")));
    EXPECT_EQ(config[1],
              std::make_pair(std::string("MeterValueSampleInterval"), std::string("60")));
    EXPECT_EQ(config[2], std::make_pair(key32, value256));

    // A shorter request after it carries none of its bytes: no entries at all.
    BosRequest empty = request(BOS_SET_CONFIGURATION);
    // One byte carries the type and no payload.
    send(empty, 1);
    EXPECT_EQ(nextCall(), "recvSetConfiguration(0)");
    EXPECT_EQ(protocol->configuration().size(), 3u);
}

}  // namespace
