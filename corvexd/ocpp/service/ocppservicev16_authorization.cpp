// Authorization of an idTag: the card path, the start and stop decision with its list,
// cache, Authorize and offline rules, the idTagInfo of the running transaction and the
// invalid-id rule; the local authorization list and the authorization cache.
#include <strings.h>
#include <sys/time.h>

#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "chargepointservice.h"
#include "converters.h"
#include "databasewhitelist.h"
#include "deviceservicethread.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_root.h"
#include "qv_string.h"
#include "qv_time_scale.h"
#include "websocketconnected.h"

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kLocalList = 0;
constexpr int kCache = 1;
constexpr const char* kEngineeringFile = "/mnt/config/qv/etc/eng.charge";
constexpr const char* kEngineeringMarker = "Enginer_Charge";
// A strftime pass turns the doubled percent sign into a single one, which leaves "%03u" as the
// place for a three-digit number in a second formatting.
constexpr const char* kExpiryFormat = "%Y-%m-%dT%H:%M:%S.%%03u";
constexpr int kIdTagSize = 21;  // 20 characters and a terminator

// A null text matches nothing, not even another null. Two empty texts do match, so callers
// comparing parents test for empty ones first.
bool sameIgnoringCase(const char* a, const char* b) {
    return a && b && strcasecmp(a, b) == 0;
}

// The first kIdTagSize - 1 characters, as the 21-byte idTag fields keep them.
std::string idTagField(const char* idTag) {
    // Null becomes an empty text, and a tag of 25 characters keeps its first 20. The length is
    // tested before the cut, so shorter tags are not padded.
    std::string text = idTag ? idTag : "";
    if (text.size() >= kIdTagSize)
        text.resize(kIdTagSize - 1);
    return text;
}

// An expiry as the tables store it; "" for none, or for a time not after the epoch.
std::string expiryText(const timeval* expiry) {
    if (!expiry || (expiry->tv_sec <= 0 && expiry->tv_usec <= 0))
        return "";
    char text[32] = {};
    time_to_string_v16(expiry, kExpiryFormat, sizeof text, text);
    return text;
}

}  // namespace

// ---- The card path ----

void OCPPServiceV16::cardreaderIdtagChanged(const QString& card) {
    // The byte array has to outlive idTag, which points into it.
    const QByteArray utf8 = card.toUtf8();
    const char* idTag = utf8.constData();
    // Worked out before it is known whether the card starts or stops a session, since the same
    // call serves both.
    const int stopReason = isPluginCharging() ? 1 : 3;  // EVDisconnected or Local
    std::fprintf(stderr, "on OCPPServiceV16::cardreaderIdtagChanged(%s)\n", idTag);

    // The first reason that applies is logged and the card is ignored, though the reader is still
    // set again at the end.
    const char* gate = nullptr;
    if (!serviceAvailable_)
        gate = "ChargerReady is not set yet, ignore any card swiping";
    else if (availabilityPending_ && status_ == IDLE_v16)
        gate = "Try to start a new charging session but a scheduled Inoperative is set";
    else if (!isChargeAvailable())
        gate = "Charger in Inoperative state";
    else if (!g_websocketConnected &&
             configuration_->integer(kConfiguration, "CustomDisplayCostAndPrice") == 2)
        gate = "Out of service!";
    if (gate) {
        OCPPLogV16::postLog(6, LogEvent_Debug, "%s", gate);
    } else {
        // A card that arrives while the reader should be off is dropped, unless plug-in charging
        // is on, which does not need the reader.
        if (!isCardReaderAvailable() && !isPluginCharging())
            return;
        printLogEvent(2, -1, -1, 1, idTag, nullptr);
        OCPP_ERROR_v16 result;
        // Registration states 1 and 2 allow no new session. They also keep doCharging from sending
        // an Authorize request, which it does in state 0 only.
        if (registrationStatus_ == 1 || registrationStatus_ == 2) {
            if (chargingOperation_ == 1) {
                // A session begun before may still be stopped or cancelled.
                result = startChargingProcess(false, 1, idTag, stopReason);
            } else {
                refuseWithAlarm();
                setStatusAfterRefusal();
                result = OCPP_ERROR_v16::REGISTRATION_DENIED;
            }
            printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::REGISTRATION_DENIED), 1, idTag,
                          nullptr);
        } else {
            // The control board still owes an answer to a start. The pause, 3000 ms before
            // scaling, gives it time to arrive, so that this card meets the state that follows.
            if (chargingOperation_ == 1 && status_ == WAIT_CONTROLBOARD_RESPONSE_v16)
                std::this_thread::sleep_for(std::chrono::milliseconds(qv_scaled_ms(3000)));
            result = startChargingProcess(false, 1, idTag, stopReason);
        }
        // A success leaves from here without the final reader update, except when the board's
        // answer is still awaited.
        if (result == OCPP_ERROR_v16::NONE) {
            // A start handed to the board may wait long for the vehicle: the reader takes
            // cards again, so that the session's card can cancel it.
            if (service_ && chargingOperation_ == 1 && status_ == WAIT_CONTROLBOARD_RESPONSE_v16)
                service_->setCardReaderEnabled(isCardReaderAvailable());
            return;
        }
        OCPPLogV16::postLog(6, LogEvent_Debug,
                            "Charger is not able to start/stop charging. error=%d",
                            static_cast<int>(result));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ignored and failed cards both end here, so that the reader is set to what the present state
    // allows and does not stay as the swipe left it.
    if (service_)
        service_->setCardReaderEnabled(isCardReaderAvailable());
}

