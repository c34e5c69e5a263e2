// ChangeAvailability and TriggerMessage on a service with a device double: what is answered,
// stored and told to the device side by operation state and connector, a change to
// Inoperative scheduled during a session, cards while inoperative, and what a trigger posts
// to the client thread (held, so that its queue can be read) or books in the transaction
// queue.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_thread_support.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "session_fixture.h"
#include "websocketconnected.h"

namespace {

using session_test::kTransactionFile;
using session_test::kWaitMs;

constexpr const char* kOcppLog = "/mnt/config/ocpp/log/ocppd.log";

class AvailabilityTrigger : public SessionFixture {
protected:
    void SetUp() override {
        // The fixed waits of a reset return at once.
        OCPPClockV16::setSleeper([](int64_t) {});
        SessionFixture::SetUp();
        if (!HasFatalFailure())
            ready();
    }
    void TearDown() override {
        // Closed first, so that the released client thread does not try to send.
        g_websocketConnected = false;
        hold.reset();
        SessionFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }

    // As the daemon once started: the service and the outlet are ready, the central system
    // has accepted the station, and the client thread holds what is posted to it.
    void ready() {
        service->serviceReady();
        service->chargingReady();
        hold = std::make_unique<ClientThreadHold>(service->clientThread());
        ASSERT_TRUE(hold->held());
        service->updateNetworkConnectStatus(NETWORK_UP);
        service->setRegistrationStatus(0);
        g_websocketConnected = true;
        seenPosts = service->clientThread()->pending().size();
        seenAvailability = device ? device->calls().size() : 0;
    }
    // A new service; without a device side when withDevice is false.
    void restart(bool withDevice = true) {
        g_websocketConnected = false;
        hold.reset();
        startService();
        if (!withDevice) {
            service.reset();
            delete facade;
            facade = nullptr;
            device = nullptr;
            makeService(false);
            set(kConfigurationTable, "RemoteControlType", "0");
            connector(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR);
        }
        ready();
    }

    // What was posted to the client thread since the last call.
    std::vector<ClientThreadData_v16> posted() {
        const std::vector<ClientThreadData_v16> all = service->clientThread()->pending();
        std::vector<ClientThreadData_v16> out(all.begin() + std::min(seenPosts, all.size()),
                                              all.end());
        seenPosts = all.size();
        return out;
    }
    static std::vector<int> commands(const std::vector<ClientThreadData_v16>& records) {
        std::vector<int> out;
        for (const ClientThreadData_v16& r : records)
            out.push_back(r.command);
        return out;
    }
    // The device side's availability calls since the last call, once the service thread
    // and the device have run what was asked before; sorted (two threads ask).
    std::vector<std::string> availabilityCalls() {
        fenceServiceThread();
        std::vector<std::string> out = deviceCalls(
            seenAvailability, {"setChargeAvailability", "setChargerReady", "setChargeReserved"});
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string availability() { return stored(kDynamicTable, "ChargeAvailability"); }
    std::string scheduled() { return stored(kDynamicTable, "ScheduleChangeAvailability"); }
    // The card's session is stopped by the card and the board confirms the stop.
    void stopByCard() {
        ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
        boardStopped();
    }
    bool logged(const std::string& text) {
        return waitUntil(
            [&] {
                return exists(kOcppLog) && file(kOcppLog).find(text) != std::string::npos;
            },
            kWaitMs, 10);
    }

    std::unique_ptr<ClientThreadHold> hold;
    size_t seenPosts = 0;
    size_t seenAvailability = 0;
};

// Idle: each request answers at once; connector 0 stands for the outlet like 1, any other
// is refused and changes nothing; a change is stored and told to the device side, asking
// for the availability in force changes nothing.
TEST_F(AvailabilityTrigger, ChangeAvailabilityWhileIdle) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        int connector;
        bool operative;
        OCPP_ERROR_v16 result;
        const char* stored;
        V calls;
    } steps[] = {
        {"connector 2", 2, false, OCPP_ERROR_v16::INVALIDCONNECTORID, "1", {}},
        {"Inoperative", 1, false, OCPP_ERROR_v16::NONE, "0",
         {"setChargeAvailability(0)", "setChargeReserved(0)", "setChargerReady(0)",
          "setChargerReady(0)"}},
        {"Inoperative again", 0, false, OCPP_ERROR_v16::NONE, "0", {}},
        {"connector 2 Operative", 2, true, OCPP_ERROR_v16::INVALIDCONNECTORID, "0", {}},
        {"Operative", 0, true, OCPP_ERROR_v16::NONE, "1",
         {"setChargeAvailability(1)", "setChargerReady(1)"}},
        {"Operative again", 1, true, OCPP_ERROR_v16::NONE, "1", {}},
        {"Inoperative on connector 0", 0, false, OCPP_ERROR_v16::NONE, "0",
         {"setChargeAvailability(0)", "setChargeReserved(0)", "setChargerReady(0)",
          "setChargerReady(0)"}},
    };
    ASSERT_EQ(availability(), "1");
    availabilityCalls();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const std::string scheduleBefore = scheduled();
        EXPECT_EQ(service->setChargeAvailable(s.connector, s.operative), s.result);
        EXPECT_EQ(availabilityCalls(), s.calls);
        EXPECT_EQ(availability(), s.stored);
        EXPECT_EQ(text(kDynamicTable, "ChargeAvailability"), s.stored);
        // Refused: not even the schedule is written.
        EXPECT_EQ(scheduled(),
                  s.result == OCPP_ERROR_v16::INVALIDCONNECTORID ? scheduleBefore : "0");
        EXPECT_EQ(state(), IDLE_v16);
    }
}

