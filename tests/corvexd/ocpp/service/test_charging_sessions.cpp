// Charging sessions in process: each operation state reached for real (connector status
// from the device side, a request, the board's answer), then one request and one answer of
// the device side, and what follows: the request's result, the operation state, the
// StartTransaction and StopTransaction booked, the lifetime value files, the device calls
// and the connector status.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.h"

using namespace session_test;

namespace {

enum class From {
    Idle,
    Faulted,
    ErrorFreeSuspended,
    Unavailable,
    WaitingForBoard,
    Charging,
    WaitingForStop
};
enum class Ask { Card, RemoteStart, RemoteStop, InvalidIdStop, Terminate };
enum class Answer { None, Started, Stopped, Cancelled, CancelledAfterBegun };

constexpr int kAnyConnector = -2;
const char* const kNoFile = "-";
const char* const kStarted = "1|CARD-1|1234.5|0|3";

struct SessionCase {
    const char* name;
    From from;
    Ask ask;
    const char* idTag;  // of the card or the remote request
    int reason;         // of Terminate
    bool authorize;     // requests need authorization (offline here) from the request on
    OCPP_ERROR_v16 result;
    OCPPServiceStatus_v16 afterRequest;
    int connector;  // the remembered connector status after the request, or kAnyConnector
    Answer answer;
    OCPPServiceStatus_v16 afterAnswer;
    std::vector<std::string> calls;     // session calls to the device side, request and answer
    std::vector<std::string> bookings;  // everything queued, the state's own bookings included
    const char* totalCharging;
    const char* totalMeter;
};

class ChargingSessions : public SessionFixture {
protected:
    void reach(From from) {
        switch (from) {
            case From::Idle:
                break;
            case From::Faulted:
                connector(CHARGEPOINT_FAULTED, CHARGEPOINT_GROUND_FAILURE);
                break;
            case From::ErrorFreeSuspended:
                connector(CHARGEPOINT_SUSPENDED_EVSE, CHARGEPOINT_NO_ERROR);
                break;
            case From::Unavailable:
                set(kDynamicTable, "ChargeAvailability", "0");
                break;
            case From::WaitingForBoard:
                cardStart();
                break;
            case From::Charging:
            case From::WaitingForStop:
                charging();
                if (HasFatalFailure())
                    return;
                // The central system's number, 125 s and 66.2 Wh later.
                set(kDynamicTable, "TransactionId", "42");
                device->setMeterText("1300.7");
                monotonicMs_ += 125000;
                if (from == From::WaitingForStop) {
                    ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3),
                              OCPP_ERROR_v16::NONE);
                    ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
                }
                break;
        }
    }
    OCPP_ERROR_v16 request(const SessionCase& c) {
        switch (c.ask) {
            case Ask::Card:
                return service->startChargingProcess(false, 1, c.idTag, 3);
            case Ask::RemoteStart:
                return service->startRemoteCharging(CHARGING_MODE_START, 1, c.idTag, 7);
            case Ask::RemoteStop:
                return service->startRemoteCharging(CHARGING_MODE_STOP, 1, c.idTag, 7);
            case Ask::InvalidIdStop:
                service->autoTerminateTransaction(1, 10);
                return OCPP_ERROR_v16::NONE;
            case Ask::Terminate:
                service->terminateChargingSession(c.reason);
                return OCPP_ERROR_v16::NONE;
        }
        return OCPP_ERROR_v16::NONE;
    }
    void answer(Answer a) {
        switch (a) {
            case Answer::None:
                break;
            case Answer::Started:
                service->chargingStarted();
                break;
            case Answer::Stopped:
                service->chargingStopped();
                break;
            case Answer::Cancelled:
                service->chargingCancelled(false);
                break;
            case Answer::CancelledAfterBegun:
                service->chargingCancelled(true);
                break;
        }
    }
    // One case on a service of its own.
    void run(const SessionCase& c) {
        SCOPED_TRACE(c.name);
        startService();
        reach(c.from);
        if (HasFatalFailure())
            return;
        if (c.authorize)
            set(kConfigurationTable, "RemoteControlType", "3");
        forgetSessionCalls();

        EXPECT_EQ(request(c), c.result);
        EXPECT_EQ(state(), c.afterRequest);
        if (c.connector != kAnyConnector) {
            EXPECT_EQ(service->getConnectorStatus(), c.connector);
        }

        answer(c.answer);
        if (c.answer != Answer::None) {
            ASSERT_TRUE(waitForState(c.afterAnswer));
        }
        fenceServiceThread();
        EXPECT_EQ(state(), c.afterAnswer);
        EXPECT_EQ(sessionCalls(), c.calls);
        EXPECT_EQ(bookings(), c.bookings);
        EXPECT_EQ(file(kTotalCharging), c.totalCharging);
        EXPECT_EQ(file(kTotalMeter), c.totalMeter);
        // A running session keeps its idTag and the dying-gasp file of its start; an ended
        // one leaves neither the file nor a start time.
        if (c.afterAnswer == CHARGING_v16) {
            EXPECT_EQ(text(kDynamicTable, "TransactionIdTag"), service->sessionIdTag());
            EXPECT_EQ(file(kDyingGasp), std::string(kWallText) + "\n");
            EXPECT_TRUE(service->isCharging());
        } else {
            EXPECT_FALSE(exists(kDyingGasp));
            EXPECT_FALSE(service->isCharging());
            EXPECT_EQ(text(kDynamicTable, "StartChargingTimestamp"), "");
        }
    }
};