// A long scan is traced and has no further effect.
void OCPPServiceV16::cardreaderLongscanArchived(const QString& idTag) {
    std::fprintf(stderr, "OCPPServiceV16::cardreaderLongscanArchived(%s)\n",
                 idTag.toUtf8().constData());
}

// ---- The decision ----

void OCPPServiceV16::refuseWithAlarm() {
    if (!service_)
        return;
    service_->errorHandler();
    // State 4 is followed at once by 0, so the refusal is a short signal and does not remain as
    // the authorization state.
    service_->setAuthorizationState(4);
    service_->setAuthorizationState(0);
}

void OCPPServiceV16::setStatusAfterRefusal() {
    const bool plugged = service_ && service_->getPilotSignal() == 1;
    setChargePointStatus(plugged ? CHARGEPOINT_AVAILABLE : CHARGEPOINT_SUSPENDED_EVSE,
                         kRememberedError, true, false, false);
}

// Either a lost link or a closed websocket counts as offline, so a charger with a network but no
// central system follows the offline rules too.
bool OCPPServiceV16::isOffline() const {
    return !isNetworkLinkup() || !g_websocketConnected;
}

// Order matters: the profile's working values are reset, then the limit for this second is taken,
// and only then is it put in force.
void OCPPServiceV16::takeProfileLimitAtStart(bool applied) {
    // A busy store keeps the last limit in force, as during a session.
    if (chargingProfile_)
        chargingProfile_->resetVars();
    const int64_t now = OCPPClockV16::wallMs() / 1000;
    takeProfileLimit(now, now, true);
    applyCurrentLimit(applied);
}

