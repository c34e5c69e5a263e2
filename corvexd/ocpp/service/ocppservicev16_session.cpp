// Charging sessions: start, stop and cancel requests, the device side's answers turned into
// transactions on the service thread, the remote requests and the session monitor.
#include <strings.h>
#include <sys/time.h>
#include <syslog.h>

#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "chargepointlog.h"
#include "chargepointservice.h"
#include "deviceservicethread.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_root.h"

namespace {

// Runs the outlet's one charging session from the request to the booked transaction.
// startChargingProcess reads status_ and turns a request into a start, a stop or a cancel, and
// setChargingMode passes a start or stop to the board. The board's answers are posted to the
// service thread, where chargingResponse takes the readings, books the transaction and moves
// status_ on. sessionMutex_ makes each decision on the state one step, and chargingOperation_
// tells what a wait is for: 1 a start, 2 a stop, 3 a cancel. A monitor timer then follows the
// session each second until its stop is booked.
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kMaxIdTagLength = 20;
constexpr const char* kFeeDebug = "/tmp/enable_fee_debug";
constexpr const char* kStartFormat = "%Y-%m-%dT%H:%M:%S.%%03u";
constexpr int kEndReadings = 10;
constexpr int kEndReadingPauseMs = 200;

// Exactly 20 characters still pass, and a null tag is never too long.
bool tooLong(const char* idTag) {
    return idTag && std::strlen(idTag) > kMaxIdTagLength;
}

// Gives "  0.000": the width of 7 puts two blanks in front of the five characters.
std::string zeroCost() {
    char text[16];
    std::snprintf(text, sizeof text, "%7.03f", 0.0);
    return text;
}

}  // namespace

// ---- Requests ----

void OCPPServiceV16::storeConfigurationText(const char* name, const char* value) {
    // A negative row means that the table has no such name; the value is then dropped without an
    // error. storeDynamicText does the same for the dynamic table.
    const int row = propertyDb_->name2key(kConfiguration, name);
    if (row >= 0)
        updateChargeConfiguration(kConfiguration, row, value);
}

void OCPPServiceV16::storeDynamicText(const char* name, const char* value) {
    const int row = propertyDb_->name2key(kDynamic, name);
    if (row >= 0)
        updateDynamicStatus(static_cast<DataBasePropertyDynamicKey_v16>(row), value);
}