// Starts, refusals of a start and cancels of a start the board has not confirmed.
TEST_F(ChargingSessions, StartsByState) {
    // clang-format off
    const SessionCase cases[] = {
        {"CardStartAnswered", From::Idle, Ask::Card, "CARD-1", 0, false, OCPP_ERROR_v16::NONE,
         WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING, Answer::Started, CHARGING_v16,
         {"setChargingMode(1,3)"}, {kStarted}, kNoFile, kNoFile},
        {"StartGivenUpByTheBoard", From::Idle, Ask::Card, "CARD-1", 0, false, OCPP_ERROR_v16::NONE,
         WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING, Answer::Cancelled, IDLE_v16,
         {"setChargingMode(1,3)"}, {}, kNoFile, kNoFile},
        // A session the board had begun is booked whole, and counts nothing.
        {"StartGivenUpByTheBoardAfterBegun", From::Idle, Ask::Card, "CARD-1", 0, false,
         OCPP_ERROR_v16::NONE, WAIT_CONTROLBOARD_RESPONSE_v16, kAnyConnector,
         Answer::CancelledAfterBegun, IDLE_v16, {"setChargingMode(1,3)"},
         {kStarted, "0||1234.5|0|3"}, "0", "0.0"},
        {"StartOnFaultedConnector", From::Faulted, Ask::Card, "CARD-1", 0, false,
         OCPP_ERROR_v16::FAULT_MODE, IDLE_v16, CHARGEPOINT_FAULTED, Answer::None, IDLE_v16, {}, {},
         kNoFile, kNoFile},
        {"StartWithNoErrorWhateverTheStatus", From::ErrorFreeSuspended, Ask::Card, "CARD-1", 0,
         false, OCPP_ERROR_v16::NONE, WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING,
         Answer::Started, CHARGING_v16, {"setChargingMode(1,3)"}, {kStarted}, kNoFile, kNoFile},
        {"StartWhileUnavailable", From::Unavailable, Ask::Card, "CARD-1", 0, false,
         OCPP_ERROR_v16::CHARGING_UNAVAILABLE, IDLE_v16, CHARGEPOINT_UNAVAILABLE, Answer::None,
         IDLE_v16, {}, {}, kNoFile, kNoFile},
        // The same idTag in another case cancels the start the board has not confirmed.
        {"SameCardCancelsWhileWaiting", From::WaitingForBoard, Ask::Card, "card-1", 0, false,
         OCPP_ERROR_v16::NONE, WAIT_CANCEL_CHARGE_v16, CHARGEPOINT_FINISHING, Answer::Cancelled,
         IDLE_v16, {"setChargingCancel"}, {}, kNoFile, kNoFile},
        {"SameCardCancelAfterBegun", From::WaitingForBoard, Ask::Card, "card-1", 0, false,
         OCPP_ERROR_v16::NONE, WAIT_CANCEL_CHARGE_v16, CHARGEPOINT_FINISHING,
         Answer::CancelledAfterBegun, IDLE_v16, {"setChargingCancel"},
         {kStarted, "0|card-1|1234.5|0|3"}, "0", "0.0"},
        {"OtherCardWhileWaitingIsBusy", From::WaitingForBoard, Ask::Card, "CARD-2", 0, false,
         OCPP_ERROR_v16::BUSY, WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING,
         Answer::Started, CHARGING_v16, {}, {kStarted}, kNoFile, kNoFile},
        {"RemoteStopWhileWaitingCancels", From::WaitingForBoard, Ask::RemoteStop, "CARD-1", 0,
         false, OCPP_ERROR_v16::NONE, WAIT_CANCEL_CHARGE_v16, CHARGEPOINT_FINISHING,
         Answer::Cancelled, IDLE_v16, {"setChargingCancel"}, {}, kNoFile, kNoFile},
        {"RemoteStartAnswered", From::Idle, Ask::RemoteStart, "REMOTE-1", 0, false,
         OCPP_ERROR_v16::NONE, WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING,
         Answer::Started, CHARGING_v16, {"setCardReaderEnabled(0)", "setChargingMode(1,7)"},
         {"1|REMOTE-1|1234.5|0|7"}, kNoFile, kNoFile},
        {"RemoteStopWhileIdleIsBusy", From::Idle, Ask::RemoteStop, "CARD-1", 0, false,
         OCPP_ERROR_v16::BUSY, IDLE_v16, CHARGEPOINT_AVAILABLE, Answer::None, IDLE_v16, {}, {},
         kNoFile, kNoFile},
        {"TerminateWhileIdleDoesNothing", From::Idle, Ask::Terminate, nullptr, 1, false,
         OCPP_ERROR_v16::NONE, IDLE_v16, CHARGEPOINT_AVAILABLE, Answer::None, IDLE_v16, {}, {},
         kNoFile, kNoFile},
    };
    // clang-format on
    for (const SessionCase& c : cases)
        run(c);
}