// Decides whether idTag may start or stop and sends the request if so; NONE means it was sent, or
// that the mode is neither of the two. The checks run from cheap to costly: the session's own tag,
// engineering tags and control types without authorization, the local tables, a resumed session,
// then Authorize. The offline rule comes last, when none of these gave a verdict. It blocks while
// it waits for the central system.
OCPP_ERROR_v16 OCPPServiceV16::doCharging(ChargingMode mode, bool remote, int connectorId,
                                          const char* idTag, int stopReason) {
    if (!idTag)
        idTag = "";
    std::fprintf(stderr, "Do doCharging(%d, %d, %s)\n", static_cast<int>(mode), connectorId, idTag);
    // Set before any check, so that a list update arriving meanwhile finds the service neither
    // idle nor charging and is answered BUSY.
    status_ = WAIT_AUTHORIZATION_v16;
    ShowOLEDInfo();
    printLogEvent(3, mode, 0, connectorId, idTag, nullptr);
    bool presented = false;

    // A start drops what is left of the former transaction and takes a fresh limit. A stop must
    // keep both, as its session still runs on them.
    if (mode == CHARGING_MODE_START) {
        clearIdTagInfo();
        takeProfileLimitAtStart(true);
    }
    if (mode != CHARGING_MODE_STOP && mode != CHARGING_MODE_START)
        return OCPP_ERROR_v16::NONE;

    const auto send = [&] { return sendChargingRequest(mode, connectorId, idTag, stopReason); };
    // Whoever started the session may stop it, with no table and no connection needed. Case is
    // ignored.
    if (mode == CHARGING_MODE_STOP && sameIgnoringCase(idTag, sessionIdTag().c_str())) {
        setStopIdTag(idTag);
        return send();
    }
    const long long control = configuration_->integer(kConfiguration, "RemoteControlType");
    // Engineering tags skip authorization, and so does every tag when RemoteControlType is neither
    // 1 nor 3.
    if (isEngineeringStartCharging(idTag) || (control != 1 && control != 3))
        return send();

    // Two settings govern the same step: offline it depends on LocalAuthorizeOffline, online on
    // LocalPreAuthorize, and only the value 1 turns it on.
    const char* localSwitch = isOffline() ? "LocalAuthorizeOffline" : "LocalPreAuthorize";
    const bool localFirst = configuration_->integer(kConfiguration, localSwitch) == 1;
    // A tag without a match may still have been found in a table; presented remembers that for the
    // offline rule below.
    if (localFirst && isWhiteListMatch(mode, connectorId, idTag, &presented))
        return send();

    OCPP_ERROR_v16 result = OCPP_ERROR_v16::AUTHORIZATION_FAILED;
    // Tells a failure returned by send from no verdict at all. Without it, a start that the board
    // refused would go on to the offline rule and be sent twice.
    bool decided = false;
    // A session taken up again after a cold load goes on without a new authorization.
    if (resumedAfterColdLoad_ && mode == CHARGING_MODE_START) {
        result = send();
        decided = true;
    } else if (registrationStatus_ == 0) {
        // Unless AuthorizeRemoteTxRequests is 1, a remote request is taken as authorized already.
        if (remote && configuration_->integer(kConfiguration, "AuthorizeRemoteTxRequests") != 1) {
            result = send();
            decided = true;
        } else if (g_websocketConnected) {
            // PDUTimeout is in seconds: 30 gives 30000 ms for the request, and the wait below
            // lasts 31000 ms, so the request's own timeout ends first.
            const long long timeoutMs =
                configuration_->integer(kConfiguration, "PDUTimeout") * 1000;
            // Drawn before the request is posted, so that a quick answer finds its number expected
            // and a late answer to an earlier request is not taken for this one. If posting fails
            // there is no wait, and the answer stays NO_ANSWER.
            const quint32 sequence = expectAuthorization();
            AuthorizationStatus_v16 answer = AUTHORIZATION_NO_ANSWER_v16;
            if (postMessage_ && postMessage_->postSendAuthorize(
                                    clientThread_.get(), static_cast<int>(timeoutMs), connectorId,
                                    QString::fromUtf8(idTag), sequence) == 0)
                answer = waitForSendAuthorize(sequence, static_cast<int>(timeoutMs + 1000));
            if (answer == AUTHORIZATION_ACCEPTED_v16) {
                if (!remote &&
                    configuration_->integer(kConfiguration, "AuthorizationCacheEnabled") != 0) {
                    // The client thread has just stored the answer in the cache.
                    const bool cached = isListCacheMatch(mode, connectorId, idTag, kCache, nullptr);
                    OCPPLogV16::postLog(6, LogEvent_Authorize, "identifier %s: Cached List",
                                        cached ? "matched" : "no matched");
                    if (!cached) {
                        refuseWithAlarm();
                        return OCPP_ERROR_v16::AUTHORIZATION_FAILED;
                    }
                }
                result = send();
                decided = true;
            } else if (answer == AUTHORIZATION_NOT_ACCEPTED_v16) {
                // A clear refusal ends here and the offline rule cannot overturn it. No answer at
                // all does fall through to that rule.
                refuseWithAlarm();
                return OCPP_ERROR_v16::AUTHORIZATION_FAILED;
            }
        }
    }
    if (!decided) {
        // The offline rule: only an idTag that is in neither table, and only for a start.
        // Tables not consulted yet are looked at now, so that a Blocked or expired idTag
        // never starts through it.
        if (!localFirst)
            presented = isListedWithoutMatch(mode, connectorId, idTag);
        // A tag that is listed but not valid is refused whatever the setting says; an unknown one
        // needs AllowOfflineTxForUnknownId at 1.
        if (presented ||
            configuration_->integer(kConfiguration, "AllowOfflineTxForUnknownId") != 1) {
            refuseWithAlarm();
            return OCPP_ERROR_v16::AUTHORIZATION_FAILED;
        }
        // An unknown tag may start a session under this rule, but not stop one that belongs to
        // another tag.
        result = mode == CHARGING_MODE_STOP ? OCPP_ERROR_v16::AUTHORIZATION_FAILED : send();
        OCPPLogV16::postLog(6, LogEvent_Authorize, "It is AUTHORIZATION_FAILED_v16");
    }
    // Covers the results of send and of the offline rule; the refusals that returned earlier have
    // raised the alarm themselves.
    if (result != OCPP_ERROR_v16::NONE) {
        refuseWithAlarm();
        if (result != OCPP_ERROR_v16::AUTHORIZATION_FAILED)
            setStatusAfterRefusal();
    }
    return result;
}

// True for a tag that is stored but may not be used, such as a blocked or expired one. Both a
// usable tag and an unknown one give false. A table whose setting is not 1 is not looked at.
bool OCPPServiceV16::isListedWithoutMatch(ChargingMode mode, int connectorId, const char* idTag) {
    bool presented = false;
    if (configuration_->integer(kConfiguration, "LocalAuthListEnabled") == 1 &&
        isListCacheMatch(mode, connectorId, idTag, kLocalList, &presented))
        return false;
    // The local list takes precedence: a tag found there without a match is not looked up in the
    // cache.
    if (!presented && configuration_->integer(kConfiguration, "AuthorizationCacheEnabled") == 1 &&
        isListCacheMatch(mode, connectorId, idTag, kCache, &presented))
        return false;
    return presented;
}

