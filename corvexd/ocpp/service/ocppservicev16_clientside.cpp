// The service operations the OCPP client thread reaches: the connection texts it is
// given, the Authorize answer, registration and clock, and the stores of answers. They
// run on the caller's thread (mostly the client thread).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chargepointservice.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "system_actions.h"

namespace {
// Links the client thread's work to the service's settings and stored state. Loaded connection
// settings are posted on to the client, and answers are kept as dynamic properties. For Authorize,
// expectAuthorization hands out a number that must be in place before its answer arrives;
// authorizationStateChanged accepts only that number, and authorizationAnswered lets the waiting
// side poll for it. setLocalTime brings the system clock, then the service's RTC, to a given time.
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
// The system clock is left alone within this distance of the central system's time.
constexpr qint64 kClockToleranceMs = 2000;
}  // namespace

void OCPPServiceV16::setSoapHeader(const char* url, const char* second, const char* identity) {
    const char* const texts[] = {url, second, identity};
    for (int item = 0; item < 3; ++item) {
        // The array position is the item number the client receives: 0 for url, 1 for second, 2
        // for identity. QString::fromUtf8 makes its own copy, so the caller's texts need to last
        // only for this call.
        if (texts[item] && texts[item][0] && postMessage_)
            postMessage_->postSetHeader(clientThread_.get(), item, QString::fromUtf8(texts[item]));
    }
}

void OCPPServiceV16::configurationLoaded(int row, const std::string& value) {
    if (!postMessage_)
        return;
    const auto is = [&](const char* name) {
        return row == propertyDb_->name2key(kConfiguration, name);
    };
    if (is("CentralSystemURL")) {
        setSoapHeader(value.c_str(), nullptr, nullptr);
    } else if (is("ChargePointId")) {
        // Only an empty identity needs work here: the serial number is queued for storage in the
        // same row as its replacement.
        if (!value.empty())
            return;
        // The zeroed buffer stays an empty text if the lookup writes nothing, and then nothing is
        // posted.
        char serial[OCPPConfigurationV16::kValueSize + 1] = {};
        propertyDb_->get_value_by_key(kStatic,
                                      propertyDb_->name2key(kStatic, "ChargePointSerialNumber"),
                                      serial, sizeof serial);
        // An empty serial number would store an empty identity again, and again.
        if (serial[0])
            postChargeConfiguration(kConfiguration, row, serial);
    } else if (is("BasicAuthId")) {
        postMessage_->postSetAuthenticationUserId(clientThread_.get(),
                                                  QString::fromStdString(value));
    } else if (is("BasicAuthPwd")) {
        postMessage_->postSetAuthenticationPassword(clientThread_.get(),
                                                    QString::fromStdString(value));
    } else if (is("MessageTransportLayer")) {
        // Only the value 2 selects secure transport. The address is posted again after the flag,
        // so the client receives it with the new choice already queued ahead of it.
        postMessage_->postSetHttpSecure(clientThread_.get(), configurationInteger_v16(value) == 2);
        setSoapHeader(configuration_->text(kConfiguration, "CentralSystemURL").c_str(), nullptr,
                      nullptr);
        getIPAddress();
    }
}

// ---- Authorize answers ----

quint32 OCPPServiceV16::expectAuthorization() {
    quint32 sequence = ++authorizationSequence_;
    // Zero means no request, so the counter steps over it on wrapping: 4294967295 is followed by
    // 1.
    if (sequence == 0)
        sequence = ++authorizationSequence_;
    // Only one request is awaited at a time; a new number makes any answer to the previous one
    // stale.
    awaitedAuthorization_ = sequence;
    return sequence;
}

bool OCPPServiceV16::authorizationAnswered(quint32 sequence,
                                           AuthorizationStatus_v16* status) const {
    // One atomic load yields number and status together, so a status can't be paired with another
    // request's number.
    const quint64 answer = authorizationAnswer_.load();
    if (sequence == 0 || static_cast<quint32>(answer >> 32) != sequence)
        return false;
    if (status)
        *status = static_cast<AuthorizationStatus_v16>(answer & 0xffffffffu);
    return true;
}

void OCPPServiceV16::authorizationStateChanged(AuthorizationStatus_v16 status, quint32 sequence) {
    // A late answer belongs to a request nobody waits for any more.
    if (sequence == 0 || sequence != awaitedAuthorization_.load())
        return;
    // The number fills the upper 32 bits and the status the lower: number 5 with status 1 becomes
    // 0x0000000500000001. The cast to quint32 keeps a negative status from spreading sign bits
    // over the number.
    authorizationAnswer_ = (static_cast<quint64>(sequence) << 32) | static_cast<quint32>(status);
}

// ---- Registration, heartbeat and clock ----

bool OCPPServiceV16::skipSendHeartbeat() {
    return configuration_->text(kConfiguration, "SkipHeartBeat") == "1";
}

void OCPPServiceV16::setLocalTime(timeval t) {
    // The clock is not moved during charging, so no time step from here falls within a charge.
    if (status_ == CHARGING_v16)
        return;
    // Both times are compared in milliseconds: 10 s and 500000 us give 10500, and against a
    // current 9000 the distance of 1500 leaves the clock alone.
    const qint64 target = static_cast<qint64>(t.tv_sec) * 1000 + t.tv_usec / 1000;
    const qint64 now = OCPPClockV16::wallMs();
    if (std::llabs(target - now) <= kClockToleranceMs)
        return;
    // The old time is taken before the clock moves, because the RTC call below needs both times.
    const QDateTime old = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    timespec wall{};
    wall.tv_sec = t.tv_sec;
    wall.tv_nsec = static_cast<long>(t.tv_usec) * 1000;
    if (systemActions().setClock(wall) != 0) {
        OCPPLogV16::postLog(3, LogEvent_Debug, "set local time failed: %s", std::strerror(errno));
        return;
    }
    if (service_)
        service_->setRTCDateTime(old, QDateTime::fromMSecsSinceEpoch(target, Qt::UTC));
}

bool OCPPServiceV16::reSendBootNotification() {
    const long long retries = configuration_->integer(kConfiguration, "BootNotificationRetries");
    // Zero and values below -1 allow no retry, and -1 allows them without limit. With 3,
    // bootAttempts_ of 3 still passes and 4 does not.
    if (retries == 0 || retries < -1)
        return false;
    return retries == -1 || bootAttempts_ <= retries;
}

void OCPPServiceV16::startBootNotificationTimer(bool on) {
    setTimerRunning(TIMER_BOOT_NOTIFICATION, on);
}

void OCPPServiceV16::startBootProcessTimer(bool on) {
    setTimerRunning(TIMER_BOOT_PROCESS, on);
}

// ---- Stores of answers ----

void OCPPServiceV16::setIdTagInfo(int status, const char* parentIdTag, int transactionId,
                                  bool storeId) {
    const auto row = [&](const char* name) {
        return static_cast<DataBasePropertyDynamicKey_v16>(propertyDb_->name2key(kDynamic, name));
    };
    char text[16];
    std::snprintf(text, sizeof text, "%d", status);
    updateDynamicStatus(row("TransactionIdTagInfoStatus"), text);
    // A null parent is stored as an empty text, so a parent left from an earlier answer does not
    // remain.
    updateDynamicStatus(row("TransactionIdTagInfoParentID"), parentIdTag ? parentIdTag : "");
    // Without storeId, the stored TransactionId keeps its previous value.
    if (!storeId)
        return;
    std::snprintf(text, sizeof text, "%d", transactionId);
    updateDynamicStatus(row("TransactionId"), text);
}
