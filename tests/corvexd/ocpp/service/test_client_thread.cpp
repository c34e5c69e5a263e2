// The client thread without a central system: the central-system URL it forms for the
// secure setting, the connection texts it takes from posters and from the service's
// configuration, and the decisions of the lost-connection restart on an injected clock.
#include <atomic>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "client_thread_support.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "service_fixture.h"
#include "wait_until.h"

namespace {

TEST(CentralSystemUrl, FormedFromItsPartsForTheSecureSetting) {
    const struct {
        const char* name;
        bool secure;
        const char* url;
        const char* formed;
    } cases[] = {
        {"PlainKept", false, "ws://cs.example:8080/ocpp", "ws://cs.example:8080/ocpp"},
        {"SecureKept", true, "wss://cs.example/ocpp", "wss://cs.example/ocpp"},
        {"SchemeCaseKept", true, "WSS://cs.example/ocpp", "WSS://cs.example/ocpp"},
        {"PlainBecomesSecure", true, "ws://cs.example:8080/ocpp/", "wss://cs.example:8080/ocpp/"},
        {"SecureKeptWithoutTheSetting", false, "wss://cs.example/ocpp", "wss://cs.example/ocpp"},
        {"HostNamedLikeTheScheme", true, "ws://wss.example/ocpp", "wss://wss.example/ocpp"},
        {"NoSchemeSecure", true, "cs.example/ocpp", "wss://cs.example/ocpp"},
        {"NoSchemePlain", false, "cs.example:80", "ws://cs.example:80"},
        {"OtherScheme", true, "http://cs.example/ocpp", "wss://cs.example/ocpp"},
        {"OtherSchemePlain", false, "https://cs.example/ocpp", "ws://cs.example/ocpp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formCentralSystemUrl_v16(c.secure, c.url), QString(c.formed));
    }
}

// The transport record of a request as the client thread fills it now.
OCPPClientServiceData_v16 requestRecord(OCPPClientThreadV16* thread, ChargePointOperation_v16 op) {
    const std::optional<OCPPClientServiceData_v16> record =
        onClientThread<OCPPClientServiceData_v16>(thread, [thread, op] {
            OCPPClientServiceData_v16 r;
            thread->initializeServiceStructure(op, &r);
            return r;
        });
    return record.value_or(OCPPClientServiceData_v16{});
}

bool urlBecomes(OCPPClientThreadV16* thread, const QString& url) {
    return waitUntil(
        [&] { return requestRecord(thread, ChargePointOperation_Heartbeat).baseUrl == url; }, 10000,
        10);
}

TEST(ClientThreadTexts, PostedTextsReachEveryRequest) {
    PostMessageV16 post;
    OCPPClientThreadV16 thread(PROTOCOL_NONE, 1, nullptr);
    post.postSetHeader(&thread, OCPPClientThreadV16::HEADER_CENTRAL_SYSTEM_URL,
                       "ws://127.0.0.1:9/ocpp");
    post.postSetHeader(&thread, OCPPClientThreadV16::HEADER_SECOND, "ignored");
    post.postSetHeader(&thread, OCPPClientThreadV16::HEADER_IDENTITY, "CP-9");
    post.postSetAuthenticationUserId(&thread, "user-9");
    post.postSetAuthenticationPassword(&thread, "secret-9");
    post.postSetHttpSecure(&thread, true);
    ASSERT_TRUE(urlBecomes(&thread, "wss://127.0.0.1:9/ocpp"));
    OCPPClientServiceData_v16 r = requestRecord(&thread, ChargePointOperation_BootNotification);
    EXPECT_STREQ(r.protocol, "ocpp1.6");
    EXPECT_STREQ(r.action, "BootNotification");
    EXPECT_TRUE(r.secure);
    EXPECT_EQ(r.identity, "CP-9");
    EXPECT_EQ(r.user, "user-9");
    EXPECT_EQ(r.password, "secret-9");
    EXPECT_TRUE(r.secondAddress.isEmpty());
    EXPECT_EQ(r.faultLogPath, "/tmp/ocpp_cp.log");
    EXPECT_EQ(requestRecord(&thread, static_cast<ChargePointOperation_v16>(16)).action, nullptr);

    // An empty URL changes nothing; an empty identity is taken as it is; without the
    // secure setting a "wss" address keeps its scheme.
    post.postSetHeader(&thread, OCPPClientThreadV16::HEADER_CENTRAL_SYSTEM_URL, "");
    post.postSetHeader(&thread, OCPPClientThreadV16::HEADER_IDENTITY, "");
    post.postSetHttpSecure(&thread, false);
    ASSERT_TRUE(waitUntil(
        [&] { return !requestRecord(&thread, ChargePointOperation_Heartbeat).secure; }, 10000));
    r = requestRecord(&thread, ChargePointOperation_Heartbeat);
    EXPECT_EQ(r.baseUrl, "wss://127.0.0.1:9/ocpp");
    EXPECT_TRUE(r.identity.isEmpty());
}

// ---- With the service ----

class ClientThreadService : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        OCPPClientThreadV16::setRebootRequested(false);
        OCPPClockV16::set([this] { return wall.load() * 1000; }, [this] { return mono.load(); });
        // The service's fixed waits are counted and return at once.
        waits = 0;
        OCPPClockV16::setSleeper([this](int64_t) { ++waits; });
        makeService(false);
        thread = service->clientThread();
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        OCPPClockV16::set(nullptr, nullptr);
        OCPPClockV16::setSleeper(nullptr);
        OCPPClientThreadV16::setRebootRequested(false);
    }
    void advance(int seconds) {
        wall += seconds;
        mono += seconds * 1000LL;
    }
    // A check of the lost-connection restart, run on the client thread.
    void check(std::optional<int64_t> rebootSettingTime = std::nullopt) {
        ASSERT_TRUE(onClientThread<bool>(thread, [&] {
            if (rebootSettingTime)
                thread->checkNetworkState(*rebootSettingTime);
            else
                thread->NetworkState();
            return true;
        }));
    }