// True for the built-in engineering tag or for one listed in the engineering file. Both are
// compared exactly, with upper and lower case kept apart, unlike the session's tag.
bool OCPPServiceV16::isEngineeringStartCharging(const char* idTag) {
    if (!idTag)
        return false;
    if (std::strcmp(idTag, kEngineeringIdTag) == 0) {
        OCPPLogV16::postLog(6, LogEvent_Authorize, "It is engineering start charging");
        return true;
    }
    FILE* file = std::fopen(qv_path(kEngineeringFile).c_str(), "r");
    if (!file)
        return false;
    // Lines are read 31 characters at most, each without its line end.
    char line[32];
    const auto next = [&] {
        if (!std::fgets(line, sizeof line, file))
            return false;
        // Cuts at the first CR or LF, so files with either kind of line end compare equal.
        line[std::strcspn(line, "\r\n")] = '\0';
        return true;
    };
    bool found = false;
    // The first line has to be the marker. Without it the file counts as having no tags, and the
    // following lines are not read.
    if (next() && std::strcmp(line, kEngineeringMarker) == 0) {
        while (!found && next())
            found = std::strcmp(line, idTag) == 0;
    }
    std::fclose(file);
    if (found)
        OCPPLogV16::postLog(6, LogEvent_Authorize, "It is engineering card start charging");
    return found;
}

// The connector number is not used: the answer is the same for all connectors.
bool OCPPServiceV16::isOfflineAndPublicPlace(int) {
    if (!isOffline())
        return false;
    return configuration_->integer(kConfiguration, "AllowOfflineTxForUnknownId") == 1;
}

// Asks the local list, then the cache, then the offline rule, and stops at the first yes. The
// caller sets presented to false beforehand; it comes back true when a table holds the tag,
// matched or not.
bool OCPPServiceV16::isWhiteListMatch(ChargingMode mode, int connectorId, const char* idTag,
                                      bool* presented) {
    if (configuration_->integer(kConfiguration, "LocalAuthListEnabled") == 1) {
        if (isListCacheMatch(mode, connectorId, idTag, kLocalList, presented)) {
            OCPPLogV16::postLog(6, LogEvent_Authorize, "identifier matched: Authorized List");
            return true;
        }
        OCPPLogV16::postLog(6, LogEvent_Authorize, "identifier no matched: Authorized List");
    }
    // A tag that the local list holds but does not accept must not be let in by an older entry in
    // the cache.
    if (*presented)
        return false;
    if (isAuthorizationCacheMatch(mode, connectorId, idTag, presented))
        return true;
    return isUnknownOfflineStart(mode, connectorId, *presented, "isWhiteListMatch");
}

// The exception for unknown tags: offline, allowed by the setting, found in no table so far, and
// not for a stop. The caller's name is used just for the log.
bool OCPPServiceV16::isUnknownOfflineStart(ChargingMode mode, int connectorId, bool presented,
                                           const char* caller) {
    if (presented || mode == CHARGING_MODE_STOP || !isOfflineAndPublicPlace(connectorId))
        return false;
    OCPPLogV16::postLog(6, LogEvent_Authorize,
                        "%s offline and ALLOW_OFFLINE_TX_FOR_UNKNOWN_ID is TRUE", caller);
    return true;
}

// With the cache switched off no table is read, but an unknown tag can still pass by the offline
// rule.
bool OCPPServiceV16::isAuthorizationCacheMatch(ChargingMode mode, int connectorId,
                                               const char* idTag, bool* presented) {
    if (configuration_->integer(kConfiguration, "AuthorizationCacheEnabled") == 1) {
        if (isListCacheMatch(mode, connectorId, idTag, kCache, presented)) {
            OCPPLogV16::postLog(6, LogEvent_Authorize, "identifier matched: Cached List");
            return true;
        }
        OCPPLogV16::postLog(6, LogEvent_Authorize,
                            "identifier no matched: Cached List, presented=%s",
                            *presented ? "TRUE" : "FALSE");
    }
    return isUnknownOfflineStart(mode, connectorId, *presented, "isAuthorizationCacheMatch");
}