// Stops of a running session (125 s and 66.2 Wh after its start, transaction 42), and what
// a running session refuses.
TEST_F(ChargingSessions, StopsByState) {
    const std::string stop42 = "0|CARD-1|1300.7|42|";
    // clang-format off
    const SessionCase cases[] = {
        {"CardStopAnswered", From::Charging, Ask::Card, "CARD-1", 0, false, OCPP_ERROR_v16::NONE,
         WAIT_CONTROLBOARD_RESPONSE_v16, kAnyConnector, Answer::Stopped, IDLE_v16,
         {"setCardReaderEnabled(0)", "setChargingMode(0,3)"}, {kStarted, stop42 + "3"}, "125",
         "66.0"},
        // The decision refuses the stop: charging goes on and the reader is back.
        {"RefusedStopKeepsCharging", From::Charging, Ask::Card, "CARD-2", 0, true,
         OCPP_ERROR_v16::AUTHORIZATION_FAILED, CHARGING_v16, kAnyConnector, Answer::None,
         CHARGING_v16, {"setCardReaderEnabled(0)", "setCardReaderEnabled(1)"}, {kStarted}, kNoFile,
         kNoFile},
        {"RemoteStopAnswered", From::Charging, Ask::RemoteStop, "CARD-1", 0, false,
         OCPP_ERROR_v16::NONE, WAIT_CONTROLBOARD_RESPONSE_v16, kAnyConnector, Answer::Stopped,
         IDLE_v16, {"setCardReaderEnabled(0)", "setChargingMode(0,7)"}, {kStarted, stop42 + "7"},
         "125", "66.0"},
        {"InvalidIdStopAnswered", From::Charging, Ask::InvalidIdStop, nullptr, 0, false,
         OCPP_ERROR_v16::NONE, WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_SUSPENDED_EVSE,
         Answer::Stopped, IDLE_v16, {"setCardReaderEnabled(0)", "setChargingMode(0,10)"},
         {kStarted, stop42 + "10"}, "125", "66.0"},
        {"TerminatedSessionAnswered", From::Charging, Ask::Terminate, nullptr, 1, false,
         OCPP_ERROR_v16::NONE, WAIT_CONTROLBOARD_RESPONSE_v16, kAnyConnector, Answer::Stopped,
         IDLE_v16, {"setCardReaderEnabled(0)", "setChargingMode(0,1)"}, {kStarted, stop42 + "1"},
         "125", "66.0"},
        {"RemoteStartWhileChargingIsBusy", From::Charging, Ask::RemoteStart, "REMOTE-1", 0, false,
         OCPP_ERROR_v16::BUSY, CHARGING_v16, kAnyConnector, Answer::None, CHARGING_v16, {},
         {kStarted}, kNoFile, kNoFile},
        {"CardWhileWaitingForStopIsBusy", From::WaitingForStop, Ask::Card, "CARD-1", 0, false,
         OCPP_ERROR_v16::BUSY, WAIT_CONTROLBOARD_RESPONSE_v16, kAnyConnector, Answer::Stopped,
         IDLE_v16, {}, {kStarted, stop42 + "3"}, "125", "66.0"},
    };
    // clang-format on
    for (const SessionCase& c : cases)
        run(c);
}

// The lifetime totals add up over sessions; a wall clock set back takes nothing away.
TEST_F(ChargingSessions, TotalsAddUpOverSessions) {
    where().writeFile(kTotalCharging, "1000");
    where().writeFile(kTotalMeter, "500.0");
    const struct {
        int64_t seconds;
        int64_t wallStepMs;
        const char* meterAtStop;
        const char* totalCharging;
        const char* totalMeter;
    } sessions[] = {
        {90, 90000, "1300.0", "1090", "565.0"},
        {30, -3600000, "1300.0", "1120", "565.0"},
        {61, 61000, "1500.9", "1181", "765.0"},
    };
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.totalCharging);
        charging();
        ASSERT_FALSE(HasFatalFailure());
        monotonicMs_ += s.seconds * 1000;
        wallMs_ += s.wallStepMs;
        device->setMeterText(s.meterAtStop);
        ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
        boardStopped();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(file(kTotalCharging), s.totalCharging);
        EXPECT_EQ(file(kTotalMeter), s.totalMeter);
    }
}

}  // namespace