// The same call starts, cancels or stops, depending on the state it finds. A caller that only
// wants to end a session must rule out idle first. resume lets the recovery of a lost session
// start while recovering_ still turns others away.
OCPP_ERROR_v16 OCPPServiceV16::startChargingProcess(bool remote, int connectorId, const char* idTag,
                                                    int stopReason, bool resume) {
    std::fprintf(stderr, "Do startChargingProcess(%d, %d, %s)\n", remote, connectorId,
                 idTag ? idTag : "(null)");
    std::fprintf(stderr, "getCurrentStatus()=%d %d %d\n", static_cast<int>(status_.load()),
                 connectorStatus_.load(), connectorErrorCode_.load());
    // The session's idTag fields hold 20 characters: a longer one is refused, never cut.
    if (tooLong(idTag)) {
        printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::INVALIDDATA), connectorId, nullptr,
                      nullptr);
        return OCPP_ERROR_v16::INVALIDDATA;
    }
    const ChargePointErrorCode remembered =
        static_cast<ChargePointErrorCode>(connectorErrorCode_.load());

    // Checking and changing the operation state is one step: a card and a remote request
    // that meet give one session and one BUSY.
    std::unique_lock<std::mutex> lock(sessionMutex_);
    // Each accepted request leaves its new state before the lock is released, so a second caller
    // decides on that. The calls to the board come after the release, because chargingResponse
    // needs this mutex too.
    const OCPPServiceStatus_v16 state = status_;
    switch (state) {
        case WAIT_CONTROLBOARD_RESPONSE_v16: {
            PostChargePointLog(LOG_INFO, LOG_MODULE_SYSTEM,
                               "WAIT_CONTROLBOARD_RESPONSE_v16 when startChargingProcess. "
                               "CurrentStatus=%d, ChargingOperation=%d",
                               static_cast<int>(state), chargingOperation_.load());
            // Only a start still waiting for the board can be cancelled.
            if (chargingOperation_ != 1)
                return OCPP_ERROR_v16::BUSY;
            // Only the tag that began the start may cancel it, compared without regard to case:
            // after "AB12" the tag "ab12" cancels and "CD34" gets BUSY. A request without a tag
            // also cancels.
            if (idTag && idTag[0] && strcasecmp(idTag, sessionIdTag().c_str()) != 0) {
                lock.unlock();
                printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::BUSY), connectorId, idTag,
                              nullptr);
                return OCPP_ERROR_v16::BUSY;
            }
            // If the board had already begun, the cancelled session is booked after all, and its
            // stop is booked under this tag.
            if (idTag && idTag[0])
                setStopIdTag(idTag);
            // Leaving operation 1 is what makes chargingResponse drop a start answer that is
            // already in the queue. Both values change under the lock it uses for that check.
            chargingOperation_ = 3;
            status_ = WAIT_CANCEL_CHARGE_v16;
            lock.unlock();
            ShowOLEDInfo();
            setChargePointStatus(CHARGEPOINT_FINISHING, kRememberedError, true, true, false);
            printLogEvent(3, 1, 0, connectorId, idTag, nullptr);
            // Asked last: chargingCancelled takes the board's answer only if the waiting state is
            // already set.
            if (service_)
                service_->setChargingCancel();
            return OCPP_ERROR_v16::NONE;
        }
        case CHARGING_v16: {
            chargingOperation_ = 2;
            status_ = WAIT_STOP_CHARGE_v16;
            lock.unlock();
            if (service_)
                service_->setCardReaderEnabled(false);
            ShowOLEDInfo();
            printLogEvent(3, 1, 0, connectorId, idTag, nullptr);
            const OCPP_ERROR_v16 result =
                setStartStopCharging(CHARGING_MODE_STOP, remote, connectorId, idTag, stopReason);
            // setStartStopCharging has already put the state back to charging, so only the card
            // reader is left to restore.
            if (result != OCPP_ERROR_v16::NONE) {
                if (service_)
                    service_->setCardReaderEnabled(isCardReaderAvailable());
                return result;
            }
            return OCPP_ERROR_v16::NONE;
        }
        case IDLE_v16: {
            // A reset taken on from idle keeps this state through its grace; the recovery of
            // a lost session books its stop first, and waits for its restart if it has one.
            if (resetRunning_ || (recovering_ && !resume)) {
                lock.unlock();
                printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::BUSY), connectorId, idTag,
                              nullptr);
                return OCPP_ERROR_v16::BUSY;
            }
            // Both conditions are needed to refuse. A connector that is PREPARING without an error
            // can start, and so can one that is AVAILABLE with an error still remembered.
            if (connectorStatus_ != CHARGEPOINT_AVAILABLE && remembered != CHARGEPOINT_NO_ERROR) {
                lock.unlock();
                printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::FAULT_MODE), connectorId,
                              idTag, nullptr);
                return OCPP_ERROR_v16::FAULT_MODE;
            }
            recovering_ = false;
            chargingOperation_ = 1;
            status_ = WAIT_START_CHARGE_v16;
            lock.unlock();
            if (costDisplayState_ == 3) {
                clearSessionCosts();
                costDisplayState_ = 0;
            }
            ShowOLEDInfo();
            const OCPP_ERROR_v16 result =
                setStartStopCharging(CHARGING_MODE_START, remote, connectorId, idTag, stopReason);
            // A refused start leaves the connector as it was, and says so.
            const ChargePointStatus shown =
                result == OCPP_ERROR_v16::NONE ? CHARGEPOINT_PREPARING : kRememberedStatus;
            setChargePointStatus(shown, kRememberedError, true, true, false);
            printLogEvent(3, 1, 0, connectorId, idTag, nullptr);
            // Once setChargingMode has the start waiting for the board, another request can cancel
            // it before this call returns. The cancel then settles the session, and the start
            // reports no error of its own.
            if (chargingOperation_ == 3)
                return OCPP_ERROR_v16::NONE;
            return result;
        }
        default:
            lock.unlock();
            printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::BUSY), connectorId, idTag,
                          nullptr);
            return OCPP_ERROR_v16::BUSY;
    }
}

// Clears the values in memory and the stored texts together, so neither shows the previous
// session's costs.
void OCPPServiceV16::clearSessionCosts() {
    finalCost_ = 0.0f;
    idleFee_ = 0.0f;
    idleFeeCharging_ = 0.0f;
    const std::string zero = zeroCost();
    storeConfigurationText("RunningCost", zero.c_str());
    storeConfigurationText("FinalCost", zero.c_str());
}