// Polls once a millisecond until the answer with this number is there or time runs out. A negative
// timeout waits without end.
AuthorizationStatus_v16 OCPPServiceV16::waitForSendAuthorize(quint32 sequence, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The steady clock does not jump when the wall clock is set, so the wait keeps its length.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        AuthorizationStatus_v16 answer;
        // Looked at before the deadline, so an answer that is already there is taken even with a
        // timeout of 0.
        if (authorizationAnswered(sequence, &answer))
            return answer;
        // Less than a millisecond left counts as over, since another sleep would run past the
        // deadline.
        if (timeoutMs >= 0 && deadline - Clock::now() < std::chrono::milliseconds(1))
            return AUTHORIZATION_NO_ANSWER_v16;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- The running transaction's idTag and the invalid-id rule ----

std::string OCPPServiceV16::sessionIdTag() const {
    // The copy is made under the lock. A reference would leave the caller reading a text that
    // another thread may be replacing.
    std::lock_guard<std::mutex> lock(textMutex_);
    return sessionIdTag_;
}

std::string OCPPServiceV16::stopIdTag() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return stopIdTag_;
}

void OCPPServiceV16::setSessionIdTag(const char* idTag) {
    // The text is cut to 20 characters like the idTag fields, and null empties it. A longer tag
    // therefore does not equal the stored one in a later comparison.
    std::lock_guard<std::mutex> lock(textMutex_);
    sessionIdTag_ = idTagField(idTag);
}

void OCPPServiceV16::setStopIdTag(const char* idTag) {
    std::lock_guard<std::mutex> lock(textMutex_);
    stopIdTag_ = idTagField(idTag);
}

// Prepares a start: the stop reason goes back to 3, Local, and neither an awaited Authorize nor
// its answer is carried over. It has to run before expectAuthorization, whose number it would
// otherwise wipe out.
void OCPPServiceV16::clearIdTagInfo() {
    stopReason_ = 3;
    awaitedAuthorization_ = 0;
    authorizationAnswer_ = 0;
    const auto row = [&](const char* name) {
        return static_cast<DataBasePropertyDynamicKey_v16>(propertyDb_->name2key(kDynamic, name));
    };
    // Emptied rather than deleted, so the rows stay and read as having no transaction.
    for (const char* name :
         {"TransactionIdTagInfoStatus", "TransactionIdTagInfoParentID", "TransactionId"})
        updateDynamicStatus(row(name), "");
}

bool OCPPServiceV16::GetStopTransactionInvalidIdFlag() {
    return configuration_->text(kConfiguration, "StopTransactionOnInvalidId") == "1";
}

// Stops the supply once the session has used MaxEnergyOnInvalidId since its start. With 12000 Wh
// at the start and a limit of 500, a reading of 12499 goes on and one of 12500 stops.
void OCPPServiceV16::checkMaxEnergyOnInvalidId() {
    if (!service_)
        return;
    const MeterValue meter = service_->getMeterValues(static_cast<MeterMeasurementItem>(4));
    const float used = std::strtof(meter.value, nullptr) - static_cast<float>(startEnergy_.load());
    const long long limit = configuration_->integer(kConfiguration, "MaxEnergyOnInvalidId");
    if (used < static_cast<float>(limit))
        return;
    OCPPLogV16::postLog(7, LogEvent_Debug,
                        "stop charging, energy offer has exceeded MaxEnergyOnInvalidId (%d Wh)",
                        static_cast<int>(limit));
    // Both flags are changed before the status, so that code run by the status change already
    // finds the limit reached and the check switched off.
    energyLimitReached_ = true;
    checkEnergyLimit_ = false;
    setChargePointStatus(CHARGEPOINT_SUSPENDED_EVSE, CHARGEPOINT_NO_ERROR, true, true, false);
}

// ---- The local list and the cache: requests of the central system ----

OCPP_ERROR_v16 OCPPServiceV16::setSendLocalList(int listVersion, int count,
                                                cp__AuthorizationData* entries,
                                                cp__UpdateType type) {
    std::fputs("in OCPPServiceV16::setSendLocalList()\n", stderr);
    // A Differential update must be newer than the stored list: with version 5 stored, 5 is
    // refused and 6 is taken. A Full update replaces everything and may bring any version.
    const long long stored = configuration_->integer(kDynamic, "LocalAuthorizationListVersion");
    if (type == UpdateType_Differential && listVersion <= stored)
        return OCPP_ERROR_v16::LOCALLIST_VERSION_MISMATCH;
    // A Full list has to fit both limits as a whole and is refused before anything is changed. A
    // Differential one is not measured here; writeListRow makes room row by row.
    if (type == UpdateType_Full &&
        (count > configuration_->integer(kConfiguration, "LocalAuthListMaxLength") ||
         count > configuration_->integer(kConfiguration, "SendLocalListMaxLength")))
        return OCPP_ERROR_v16::DATABASEOUTOFBUFFER;
    OCPPServiceStatus_v16 former;
    {
        // One step with a session's check and change of the state: a card start and a
        // list update that meet give one of them BUSY.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        former = status_;
        if (former != IDLE_v16 && former != CHARGING_v16)
            return OCPP_ERROR_v16::BUSY;
        status_ = UPDATE_LOCAL_LIST_v16;
    }
    ShowOLEDInfo();
    // Runs without the mutex, so other threads are not held up by the database; the state set
    // above keeps sessions and further updates away.
    const OCPP_ERROR_v16 result = updateLocalList(listVersion, count, entries, type);
    {
        // Only the list's own state goes back: one set meanwhile (a reset) stays.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        // A variable is needed because a failed exchange writes the state it found into it. That
        // value is dropped.
        OCPPServiceStatus_v16 own = UPDATE_LOCAL_LIST_v16;
        status_.compare_exchange_strong(own, former);
    }
    ShowOLEDInfo();
    // Comes after the state is given back, so that a reset held off by the update finds the
    // service no longer busy with the list.
    runResetAskedWhileBusy();
    return result;
}