// Becoming inoperative ends a held reservation without a report: the connector is then
// Unavailable, not Available.
TEST_F(AvailabilityTrigger, InoperativeEndsTheReservation) {
    set(kConfigurationTable, "ReservationSupported", "1");
    timeval expiry{static_cast<time_t>(session_test::kWallMs / 1000 + 3600), 0};
    char idTag[] = "CARD-9";
    char parent[] = "";
    ASSERT_EQ(service->setReserveNow(1, expiry, idTag, parent, 5), OCPP_ERROR_v16::NONE);
    fenceServiceThread();
    ASSERT_EQ(text(kDynamicTable, "ReservationId"), "5");
    ASSERT_EQ(service->getConnectorStatus(), CHARGEPOINT_RESERVED);
    availabilityCalls();
    posted();

    ASSERT_EQ(service->setChargeAvailable(1, false), OCPP_ERROR_v16::NONE);
    const std::vector<std::string> calls = availabilityCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setChargeReserved(0)"), calls.end());
    for (const char* value : {"ReservationId", "ReservationConnectorId", "ReservationExpiryDate",
                              "ReservationIdTag"}) {
        EXPECT_EQ(stored(kDynamicTable, value), "") << value;
    }
    for (const ClientThreadData_v16& r : posted()) {
        if (r.command == CLIENT_THREAD_STATUS_NOTIFICATION) {
            EXPECT_NE(r.statusRequest.status, ChargePointStatus_Available);
        }
    }
    // The device side's next report shows the outlet out of service.
    connector(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR);
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_UNAVAILABLE);
}