// Makes the request and undoes the waiting state if it is refused: a refused stop returns to
// charging, a refused start to idle. The caller changes the state before the call and does not
// have to restore it.
OCPP_ERROR_v16 OCPPServiceV16::setStartStopCharging(ChargingMode mode, bool remote, int connectorId,
                                                    const char* idTag, int stopReason) {
    std::fprintf(stderr, "Do setStartStopCharging(%d, %d, %s)\n", static_cast<int>(mode),
                 connectorId, idTag ? idTag : "(null)");
    OCPP_ERROR_v16 result = OCPP_ERROR_v16::NONE;
    if (mode == CHARGING_MODE_STOP) {
        // The device side may answer before this returns: the reason is in place first.
        stopReason_ = stopReason;
        result = doCharging(mode, remote, connectorId, idTag, stopReason);
        if (result != OCPP_ERROR_v16::NONE) {
            status_ = CHARGING_v16;
            ShowOLEDInfo();
            printLogEvent(3, 0, static_cast<int>(result), connectorId, idTag, nullptr);
        } else if (stopReason == 10) {
            setChargePointStatus(CHARGEPOINT_SUSPENDED_EVSE, kRememberedError, true, false, true);
        }
    } else if (mode == CHARGING_MODE_START) {
        result = doCharging(mode, remote, connectorId, idTag, stopReason);
        if (result != OCPP_ERROR_v16::NONE) {
            status_ = IDLE_v16;
            ShowOLEDInfo();
            printLogEvent(3, 1, static_cast<int>(result), connectorId, idTag, nullptr);
            // A reset that arrived during the short wait for this start was only noted as pending.
            runResetAskedWhileBusy();
        }
    }
    stopReason_ = stopReason;
    return result;
}

// A start is checked before anything is recorded or sent, so a refusal leaves the session's tag
// and the board as they were. A stop is not checked: a session can be ended even when the outlet
// is no longer available.
OCPP_ERROR_v16 OCPPServiceV16::sendChargingRequest(ChargingMode mode, int connectorId,
                                                   const char* idTag, int stopReason) {
    std::fprintf(stderr, "Do sendChargingRequest(%d, %d, %s)\n", static_cast<int>(mode),
                 connectorId, idTag ? idTag : "(null)");
    if (mode == CHARGING_MODE_CANCEL)
        return OCPP_ERROR_v16::NONE;
    if (mode == CHARGING_MODE_START) {
        if (!isChargeAvailable())
            return OCPP_ERROR_v16::CHARGING_UNAVAILABLE;
        if (isReservationHeld() && !isReserveMatch(idTag, 0) && !isReserveMatch(idTag, 1))
            return OCPP_ERROR_v16::RESERVE_UNMATCHED;
    }
    if (postMessage_)
        postMessage_->postVaildCardToNFCManager(idTag);
    // The tag is in place before the board is asked, because chargingResponse reads it from here:
    // the session tag for a start, the stop tag for a stop.
    if (mode == CHARGING_MODE_START)
        setSessionIdTag(idTag);
    else
        setStopIdTag(idTag);
    setChargingMode(mode, connectorId, idTag, stopReason);
    return OCPP_ERROR_v16::NONE;
}

void OCPPServiceV16::setChargingMode(ChargingMode mode, int connectorId, const char* idTag,
                                     int stopReason) {
    std::fprintf(stderr, "Do setChargingMode(%d, %d, %s)\n", static_cast<int>(mode), connectorId,
                 idTag ? idTag : "(null)");
    // Set before the board is asked: chargingStarted and chargingStopped post nothing in any other
    // state, so an early answer would be lost.
    status_ = WAIT_CONTROLBOARD_RESPONSE_v16;
    ShowOLEDInfo();
    printLogEvent(3, mode, 0, connectorId, idTag, nullptr);
    if (mode == CHARGING_MODE_START) {
        bool userPriceWasSet = false;
        {
            // Test and clear are one step under the lock; the logging waits until it is released.
            std::lock_guard<std::mutex> lock(priceMutex_);
            userPriceWasSet = userPrice_.set;
            userPrice_.set = false;
        }
        if (userPriceWasSet) {
            std::fputs("reset m_setUserPrice\n", stderr);
            OCPPLogV16::postLog(7, LogEvent_Debug, "reset m_setUserPrice");
        }
        if (configuration_->integer(kConfiguration, "CustomDisplayCostAndPrice") == 2)
            clearSessionCosts();
    }
    if (service_)
        service_->setChargingMode(static_cast<quint8>(mode), static_cast<qint8>(stopReason));
}