// An empty or absent list reports version 0, whatever number is stored, so the version always
// describes entries that exist.
OCPP_ERROR_v16 OCPPServiceV16::setGetLocalListVersion(int* listVersion) {
    std::fputs("in OCPPServiceV16::setGetLocalListVersion()\n", stderr);
    if (!listVersion)
        return OCPP_ERROR_v16::INVALIDDATA;
    *listVersion =
        whitelistDb_ && whitelistDb_->count(kLocalList) > 0
            ? static_cast<int>(configuration_->integer(kDynamic, "LocalAuthorizationListVersion"))
            : 0;
    return OCPP_ERROR_v16::NONE;
}

OCPP_ERROR_v16 OCPPServiceV16::setClearCache() {
    std::fputs("in OCPPServiceV16::setClearCache()\n", stderr);
    if (!whitelistDb_)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    // Clears the cached answers and leaves the local list as it is.
    return whitelistDb_->clear(kCache);
}

// ---- Writers ----

OCPP_ERROR_v16 OCPPServiceV16::updateLocalList(int listVersion, int count,
                                               cp__AuthorizationData* entries,
                                               cp__UpdateType type) {
    // Both databases are needed, since the list and its version number are written in one step.
    if (!whitelistDb_ || !propertyDb_)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (count > 0 && !entries)
        return OCPP_ERROR_v16::INVALIDDATA;
    // A Full list without entries has no version; a Differential one keeps its own.
    const int versionRow = propertyDb_->name2key(kDynamic, "LocalAuthorizationListVersion");
    char version[16];
    itostr(type == UpdateType_Full && count == 0 ? 0 : listVersion, version);
    const auto change = [&] {
        // A Full update empties the list inside the same step, so an error in a later entry also
        // brings back the rows removed here.
        if (type == UpdateType_Full) {
            const OCPP_ERROR_v16 cleared = whitelistDb_->clear(kLocalList);
            if (cleared != OCPP_ERROR_v16::NONE)
                return cleared;
        }
        for (int i = 0; i < count; ++i) {
            const cp__AuthorizationData& entry = entries[i];
            // An entry without a tag is passed over and does not fail the others.
            if (!entry.idTag || !entry.idTag[0])
                continue;
            OCPP_ERROR_v16 written;
            // An entry with idTagInfo is added or replaced, and one without it is a request to
            // delete the tag. The rows go through writeListRow, not updateLocalListRow, so the
            // statistics are counted once at the end and not for each row.
            if (entry.idTagInfo) {
                const std::string parent = idTagField(entry.idTagInfo->parentIdTag);
                written =
                    writeListRow(DATABASE_OPERATION_ADD, entry.idTag, entry.idTagInfo->expiryDate,
                                 parent.c_str(), entry.idTagInfo->status, kLocalList);
            } else {
                written = writeListRow(DATABASE_OPERATION_DELETE, entry.idTag, nullptr, nullptr, -1,
                                       kLocalList);
            }
            // The first error ends the loop and is handed to the surrounding step, which then
            // keeps nothing of the update.
            if (written != OCPP_ERROR_v16::NONE)
                return written;
        }
        return OCPP_ERROR_v16::NONE;
    };
    // The list and its version in one commit: an error or a kill keeps both old.
    const OCPP_ERROR_v16 result =
        whitelistDb_->update(*propertyDb_, kDynamic, versionRow, version, change);
    if (result != OCPP_ERROR_v16::NONE)
        return result;
    // Written past the configuration object: its text is read again before the answer.
    configuration_->getPropertyInfo(kDynamic, versionRow);
    // Counted after the commit, so the statistic shows what was really stored.
    updateStatisticCounters(DATABASE_STATISTICS_KEY_WHITELISTCACHEENTRIES, -1,
                            whitelistDb_->count(kLocalList));
    return OCPP_ERROR_v16::NONE;
}