// During a session Inoperative is scheduled (answered BUSY, the request handler's
// Scheduled) and the session goes on; Operative cancels the schedule. After the stop,
// while the vehicle is still plugged in (the double's pilot is never 1), nothing is
// applied.
TEST_F(AvailabilityTrigger, ChangeAvailabilityDuringASession) {
    struct Request {
        bool operative;
        OCPP_ERROR_v16 result;
        const char* scheduled;
    };
    const Request inoperative{false, OCPP_ERROR_v16::BUSY, "1"};
    const Request operative{true, OCPP_ERROR_v16::NONE, "0"};
    const struct {
        const char* name;
        std::vector<Request> requests;
        const char* scheduledAfterStop;
    } cases[] = {
        {"Inoperative", {inoperative}, "1"},
        {"Inoperative twice", {inoperative, inoperative}, "1"},
        {"Inoperative then Operative", {inoperative, operative}, "0"},
        {"Operative", {operative}, "0"},
        {"Operative then Inoperative", {operative, inoperative}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        charging();
        ASSERT_FALSE(HasFatalFailure());
        availabilityCalls();
        forgetSessionCalls();
        for (const Request& r : c.requests) {
            EXPECT_EQ(service->setChargeAvailable(1, r.operative), r.result);
            EXPECT_EQ(availabilityCalls(), std::vector<std::string>{});
            EXPECT_EQ(scheduled(), r.scheduled);
            EXPECT_EQ(availability(), "1");
            EXPECT_EQ(state(), CHARGING_v16);
        }
        // The session was not touched.
        EXPECT_EQ(sessionCalls(), std::vector<std::string>{});

        stopByCard();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(availabilityCalls(), std::vector<std::string>{});
        EXPECT_EQ(availability(), "1");
        EXPECT_EQ(scheduled(), c.scheduledAfterStop);
        EXPECT_EQ(state(), IDLE_v16);

        // While the change waits, the outlet is announced as Unavailable.
        posted();
        connector(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR);
        std::vector<int> notified;
        for (const ClientThreadData_v16& r : posted()) {
            if (r.command == CLIENT_THREAD_STATUS_NOTIFICATION)
                notified.push_back(r.statusRequest.status);
        }
        EXPECT_EQ(notified, std::vector<int>{std::string(c.scheduledAfterStop) == "1"
                                                 ? ChargePointStatus_Unavailable
                                                 : ChargePointStatus_Available});
    }
}

// With no device side there is no vehicle to wait for: a scheduled Inoperative is applied
// as soon as the stop is confirmed, and only then.
TEST_F(AvailabilityTrigger, ScheduledInoperativeIsAppliedAfterTheSession) {
    restart(false);
    charging();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(service->setChargeAvailable(0, false), OCPP_ERROR_v16::BUSY);
    fenceServiceThread();
    ASSERT_EQ(scheduled(), "1");
    ASSERT_EQ(availability(), "1");

    stopByCard();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(availability(), "0");
    EXPECT_EQ(scheduled(), "0");
    EXPECT_EQ(text(kDynamicTable, "ChargeAvailability"), "0");
    // Now idle and inoperative: a start is refused.
    EXPECT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3),
              OCPP_ERROR_v16::CHARGING_UNAVAILABLE);
    EXPECT_EQ(state(), IDLE_v16);
}