OCPP_ERROR_v16 OCPPServiceV16::startRemoteCharging(ChargingMode mode, int connectorId,
                                                   const char* idTag, int stopReason) {
    // The direction is checked here because startChargingProcess decides by state alone: a remote
    // start that arrives while charging would stop the session.
    const OCPPServiceStatus_v16 state = status_;
    const bool allowed = mode == CHARGING_MODE_START
                             ? state == IDLE_v16
                             : (state == WAIT_CONTROLBOARD_RESPONSE_v16 || state == CHARGING_v16);
    if (!allowed) {
        printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::BUSY), connectorId, idTag, nullptr);
        return OCPP_ERROR_v16::BUSY;
    }
    if (mode != CHARGING_MODE_START)
        return startChargingProcess(true, connectorId, idTag, stopReason);
    if (service_)
        service_->setCardReaderEnabled(false);
    const OCPP_ERROR_v16 result = startChargingProcess(true, connectorId, idTag, stopReason);
    // A refused start gives the reader back, as the card path does.
    if (result != OCPP_ERROR_v16::NONE && service_)
        service_->setCardReaderEnabled(isCardReaderAvailable());
    return result;
}

// Reports the connector's status along with the refusal. An error of that report takes precedence:
// CHARGING_UNAVAILABLE is returned as such after a good report, but replaced by the report's own
// error after a failed one.
OCPP_ERROR_v16 OCPPServiceV16::reportRefusal(OCPP_ERROR_v16 refusal) {
    const OCPPServiceStatus_v16 state = status_;
    const bool busy = state == RESET_v16 || state == UPDATE_FIRMWARE_v16;
    const OCPP_ERROR_v16 report = setChargePointStatus(
        busy ? CHARGEPOINT_NOT_READY : kRememberedStatus, kRememberedError, false, true, false);
    return report != OCPP_ERROR_v16::NONE ? report : refusal;
}

OCPP_ERROR_v16 OCPPServiceV16::setRemoteStartTransaction(int* connectorId, char* idTag,
                                                         cp__ChargingProfile* profile) {
    std::fprintf(stderr, "in OCPPServiceV16::setRemoteStartTransaction(%s)\n",
                 idTag ? idTag : "(null)");
    if (connectorId && *connectorId != 1)
        return reportRefusal(OCPP_ERROR_v16::INVALIDCONNECTORID);
    if (!idTag || !idTag[0] || tooLong(idTag))
        return OCPP_ERROR_v16::INVALIDDATA;
    if (!isChargeAvailable())
        return reportRefusal(OCPP_ERROR_v16::CHARGING_UNAVAILABLE);
    if (isReservationHeld() && !isReserveMatch(idTag, 0) && !isReserveMatch(idTag, 1))
        return reportRefusal(OCPP_ERROR_v16::RESERVE_UNMATCHED);
    const OCPPServiceStatus_v16 state = status_;
    // Only a first check, since the state can change before the posted message is handled.
    // startChargingProcess tests all three again under sessionMutex_.
    if (state == IDLE_v16 && !resetRunning_ && !recovering_) {
        switch (connectorStatus_.load()) {
            case CHARGEPOINT_AVAILABLE:
            case CHARGEPOINT_PREPARING:
            case CHARGEPOINT_CHARGING:
            case CHARGEPOINT_SUSPENDED_EV:
            case CHARGEPOINT_SUSPENDED_EVSE:
            case CHARGEPOINT_FINISHING:
            case CHARGEPOINT_RESERVED:
            case CHARGEPOINT_UNAVAILABLE:
                break;
            default:
                return reportRefusal(OCPP_ERROR_v16::FAULT_MODE);
        }
        if (profile) {
            // A profile without a transaction id belongs to the transaction about to start.
            const bool forThisStart =
                profile->chargingProfilePurpose == ChargingProfilePurposeType_TxProfile &&
                (!profile->transactionId || *profile->transactionId == 0);
            // A TxProfile with no transaction id, or with id 0, is taken. A TxProfile for
            // transaction 57 or a TxDefaultProfile refuses the whole start and also removes the
            // TxProfiles already held.
            if (!forThisStart) {
                clearTransactionProfiles();
                return CHARGING_PROFILE_NO_SLOT_v16;
            }
            // Handed over before the start is posted, so the limit is there when the session
            // begins.
            if (chargingProfile_)
                chargingProfile_->setRemoteTransactionChargingProfile(1, profile);
        }
        if (!postMessage_)
            return OCPP_ERROR_v16::NOSERVICE;
        return postMessage_->postRemoteStartTransaction(serviceThread_.get(), 1, idTag, 7) == 0
                   ? OCPP_ERROR_v16::NONE
                   : OCPP_ERROR_v16::MQUEUESENDERROR;
    }
    return reportRefusal(OCPP_ERROR_v16::BUSY);
}