    std::atomic<int64_t> wall{1700000000};  // seconds
    std::atomic<int64_t> mono{5000000};
    std::atomic<int> waits{0};
    OCPPClientThreadV16* thread = nullptr;
};

TEST_F(ClientThreadService, ConfigurationHandsTheConnectionTextsOver) {
    store(kConfigurationTable, "BasicAuthId", "user-7");
    store(kConfigurationTable, "BasicAuthPwd", "secret-7");
    // The URL's scheme is stored as the transport layer by a service-thread command.
    store(kConfigurationTable, "CentralSystemURL", "wss://127.0.0.1:9/ocpp");
    ASSERT_TRUE(waitForText(kConfigurationTable, "MessageTransportLayer", "2"));
    ASSERT_TRUE(urlBecomes(thread, "wss://127.0.0.1:9/ocpp"));
    // The stored layer is handed to the client thread after it is visible here.
    ASSERT_TRUE(waitUntil(
        [&] { return requestRecord(thread, ChargePointOperation_Authorize).secure; }, 10000));
    store(kConfigurationTable, "MessageTransportLayer", "1");
    ASSERT_TRUE(waitUntil(
        [&] { return !requestRecord(thread, ChargePointOperation_Authorize).secure; }, 10000));
    const OCPPClientServiceData_v16 r = requestRecord(thread, ChargePointOperation_Authorize);
    EXPECT_EQ(r.baseUrl, "wss://127.0.0.1:9/ocpp");  // the operator's TLS address stays
    // A plain address takes the setting as it is.
    store(kConfigurationTable, "CentralSystemURL", "ws://127.0.0.1:9/ocpp");
    ASSERT_TRUE(urlBecomes(thread, "ws://127.0.0.1:9/ocpp"));
    EXPECT_EQ(r.user, "user-7");
    EXPECT_EQ(r.password, "secret-7");
}

TEST_F(ClientThreadService, RestartDecisions) {
    const struct {
        const char* name;
        const char* restartTime;
        int restartCount;
        bool resetPending;
        int lostSeconds;
        bool restarts;
    } cases[] = {
        {"Off", "0", 0, false, 100000, false},
        {"NotLongEnough", "60", 0, false, 59, false},
        {"LongEnough", "60", 0, false, 60, true},
        {"CounterUsedUp", "60", 3, false, 600, false},
        {"HardResetPending", "60", 0, true, 600, false},
    };
    store(kConfigurationTable, "RestartCounter", "3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        store(kConfigurationTable, "RestartTime", c.restartTime);
        service->setRestartCount(c.restartCount);
        OCPPServiceStatus_v16 stateBefore = IDLE_v16;
        if (c.resetPending) {
            // A Reset asked while a card start waits for the board: the start is cancelled
            // and the reset waits for the cancel's answer.
            store(kConfigurationTable, "RemoteControlType", "0");
            service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
            ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
            ASSERT_EQ(service->setReset(true, false), OCPP_ERROR_v16::NONE);
            stateBefore = WAIT_CANCEL_CHARGE_v16;
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    return service->isHardResetPending() &&
                           service->getCurrentStatus() == stateBefore;
                },
                10000));
        }
        check();  // the link is down from the start: the loss begins here
        advance(c.lostSeconds);
        check();
        EXPECT_EQ(OCPPClientThreadV16::rebootRequested(), c.restarts);
        EXPECT_EQ(service->getRestartCount(), c.restartCount + (c.restarts ? 1 : 0));
        // A restart is a hard reset that needs a reboot, run at once (the device side
        // cannot be asked here, so the reset stays in progress); otherwise nothing changed.
        EXPECT_EQ(service->isNeedReboot(), c.restarts);
        EXPECT_EQ(service->getCurrentStatus(), c.restarts ? RESET_v16 : stateBefore);
        EXPECT_EQ(waits.load(), c.restarts ? 1 : 0);
        EXPECT_EQ(service->isHardResetPending(), c.resetPending);
        if (c.restarts) {
            // Asked once per process.
            advance(600);
            check();
            EXPECT_EQ(service->getRestartCount(), c.restartCount + 1);
            EXPECT_EQ(waits.load(), 1);
        }
    }
}

// A later reboot-setting time starts the count afresh and the loss from that time; an
// earlier one changes nothing.
TEST_F(ClientThreadService, RebootSettingTimeStartsAfresh) {
    store(kConfigurationTable, "RestartTime", "60");
    store(kConfigurationTable, "RestartCounter", "3");
    service->setRestartCount(3);
    check();
    advance(600);
    check(wall - 1000);
    EXPECT_EQ(service->getRestartCount(), 3);
    EXPECT_FALSE(OCPPClientThreadV16::rebootRequested());
    check(wall - 30);
    EXPECT_EQ(service->getRestartCount(), 0);
    EXPECT_FALSE(OCPPClientThreadV16::rebootRequested());
    advance(30);
    check();
    EXPECT_TRUE(OCPPClientThreadV16::rebootRequested());
    EXPECT_EQ(service->getRestartCount(), 1);
}

}  // namespace