// A card while the outlet is out of service, or an Inoperative change waits for the
// vehicle to leave, starts nothing and asks the central system nothing; an operative
// outlet asks (the contrast that shows the Authorize would be seen).
TEST_F(AvailabilityTrigger, CardsWhileInoperativeAreRefusedWithoutAuthorize) {
    enum Setup { kOperative, kInoperative, kScheduled };
    const struct {
        const char* name;
        Setup setup;
        const char* logged;  // null: the Authorize is asked
    } cases[] = {
        {"inoperative", kInoperative, "Charger in Inoperative state"},
        {"Inoperative scheduled, vehicle still plugged in", kScheduled,
         "Try to start a new charging session but a scheduled Inoperative is set"},
        {"operative", kOperative, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        if (c.setup == kInoperative) {
            ASSERT_EQ(service->setChargeAvailable(1, false), OCPP_ERROR_v16::NONE);
            fenceServiceThread();
        } else if (c.setup == kScheduled) {
            charging();
            ASSERT_EQ(service->setChargeAvailable(1, false), OCPP_ERROR_v16::BUSY);
            stopByCard();
            ASSERT_FALSE(HasFatalFailure());
        }
        // Every card needs the central system's word.
        set(kConfigurationTable, "RemoteControlType", "1");
        set(kConfigurationTable, "rfidAvailability", "1");
        set(kConfigurationTable, "PDUTimeout", "60");
        set(kConfigurationTable, "LocalPreAuthorize", "0");
        forgetSessionCalls();
        posted();

        std::thread card([&] { service->cardreaderIdtagChanged("CARD-2"); });
        quint32 sequence = 0;
        const auto authorizePosted = [&] {
            for (const ClientThreadData_v16& r : service->clientThread()->pending()) {
                if (r.command == CLIENT_THREAD_AUTHORIZE)
                    sequence = r.authorizeSequence;
            }
            return sequence != 0;
        };
        if (c.logged) {
            card.join();
            EXPECT_TRUE(logged(c.logged)) << c.logged;
            EXPECT_FALSE(authorizePosted());
        } else {
            EXPECT_TRUE(waitUntil(authorizePosted, kWaitMs, 5));
            EXPECT_EQ(state(), WAIT_AUTHORIZATION_v16);
            service->authorizationStateChanged(AUTHORIZATION_NOT_ACCEPTED_v16, sequence);
            card.join();
        }
        EXPECT_EQ(state(), IDLE_v16);
        for (const std::string& call : sessionCalls())
            EXPECT_EQ(call.rfind("setChargingMode", 0), std::string::npos) << call;

        // A start asked directly, without authorization, is refused when inoperative; the
        // scheduled change does not make the outlet unavailable until it is applied.
        set(kConfigurationTable, "RemoteControlType", "0");
        EXPECT_EQ(service->startChargingProcess(false, 1, "CARD-2", 3),
                  c.setup == kInoperative ? OCPP_ERROR_v16::CHARGING_UNAVAILABLE
                                          : OCPP_ERROR_v16::NONE);
    }
}

// TriggerMessage by trigger, connector and operation state: what is answered and what is
// posted to the client thread.
TEST_F(AvailabilityTrigger, TriggerMessage) {
    enum Reach { kIdle, kCharging, kReset };
    const int none = -1;
    const struct {
        cp__MessageTrigger trigger;
        int connector;  // none: not given
        int command;    // posted, none for nothing
    } triggers[] = {
        {MessageTrigger_BootNotification, 1, CLIENT_THREAD_BOOT_NOTIFICATION},
        {MessageTrigger_BootNotification, none, CLIENT_THREAD_BOOT_NOTIFICATION},
        {MessageTrigger_DiagnosticsStatusNotification, none,
         CLIENT_THREAD_DIAGNOSTICS_STATUS_NOTIFICATION},
        {MessageTrigger_FirmwareStatusNotification, 1, CLIENT_THREAD_FIRMWARE_STATUS_NOTIFICATION},
        {MessageTrigger_Heartbeat, none, CLIENT_THREAD_HEARTBEAT},
        {MessageTrigger_MeterValues, 1, CLIENT_THREAD_START_TRANSACTION},
        {MessageTrigger_StatusNotification, 1, CLIENT_THREAD_STATUS_NOTIFICATION},
        {MessageTrigger_StatusNotification, none, CLIENT_THREAD_STATUS_NOTIFICATION},
        {static_cast<cp__MessageTrigger>(6), 1, none},
        {MessageTrigger_StatusNotification, 2, none},
        {MessageTrigger_Heartbeat, 0, none},
    };
    const struct {
        const char* name;
        Reach reach;
        int status;     // the remembered status, as notified
        int errorCode;  // the remembered error code, as notified
        const char* vendorErrorCode;
        const char* idTag;  // of the booked MeterValues
    } states[] = {
        {"idle", kIdle, ChargePointStatus_Available, ChargePointErrorCode_WeakSignal,
         "0x000000001234", ""},
        {"charging", kCharging, ChargePointStatus_Charging, ChargePointErrorCode_NoError, "",
         "CARD-1"},
        {"hard reset running", kReset, 0, 0, "", ""},
    };
    const auto meterValues = [] {
        return query(kTransactionFile,
                     "SELECT operation, idTag, (SELECT group_concat(DISTINCT context) FROM "
                     "sampledvalue_list WHERE referenceID = seqNo) FROM transaction_list "
                     "WHERE operation = 2 ORDER BY seqNo");
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.name);
        restart();
        service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_WEAK_SIGNAL, 0x1234);
        if (s.reach == kCharging) {
            connector(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR);
            charging();
            connector(CHARGEPOINT_CHARGING, CHARGEPOINT_NO_ERROR);
            ASSERT_EQ(service->getConnectorStatus(), CHARGEPOINT_CHARGING);
            // Held back during the session; out with the next wake of the queue.
            service->postSendTransactionRelatedMessage();
        } else if (s.reach == kReset) {
            // The central system's hard reset, run on the service thread.
            ASSERT_EQ(service->setReset(true, false), OCPP_ERROR_v16::NONE);
            ASSERT_TRUE(waitForState(RESET_v16));
            fenceServiceThread();
        }
        ASSERT_FALSE(HasFatalFailure());
        for (const auto& t : triggers) {
            SCOPED_TRACE(std::to_string(t.trigger) + " on connector " + std::to_string(t.connector));
            posted();
            const size_t bookedBefore = meterValues().size();
            int connectorId = t.connector;
            const OCPP_ERROR_v16 expected =
                t.connector != none && t.connector != 1 ? OCPP_ERROR_v16::INVALIDCONNECTORID
                : s.reach == kReset                     ? OCPP_ERROR_v16::REBOOTREQUIRED
                                                        : OCPP_ERROR_v16::NONE;
            EXPECT_EQ(service->setTriggerMessage(t.connector == none ? nullptr : &connectorId,
                                                 t.trigger),
                      expected);
            const bool sent = expected == OCPP_ERROR_v16::NONE && t.command != none;
            const std::vector<ClientThreadData_v16> records = posted();
            EXPECT_EQ(commands(records), sent ? std::vector<int>{t.command} : std::vector<int>{});
            const std::vector<std::string> booked = meterValues();
            const bool meter = sent && t.trigger == MessageTrigger_MeterValues;
            ASSERT_EQ(booked.size(), bookedBefore + (meter ? 1 : 0));
            if (meter) {
                EXPECT_EQ(booked.back(), std::string("2|") + s.idTag + "|4");
            }
            if (!sent || records.size() != 1)
                continue;
            const ClientThreadData_v16& r = records[0];
            switch (t.trigger) {
                case MessageTrigger_BootNotification:
                    EXPECT_TRUE(r.force);
                    break;
                case MessageTrigger_DiagnosticsStatusNotification:
                    EXPECT_EQ(r.diagnosticsStatus, DiagnosticsStatus_Idle);
                    break;
                case MessageTrigger_FirmwareStatusNotification:
                    EXPECT_EQ(r.firmwareStatus, FirmwareStatus_Idle);
                    break;
                case MessageTrigger_StatusNotification: {
                    const StatusNotificationReqStruct_v16& n = r.statusRequest;
                    EXPECT_EQ(n.connectorId, 1);
                    EXPECT_EQ(n.status, s.status);
                    EXPECT_EQ(n.errorCode, s.errorCode);
                    EXPECT_STREQ(n.info, "Message Trigger");
                    EXPECT_STREQ(n.vendorErrorCode, s.vendorErrorCode);
                    EXPECT_STREQ(n.vendorId, "");
                    EXPECT_EQ(n.timestamp.tv_sec, session_test::kWallMs / 1000);
                    break;
                }
                default:
                    break;
            }
        }
        EXPECT_EQ(state(), s.reach == kIdle       ? IDLE_v16
                           : s.reach == kCharging ? CHARGING_v16
                                                  : RESET_v16);
    }
}

}  // namespace