OCPP_ERROR_v16 OCPPServiceV16::setRemoteStopTransaction(int transactionId) {
    std::fprintf(stderr, "in OCPPServiceV16::setRemoteStopTransaction(%d)\n", transactionId);
    const OCPPServiceStatus_v16 state = status_;
    if (state == IDLE_v16)
        return reportRefusal(OCPP_ERROR_v16::NOSERVICE);
    if (state == RESET_v16 || state == UPDATE_FIRMWARE_v16)
        return reportRefusal(OCPP_ERROR_v16::BUSY);
    const std::string stored = configuration_->text(kDynamic, "TransactionId");
    // The test for an empty text is needed because atoi would turn it into 0, and a request for
    // transaction 0 would then match a session that has no id yet.
    if (stored.empty() || std::atoi(stored.c_str()) != transactionId)
        return reportRefusal(OCPP_ERROR_v16::INVALIDTRANSACTIONID);
    if (!postMessage_)
        return OCPP_ERROR_v16::NOSERVICE;
    // The request names only the transaction, so the session is stopped under the tag it was
    // started with.
    return postMessage_->postRemoteStopTransaction(serviceThread_.get(), 1, sessionIdTag().c_str(),
                                                   7) == 0
               ? OCPP_ERROR_v16::NONE
               : OCPP_ERROR_v16::MQUEUESENDERROR;
}

// Takes the tag from the stored values rather than from the session in memory. startRemoteCharging
// refuses unless a session is charging or waiting for the board, and that result is not passed on.
void OCPPServiceV16::autoTerminateTransaction(int connectorId, int stopReason) {
    const std::string idTag = configuration_->text(kDynamic, "TransactionIdTag");
    startRemoteCharging(CHARGING_MODE_STOP, connectorId, idTag.c_str(), stopReason);
}

// From idle the call would start a session, hence the test. With the session's own tag it also
// passes the tag comparison if a start is still waiting and has to be cancelled.
void OCPPServiceV16::terminateChargingSession(int stopReason) {
    if (status_ != IDLE_v16)
        startChargingProcess(false, 1, sessionIdTag().c_str(), stopReason);
}

// Plugging in acts like a card: the configured id takes the same path as a tag from the reader.
void OCPPServiceV16::requestPluginCharging() {
    cardreaderIdtagChanged(
        QString::fromStdString(configuration_->text(kConfiguration, "PlugAndChargeId")));
}

void OCPPServiceV16::clearTransactionProfiles() {
    if (!chargingProfile_)
        return;
    // Only the purpose is filled in. The other three criteria are null and exclude nothing, so
    // each TxProfile goes and profiles with other purposes stay.
    cp__ChargingProfilePurposeType purpose = ChargingProfilePurposeType_TxProfile;
    chargingProfile_->clearChargingProfile(nullptr, nullptr, &purpose, nullptr);
}

// ---- The device side's answers ----

void OCPPServiceV16::chargingStarted() {
    // After a cancel the state is WAIT_CANCEL_CHARGE_v16 and no start is posted from here:
    // chargingCancelled then decides whether the session is booked.
    if (status_ == WAIT_CONTROLBOARD_RESPONSE_v16 && postMessage_)
        postMessage_->postChargingResponse(serviceThread_.get(), CHARGING_MODE_START, 1, false,
                                           false);
    if (service_) {
        service_->setAuthorizationState(3);
        service_->setAuthorizationState(0);
    }
}

void OCPPServiceV16::chargingStopped() {
    if (status_ == WAIT_CONTROLBOARD_RESPONSE_v16 && postMessage_)
        postMessage_->postChargingResponse(serviceThread_.get(), CHARGING_MODE_STOP, 1, true,
                                           false);
}

// For a cancelled start that had already begun on the board: a start and a stop are booked as a
// pair. The start is posted first, so the stop finds its transaction. The last argument marks both
// as cancelled, and chargingResponse then leaves the session state alone.
void OCPPServiceV16::postCancelledSession() {
    if (!postMessage_)
        return;
    postMessage_->postChargingResponse(serviceThread_.get(), CHARGING_MODE_START, 1, false, true);
    postMessage_->postChargingResponse(serviceThread_.get(), CHARGING_MODE_STOP, 1, true, true);
}