OCPP_ERROR_v16 OCPPServiceV16::updateLocalListVersion(int version) {
    char text[16];
    itostr(version, text);
    // Stored before the update is answered: a GetLocalListVersion or Differential update
    // that follows the answer sees the new version, and a restart keeps it.
    return storeChargeConfiguration(
        kDynamic, propertyDb_->name2key(kDynamic, "LocalAuthorizationListVersion"), text);
}

OCPP_ERROR_v16 OCPPServiceV16::updateAuthorizationCache(DataBaseOperation_v16 op, const char* idTag,
                                                        timeval* expiry, const char* parentIdTag,
                                                        int status) {
    // A cache that is switched off, or an answer without a tag, means there is nothing to store;
    // that is a success and not an error for the caller.
    if (configuration_->integer(kConfiguration, "AuthorizationCacheEnabled") != 1 || !idTag ||
        !idTag[0])
        return OCPP_ERROR_v16::NONE;
    return updateLocalListRow(op, idTag, expiry, parentIdTag, status, kCache);
}

// Writes one row and brings the table's entry counter up to date. The number is read from the
// table, so it is right even when the write failed.
OCPP_ERROR_v16 OCPPServiceV16::updateLocalListRow(DataBaseOperation_v16 op, const char* idTag,
                                                  timeval* expiry, const char* parentIdTag,
                                                  int status, int table) {
    const OCPP_ERROR_v16 result = writeListRow(op, idTag, expiry, parentIdTag, status, table);
    if (whitelistDb_ && (table == kLocalList || table == kCache))
        updateStatisticCounters(table == kLocalList
                                    ? DATABASE_STATISTICS_KEY_WHITELISTCACHEENTRIES
                                    : DATABASE_STATISTICS_KEY_AUTHORIZATIONCACHEENTRIES,
                                -1, whitelistDb_->count(table));
    return result;
}

OCPP_ERROR_v16 OCPPServiceV16::writeListRow(DataBaseOperation_v16 op, const char* idTag,
                                            const timeval* expiry, const char* parentIdTag,
                                            int status, int table) {
    if (!whitelistDb_)
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (!idTag)
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    // A delete needs neither room nor an expiry, so it skips the steps below.
    if (op == DATABASE_OPERATION_DELETE)
        return whitelistDb_->delete_id(idTag, table);
    const std::string expiryDate = expiryText(expiry);
    // Making room and writing the row are one step: if the new row cannot be written, the row
    // dropped for it should not be lost.
    return whitelistDb_->update([&] {
        // A tag already in the table is replaced and needs no room. A new one in a full table
        // pushes out the first row: with a limit of 100 and 100 rows stored, the count stays 100.
        // The limit is the same for the list and the cache.
        if (!whitelistDb_->check_id_exists(idTag, table) &&
            whitelistDb_->count(table) >=
                configuration_->integer(kConfiguration, "LocalAuthListMaxLength")) {
            const OCPP_ERROR_v16 dropped = whitelistDb_->delete_firstrow(table);
            if (dropped != OCPP_ERROR_v16::NONE)
                return dropped == OCPP_ERROR_v16::DATABASEREADERROR
                           ? OCPP_ERROR_v16::DATABASEOUTOFBUFFER
                           : dropped;
        }
        // A missing parent is stored as an empty text, which isListCacheMatch reads as belonging
        // to no group.
        return whitelistDb_->set_id(idTag, expiryDate.c_str(), parentIdTag ? parentIdTag : "",
                                    status, table);
    });
}

// Compares an answer from the central system with the local list's row for the same tag and
// records a difference as the connector's error code. The row itself is not changed, and the
// parent is not compared.
void OCPPServiceV16::checkLocalListConflict(const char* idTag, timeval* expiry,
                                            const char* parentIdTag, int status) {
    (void)parentIdTag;
    if (!whitelistDb_ || !idTag ||
        configuration_->integer(kConfiguration, "LocalAuthListEnabled") != 1 ||
        !whitelistDb_->check_id_exists(idTag, kLocalList))
        return;
    // If the status cannot be read, -1 remains and differs from any real status, so this counts as
    // a conflict too.
    int stored = -1;
    whitelistDb_->get_status(idTag, &stored, kLocalList);
    bool conflict = false;
    if (stored != status) {
        OCPPLogV16::postLog(7, LogEvent_Debug, "%s status conflict in(%d), db(%d)",
                            "checkLocalListConflict", status, stored);
        conflict = true;
    } else {
        // Put into the same text form as the stored one, so the two can be compared as texts. No
        // expiry on either side gives two empty texts and no conflict.
        const std::string answered = expiryText(expiry);
        sqlite_cell kept = {};
        whitelistDb_->get_expirydate(idTag, kept, kLocalList);
        if (answered != kept) {
            OCPPLogV16::postLog(7, LogEvent_Debug, "%s expirydate conflict in(%s), db(%s)",
                                "checkLocalListConflict", answered.c_str(), kept);
            conflict = true;
        }
    }
    if (conflict)
        connectorErrorCode_ = CHARGEPOINT_LOCAL_LIST_CONFLICT;
}