void OCPPServiceV16::chargingCancelled(bool begun) {
    const OCPPServiceStatus_v16 state = status_;
    if (state != WAIT_CANCEL_CHARGE_v16 && state != WAIT_CONTROLBOARD_RESPONSE_v16)
        return;
    const std::string idTag = sessionIdTag();
    // A cold-load restart that did not become a session: later cards need authorization.
    resumedAfterColdLoad_ = false;
    // Not begun: no transaction comes, and the file recorded for it goes.
    if (!begun)
        dropRecordedStart();
    // Here the cancel was asked for. Below, the start was still waiting and the board ended it by
    // itself, so its error handler is called too.
    if (state == WAIT_CANCEL_CHARGE_v16) {
        if (!begun) {
            if (service_)
                service_->setAuthorizationState(0);
        } else {
            if (service_) {
                service_->setAuthorizationState(2);
                service_->setAuthorizationState(3);
            }
            postCancelledSession();
        }
        // Idle comes before the pending operations: a reset among them runs only from idle and
        // would otherwise be put off again.
        status_ = IDLE_v16;
        ShowOLEDInfo();
        printLogEvent(3, 1, 0, 1, idTag.c_str(), nullptr);
        startPendingOperations(1);
        return;
    }
    status_ = IDLE_v16;
    ShowOLEDInfo();
    printLogEvent(3, 1, 0, 1, idTag.c_str(), nullptr);
    if (begun)
        postCancelledSession();
    startPendingOperations(1);
    if (service_) {
        service_->errorHandler();
        service_->setAuthorizationState(begun ? 3 : 4);
        service_->setAuthorizationState(0);
    }
}

void OCPPServiceV16::recvChargerReadySignal() {
    postMessage_->postChargingReady(serviceThread_.get());
}

// These two reports have no effect on the session; only the start, stop and cancel answers and the
// ready signal are used.
void OCPPServiceV16::controlboardResistanceCodeChanged(unsigned char) {}
void OCPPServiceV16::chargingStateChanged(unsigned int) {}

// ---- The transaction of an answer, on the service thread ----

void OCPPServiceV16::chargingResponse(ChargingMode mode, int connectorId, bool stop,
                                      bool cancelled) {
    // Four messages arrive here: a start or a stop, each either answered or cancelled. All of them
    // book, but only the answered ones change the state and the timers. A stop holds the thread
    // for about two seconds while it takes its readings.
    std::fprintf(stderr, "in OCPPServiceV16::chargingResponse(mode=%d, stop=%d, cancelled=%d)\n",
                 static_cast<int>(mode), stop, cancelled);
    if (mode != CHARGING_MODE_START && mode != CHARGING_MODE_STOP)
        return;
    // The board's start answer is taken only while the start waits for it: a start
    // cancelled meanwhile is booked from the cancel's own answers, if at all.
    const bool answeredStart = mode == CHARGING_MODE_START && !stop && !cancelled;
    const auto startWaiting = [this] {
        return status_ == WAIT_CONTROLBOARD_RESPONSE_v16 && chargingOperation_ == 1;
    };
    const auto dropAnswer = [] {
        OCPPLogV16::postLog(7, LogEvent_Debug, "start answer after its cancel: not booked");
    };
    // The first of two checks. It spares a cancelled start the readings and keeps its reservation,
    // which is given up before the second check.
    if (answeredStart) {
        std::unique_lock<std::mutex> lock(sessionMutex_);
        if (!startWaiting()) {
            lock.unlock();
            dropAnswer();
            return;
        }
    }
    const int operation = mode == CHARGING_MODE_START ? 1 : 0;
    energyLimitReached_ = false;
    // The session's samples end where its stop is decided, before the stop's time stamp: the
    // final readings below take two seconds while the main thread's timer still ticks.
    if (stop)
        stopSessionSampling();
    // The wall time goes into the messages, the monotonic time into the duration, so setting the
    // clock during a session does not change its length.
    timeval stamp = OCPPClockV16::wallTimeval();
    const int64_t monotonic = OCPPClockV16::monotonicMs();
    if (mode == CHARGING_MODE_START)
        startTimeSec_ = stamp.tv_sec;
    const std::string idTag = mode == CHARGING_MODE_START ? sessionIdTag() : stopIdTag();

    if (!stop) {
        const long long control = configuration_->integer(kConfiguration, "RemoteControlType");
        // Decided once at the start and kept for the session; chargingSessionMonitor looks at it
        // on each tick.
        checkEnergyLimit_ = isOfflineAndPublicPlace(1) && control != 1 && control != 2;
        // Read before cancelReservation empties it, so the booked start can name the reservation
        // it used. -1 stands for none.
        const std::string reservation = configuration_->text(kDynamic, "ReservationId");
        const int reservationId = reservation.empty() ? -1 : std::atoi(reservation.c_str());
        cancelReservation(false);
        getMeasureValues(&stamp, ReadingContext_TransactionBegin);
        takeProfileLimitAtStart(false);
        const std::string energy = lastReading().sampledValue[0].value;
        if (QFileInfo::exists(QString::fromStdString(qv_path(kFeeDebug))))
            OCPPLogV16::postLog(7, LogEvent_Debug, "get start meter value (%s)(%f)",
                                energy.c_str(), std::atof(energy.c_str()));
        // From the check to the charging state one step against a cancel: the readings
        // above talk to the board, the booking below does not.
        std::unique_lock<std::mutex> session(sessionMutex_, std::defer_lock);
        // Only an answered start takes the lock, and holds it through the booking to the change of
        // state. For a cancelled one chargingCancelled looks after the state.
        if (answeredStart) {
            session.lock();
            if (!startWaiting()) {
                session.unlock();
                dropAnswer();
                return;
            }
        }
        // Kept for the stop, which subtracts it from the last reading to get the session's energy.
        startEnergy_ = std::atof(energy.c_str());
        startMonotonicMs_ = monotonic;
        costDisplayState_ = 2;
        // Booked, and the file turned from the recorded session into the booked one, under
        // the lock an answered start takes before it leaves the queue.
        std::lock_guard<std::mutex> lock(dyingGaspMutex_);
        // dyingGaspMutex_ is taken here while sessionMutex_ may be held. Code that needs both has
        // to take them in this order, or the two can block each other.
        const OCPP_ERROR_v16 booked = updateTransactionList(
            DATABASE_OPERATION_ADD, -1, operation, connectorId, idTag.c_str(), startEnergy_,
            &stamp, 0, reservationId, stopReason_, METER_SAMPLING_PERIODIC);
        if (booked == OCPP_ERROR_v16::NONE && startRecorded_) {
            if (!cancelled)
                storeDynamicText("TransactionIdTag", idTag.c_str());
            writeDyingGasp(stamp, false);
            startRecorded_ = false;
        }
        // A request from here on finds the session charging: a stop, no longer a cancel.
        if (answeredStart) {
            // Set even if the booking failed: the forced stop further down needs a charging
            // session, since startChargingProcess would treat any other state differently.
            // startUnbooked_ carries the failure on.
            status_ = CHARGING_v16;
            startUnbooked_ = booked != OCPP_ERROR_v16::NONE;
        }
    } else {
        resumedAfterColdLoad_ = false;
        // Whole seconds of the monotonic clock: a clock set backwards takes nothing away.
        const long long begun = startMonotonicMs_.exchange(0);
        // From 10000 to 3610500 ms gives 3600 s, the half second being dropped. The exchange above
        // leaves 0, so a stop without a start of its own adds nothing.
        const long long seconds = begun > 0 && monotonic > begun ? (monotonic - begun) / 1000 : 0;
        // A negative stored value counts as 0 and does not reduce the new total. The energy total
        // below is treated the same way.
        const int charged = std::max(GetPersistValue(kTotalChargingFile), 0);
        SavePersistValue(kTotalChargingFile, static_cast<int>(charged + seconds));

        const double total = std::max(GetMeterValue(kTotalMeterFile), 0.0);
        // The stop carries its own last reading: a periodic one taken meanwhile on the main
        // thread replaces the shared last reading and must not end the transaction.
        MeterValueStruct_v16 end{};
        // Only the tenth reading is kept. It is taken after nine pauses, at least 1.8 s after the
        // time stamp, so the register's last movement still counts.
        for (int i = 0; i < kEndReadings; ++i) {
            timeval now = OCPPClockV16::wallTimeval();
            end = takeReading(&now, ReadingContext_TransactionEnd);
            std::this_thread::sleep_for(std::chrono::milliseconds(kEndReadingPauseMs));
        }
        const double last = std::atof(end.sampledValue[0].value);
        // The session's energy: the register at the end less the one at the start.
        const double used = std::max(last - startEnergy_.load(), 0.0);
        // Stored as a whole number: 1000 and 7500.6 become 8500. The fraction is dropped at each
        // session.
        SaveMeterValue(kTotalMeterFile, static_cast<double>(static_cast<long long>(total + used)));

        // A session whose start was not booked has no transaction to stop: nothing is booked,
        // and the file recorded for it goes.
        if (startUnbooked_.exchange(false))
            dropRecordedStart();
        else
            addTransactionMessage(operation, connectorId, idTag.c_str(), last, &stamp, 0, -1,
                                  stopReason_, METER_SAMPLING_PERIODIC, &end, RowId::Stored);
        // A TxProfile applies to one transaction only, so none may be left to limit the next
        // session.
        clearTransactionProfiles();
        chargingProfileAmpere_ = -1;
        stopMonotonicMs_ = monotonic;
        costDisplayState_ = 1;
        sessionEnded_ = true;
    }
    // The cancelled pair leaves here, before the timers and the change of state: its session never
    // counted as charging.
    if (cancelled) {
        // A cancelled session is over once its stop is booked.
        if (stop)
            clearCheckDyingGaspFile();
        return;
    }

    if (mode == CHARGING_MODE_STOP) {
        charging_ = false;
        updateStartChargingTimestamp(true, nullptr, false);
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            // Idle only after the stop is booked: a new start is refused until then and cannot
            // change the start energy or the tags that the booking uses.
            status_ = IDLE_v16;
        }
        ShowOLEDInfo();
        printLogEvent(3, 0, 0, connectorId, idTag.c_str(), nullptr);
        startMeterValuesTimer(false);
        // Switching the monitor off also removes the recovery file, so this has to come after the
        // booking.
        startChargingMonitorTimer(false);
        postSendTransactionRelatedMessage();
        // Comes last: a reset or another pending operation may run from here, and it needs the
        // state idle and the stop in the queue.
        startPendingOperations(connectorId);
        std::fputs("in OCPPServiceV16::chargingResponse() end\n", stderr);
        return;
    }
    charging_ = true;
    // For a session resumed after a cold load the earlier start time is kept instead of being
    // replaced by the time of the restart.
    updateStartChargingTimestamp(false, &stamp, resumedAfterColdLoad_);
    ShowOLEDInfo();
    printLogEvent(3, 1, 0, connectorId, idTag.c_str(), nullptr);
    storeDynamicText("TransactionIdTag", idTag.c_str());
    updateChargingTimestamp(&stamp);
    postSendTransactionRelatedMessage();
    // A reset asked while the start was waiting. The session is charging now, so startResetProcess
    // asks for its stop and sets the flag again. If both kinds are pending, the soft one goes
    // first and the hard one stays pending.
    if (softResetPending_)
        startResetProcess(RESET_TYPE_SOFT, needReboot_);
    else if (hardResetPending_)
        startResetProcess(RESET_TYPE_HARD, needReboot_);
    if (startUnbooked_) {
        // Its StartTransaction could not be booked: the outlet does not stay on for energy
        // that no transaction reports.
        OCPPLogV16::postLog(3, LogEvent_Debug, "StartTransaction not booked: the session stops");
        // The monitor runs as in any session until the stop is answered. The meter value timer
        // stays off, since there is no transaction to which samples could belong.
        startChargingMonitorTimer(true);
        startChargingProcess(false, connectorId, idTag.c_str(), Reason_Other);
        return;
    }
    startMeterValuesTimer(true);
    startChargingMonitorTimer(true);
}