// ---- Matching ----

bool OCPPServiceV16::isReservationHeld() const {
    // The id row stands for the whole reservation; once it is empty, the stored tag and parent no
    // longer restrict a start.
    return !configuration_->text(kDynamic, "ReservationId").empty();
}

// Says whether this table lets idTag start or stop. A stop needs the session's tag or one of the
// same parent group, and a start must respect a reservation; after that, the row's own status and
// expiry decide. The return value means usable, while presented means stored here at all.
bool OCPPServiceV16::isListCacheMatch(ChargingMode mode, int connectorId, const char* idTag,
                                      int table, bool* presented) {
    if (!whitelistDb_ || !idTag)
        return false;
    bool matched = false;
    // Stays true while the tag's own row still has to be judged; the stop rules below may settle
    // the matter without it.
    bool decide = true;
    if (mode == CHARGING_MODE_STOP) {
        const std::string session = sessionIdTag();
        // The session's own tag may stop it even when this table has no row for it.
        if (sameIgnoringCase(idTag, session.c_str())) {
            matched = true;
            decide = false;
        } else {
            sqlite_cell sessionParent = {};
            sqlite_cell parent = {};
            // Both parents are read from the same table. An empty one is no group: without that
            // test, two tags without parents would count as related.
            whitelistDb_->get_parentid(session.c_str(), sessionParent, table);
            whitelistDb_->get_parentid(idTag, parent, table);
            if (!sessionParent[0] || !parent[0] || !sameIgnoringCase(sessionParent, parent)) {
                printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::PARENTID_UNMATCHED),
                              connectorId, idTag, nullptr);
                decide = false;
            }
        }
    } else if (mode == CHARGING_MODE_START && isReservationHeld() &&
               !isReserveMatch(idTag, table)) {
        return false;
    }
    if (decide) {
        // Stays -1 when the status cannot be read, and the log line then shows that.
        int status = -1;
        sqlite_cell expiry = {};
        if (!whitelistDb_->check_id_exists(idTag, table)) {
            printLogEvent(3, -1, static_cast<int>(OCPP_ERROR_v16::NONE_IDTAG), connectorId, idTag,
                          nullptr);
        } else if (whitelistDb_->get_status(idTag, &status, table) != 0 || status != 0) {
            OCPPLogV16::postLog(6, LogEvent_Authorize, "The AuthorizationStatus is %d", status);
        } else if (whitelistDb_->get_expirydate(idTag, expiry, table) != OCPP_ERROR_v16::NONE ||
                   !expiry[0]) {
            // A row without an expiry date has no time limit.
            matched = true;
        } else {
            // Stored without a zone, as UTC; a zone the web back end wrote is applied.
            timeval until{};
            const int64_t now = OCPPClockV16::wallMs();
            // In milliseconds like the clock: 1000 s and 250000 us give 1000250. A date that
            // cannot be parsed gives 0 and so counts as long past.
            const int64_t untilMs =
                string_to_time_v16(expiry, &until) == 1
                    ? static_cast<int64_t>(until.tv_sec) * 1000 + until.tv_usec / 1000
                    : 0;
            // The tag is still good at the very millisecond of its expiry.
            if (untilMs >= now) {
                matched = true;
            } else {
                OCPPLogV16::postLog(6, LogEvent_Authorize, "The exipryDate is reached");
                // An expired tag of the session's group may still end the session, but it cannot
                // start one.
                matched = mode == CHARGING_MODE_STOP;
            }
        }
    }
    // Only ever set to true, so what an earlier table reported is kept when the same flag is
    // passed on to the next one.
    if (presented && whitelistDb_->check_id_exists(idTag, table))
        *presented = true;
    return matched;
}

// True for the tag that made the reservation or for one that shares its parent. The tag is
// compared exactly, the parents without regard to case.
bool OCPPServiceV16::isReserveMatch(const char* idTag, int table) {
    if (!idTag)
        return false;
    if (configuration_->text(kDynamic, "ReservationIdTag") == idTag)
        return true;
    const std::string reservationParent = configuration_->text(kDynamic, "ReservationParentIdType");
    if (reservationParent.empty() || !whitelistDb_)
        return false;
    // The parent comes from the table being asked, so a tag that this table does not know has none
    // and fails here.
    sqlite_cell parent = {};
    whitelistDb_->get_parentid(idTag, parent, table);
    return parent[0] && sameIgnoringCase(parent, reservationParent.c_str());
}