// ---- Timers and the session monitor ----

void OCPPServiceV16::startChargingMonitorTimer(bool on) {
    setTimerRunning(TIMER_CHARGING_MONITOR, on, 1000);
    // Off means more than no ticks: the recovery file and the tag's information go as well. Do not
    // switch it off while a session still has to be recoverable.
    if (on)
        return;
    clearCheckDyingGaspFile();
    clearIdTagInfo();
}

void OCPPServiceV16::chargingSessionMonitor() {
    timeval now = OCPPClockV16::wallTimeval();
    // The time stamp comes first on each tick. The profile limit is updated before the current is
    // compared, so the comparison works with the limit of this tick.
    updateChargingTimestamp(&now);
    updateChargingProfileLimit(&now);
    checkChargingCurrentStatus(&now);
    if (checkEnergyLimit_)
        checkMaxEnergyOnInvalidId();
    ShowOLEDInfo();
}

void OCPPServiceV16::checkChargingCurrentStatus(timeval*) {
    if (!service_)
        return;
    // The offered current counts as applied only when the board reports the same value back. Until
    // then it is compared again on the next tick; the local copy keeps one value for the whole
    // comparison.
    const int offered = currentAmpere_;
    if (appliedAmpere_ != offered && service_->getDutyCycle() == offered)
        appliedAmpere_ = offered;
}

void OCPPServiceV16::startIdleMonitorTimer(bool on) {
    setTimerRunning(TIMER_IDLE_MONITOR, on, 1000);
}

void OCPPServiceV16::startIdleAfterChargingTimer(bool on) {
    setTimerRunning(TIMER_IDLE_AFTER_CHARGING, on, 1000);
}

// Three outcomes: keep leaves the stored text alone, clear or a missing start writes an empty
// text, and otherwise the start time is written. keep is tested first and wins over clear.
void OCPPServiceV16::updateStartChargingTimestamp(bool clear, timeval* start, bool keep) {
    if (keep)
        return;
    char text[32] = {};
    if (!clear && start)
        time_to_string_v16(start, kStartFormat, sizeof text, text);
    storeDynamicText("StartChargingTimestamp", text);
}

void OCPPServiceV16::idleMonitor() {
    // Looks for pending work on each tick, so something that could not run at the end of a session
    // is tried again while the idle timer is on.
    startPendingOperations(1);
}

void OCPPServiceV16::idleAfterChargingTimeout() {
    // Nothing changes but the display, which is drawn again from the current state.
    ShowOLEDInfo();
}
