// Current limits, the smart-charging requests and local load management: the charger's
// maximum, the profile limit of a running session, the limit in force, and what load
// management asks and allots.
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chargepointservice.h"
#include "converters.h"
#include "ip_setting_id.h"
#include "ocppclockv16.h"
#include "ocpplogv16.h"
#include "networkstatus.h"
#include "ocppservicev16.h"
#include "qv_root.h"

namespace {
// The file's existence alone switches the trace on. currentDebug looks for it at each call, so
// tracing can be turned on and off while the process runs.
constexpr const char* kCurrentDebug = "/tmp/enable_calccur_debug";

bool currentDebug() {
    return QFileInfo::exists(QString::fromStdString(qv_path(kCurrentDebug)));
}
}  // namespace

namespace {
// Only 0 and 1 pass: in OCPP, connector 0 stands for the charge point as a whole, and 1 is the
// single outlet.
bool badConnector(int connectorId) {
    return connectorId < 0 || connectorId >= 2;
}
}  // namespace

// Checks run from the cheapest refusal to the store, so a profile that fails one never reaches
// updateChargingProfile. The null test has to come before the purpose tests, which read through
// the pointer.
OCPP_ERROR_v16 OCPPServiceV16::setSetChargingProfile(int connectorId,
                                                     cp__ChargingProfile* profile) {
    if (badConnector(connectorId))
        return OCPP_ERROR_v16::INVALIDCONNECTORID;
    if (const OCPP_ERROR_v16 busy = resetOrUpdateRefusal(); busy != OCPP_ERROR_v16::NONE)
        return busy;
    // Read once, so the whole decision rests on one state even if another thread changes status_
    // meanwhile.
    const OCPPServiceStatus_v16 state = status_;
    if (!profile)
        return OCPP_ERROR_v16::INVALIDDATA;
    if (profile->chargingProfilePurpose == ChargingProfilePurposeType_ChargePointMaxProfile &&
        connectorId != 0)
        return OCPP_ERROR_v16::INVALIDCONNECTORID;
    // A TxProfile belongs to a running session on a real connector, hence the refusal outside
    // charging and for connector 0. One that names no transaction is taken for the session now
    // running.
    if (profile->chargingProfilePurpose == ChargingProfilePurposeType_TxProfile) {
        if (state != CHARGING_v16)
            return OCPP_ERROR_v16::INVALIDDATA;
        if (connectorId == 0)
            return OCPP_ERROR_v16::INVALIDCONNECTORID;
        if (profile->transactionId) {
            const std::string running = configuration_->text(DATABASE_PROPERTY_TABLE_DYNAMIC,
                                                             "TransactionId");
            // The empty test matters because atoi turns "" into 0: without it, a profile for
            // transaction 0 would match when no id is stored.
            if (running.empty() || std::atoi(running.c_str()) != *profile->transactionId)
                return OCPP_ERROR_v16::INVALIDTRANSACTIONID;
        }
    }
    if (!chargingProfile_)
        return OCPP_ERROR_v16::NOSERVICE;
    return chargingProfile_->updateChargingProfile(connectorId, profile);
}

// A null pointer means that the filter was not given. With all four null the whole store is
// cleared, otherwise the filters are passed on as they came. Any answer from the store other than
// 1 is reported as none cleared.
OCPP_ERROR_v16 OCPPServiceV16::setClearChargingProfile(int* id, int* connectorId,
                                                       cp__ChargingProfilePurposeType* purpose,
                                                       int* stackLevel) {
    if (connectorId && badConnector(*connectorId))
        return OCPP_ERROR_v16::INVALIDCONNECTORID;
    if (!chargingProfile_)
        return CHARGING_PROFILE_NONE_CLEARED_v16;
    const int cleared = !id && !connectorId && !purpose && !stackLevel
                            ? chargingProfile_->clearAllChargingProfile()
                            : chargingProfile_->clearChargingProfile(id, connectorId, purpose,
                                                                     stackLevel);
    return cleared == 1 ? OCPP_ERROR_v16::NONE : CHARGING_PROFILE_NONE_CLEARED_v16;
}

// out is both input and output: the caller sets scheduleStart before the call, as the schedule is
// computed from that moment. A null unit asks for amperes.
OCPP_ERROR_v16 OCPPServiceV16::setGetCompositeSchedule(int connectorId, int duration,
                                                       cp__ChargingRateUnitType* unit,
                                                       GetCompositeScheduleConfStruct_v16* out) {
    if (!out)
        return OCPP_ERROR_v16::INVALIDDATA;
    cp__ChargingRateUnitType requested = unit ? *unit : ChargingRateUnitType_A;
    // Outside charging the start is passed as 0, so that the start time of an earlier session is
    // not used.
    const int64_t startCharging = status_ == CHARGING_v16 ? startTimeSec_.load() : 0;
    out->connectorId = connectorId;
    if (badConnector(connectorId)) {
        out->status = 1;
        return OCPP_ERROR_v16::INVALIDCONNECTORID;
    }
    OCPPLogV16::postLog(7, LogEvent_Debug, "startChargingSec=%ld",
                        static_cast<long>(startCharging));
    timeval now{};
    now.tv_sec = out->scheduleStart.tv_sec;
    now.tv_usec = out->scheduleStart.tv_usec;
    const double charger = getMinAmperageSetting();
    OCPP_ERROR_v16 result = OCPP_ERROR_v16::NOSERVICE;
    if (chargingProfile_)
        result = chargingProfile_->getCompositeSchedule(&now, connectorId, duration, &requested,
                                                        out, charger, startCharging);
    // The count is read even when there is no store to write it, so the caller must hand in a
    // structure whose periodCount starts at 0.
    if (out->periodCount == 0) {
        // No profile contributes: the charger's maximum for the whole schedule. A W limit is
        // the total power of the unit's phases.
        CalculateMaxAmpere(-1);
        CompositeSchedulePeriod_v16& period = out->period[0];
        std::memset(&period, 0, sizeof period);
        // charger is in 0.1 A and the period is in amperes: 320 becomes 32.0.
        double value = charger / 10.0;
        period.numberPhases = 1;
        if (requested == ChargingRateUnitType_W) {
            // The reading only selects a nominal voltage, so the reported power does not drift
            // with the mains. The threshold lies midway between the two: 230 V counts as 240, 215
            // V as 208, and a missing service also gives 208.
            const double volts = service_ && service_->getRMSVoltage(1) >= 224.0 ? 240.0 : 208.0;
            period.numberPhases = unitPhases();
            value = amperes_to_watts(value, volts, period.numberPhases);
        }
        ftostr(static_cast<float>(value), period.limit);
        out->periodCount = 1;
    }
    return result;
}

void OCPPServiceV16::clearAllChargingProfile() {
    if (chargingProfile_)
        chargingProfile_->clearAllChargingProfile();
}

void OCPPServiceV16::recvCGIClearChargingProfile() {
    if (chargingProfile_)
        chargingProfile_->clearAllChargingProfile();
}

// Both the reported schedule and the enforced watt limit take their phase count from here, so they
// divide power the same way. Without a service one phase is assumed.
int OCPPServiceV16::unitPhases() const {
    return service_ && service_->getIsThreePhase() ? 3 : 1;
}

// Turns the store's answer for connector 1 into chargingProfileAmpere_, in 0.1 A. A negative value
// there means that no profile limits the session, while 0 is a real limit that stops the current.
// The caller must still run applyCurrentLimit to put the result in force.
void OCPPServiceV16::takeProfileLimit(int64_t start, int64_t now, bool resetSaved) {
    if (!chargingProfile_) {
        chargingProfileAmpere_ = -1;
        return;
    }
    // A busy store leaves the limit untouched: the last known limit stays in force, so that
    // a profile being installed does not lift the cap meanwhile.
    constexpr float kUntouched = -2.0f;
    float limit = kUntouched;
    cp__ChargingRateUnitType unit = ChargingRateUnitType_A;
    chargingProfile_->getLimitValue(1, start, now, limit, unit, resetSaved);
    // The exact comparison is sound because -2 has an exact float form and the variable keeps it
    // unless the store writes to it.
    if (limit == kUntouched)
        return;
    if (limit < 0.0f) {
        chargingProfileAmpere_ = static_cast<int>(limit);
        return;
    }
    // Down to the tenth, never above the limit; the decimal text as a float lies just below
    // or above its value (16.3 reads 16.2999992), which the tolerance takes in.
    constexpr double kFloatTolerance = 1e-4;
    if (unit == ChargingRateUnitType_W) {
        // Per phase at the voltage measured now; without a voltage nothing is allowed.
        const double volts = service_ ? service_->getRMSVoltage(1) : 0.0;
        double amperes = watts_to_amperes(limit, volts, unitPhases());
        // A watt limit worth less than 6 A becomes 0: 5.9 A gives no current rather than 59.
        // Limits given in amperes do not pass through this cut.
        if (amperes < 6.0)
            amperes = 0.0;
        chargingProfileAmpere_ = static_cast<int>(std::floor(amperes * 10.0 + kFloatTolerance));
        return;
    }
    // For 16.3 the product is about 162.999992; the tolerance lifts it just past 163 before floor,
    // which would otherwise give 162. A limit of 16.38 still goes down to 163.
    chargingProfileAmpere_ =
        static_cast<int>(std::floor(static_cast<double>(limit) * 10.0 + kFloatTolerance));
}

// A null time means the wall clock, in whole seconds. The profile limit is stored first because
// applyCurrentLimit relies on its inputs being written before it is entered.
void OCPPServiceV16::updateChargingProfileLimit(timeval* now) {
    const int64_t at = now ? now->tv_sec : OCPPClockV16::wallMs() / 1000;
    takeProfileLimit(startTimeSec_, at, false);
    applyCurrentLimit(false);
}

// The pointer is good until the same thread calls again or ends; a caller that needs the text
// longer must copy it. Without a configuration the text is empty.
const char* OCPPServiceV16::getLogicalID() {
    // Each calling thread keeps its own copy: no other thread rewrites it while it is read.
    thread_local std::string id;
    id = configuration_ ? configuration_->text(DATABASE_PROPERTY_TABLE_CONFIGURATION,
                                               "ChargePointId")
                        : std::string();
    return id.c_str();
}

int OCPPServiceV16::getConnectorPhaseRotation() {
    const std::string text =
        configuration_ ? configuration_->text(DATABASE_PROPERTY_TABLE_CONFIGURATION,
                                              "ConnectorPhaseRotation")
                       : std::string();
    // Stored values 2 to 10 map to 0 to 8. Anything else gives 6, including empty or non-numeric
    // text, which atoi reads as 0.
    const int n = std::atoi(text.c_str());
    return n >= 2 && n <= 10 ? n - 2 : 6;
}

// Compared with the shared network data first, so a repeated value causes no message.
void OCPPServiceV16::updateFallbackAmpfromMaster(int amp) {
    if (amp == networkLinkData().fallback)
        return;
    char text[16];
    itostr(amp, text);
    sendIPSettingsNetwardenIpc(IP_LLM_FALLBACK, text);
}

void OCPPServiceV16::LLMConnectionStateChanged(ChargePointLLMConnectionStatus) {}

// The smallest of the configured ratings that is not 0, in 0.1 A.
double OCPPServiceV16::getMinAmperageSetting() {
    const auto rating = [this](int table, const char* name) {
        return std::atof(configuration_->text(table, name).c_str());
    };
    const double connector = rating(DATABASE_PROPERTY_TABLE_STATIC, "MaxAmperageConnector");
    const double hardware = rating(DATABASE_PROPERTY_TABLE_PARAMETER, "MaxAmperageHWSetting");
    const double firmware = rating(DATABASE_PROPERTY_TABLE_CONFIGURATION, "MaxAmperageFWSetting");
    if (currentDebug()) {
        std::printf("%s - maxAmperageConnector = %f\n", "getMinAmperageSetting", connector);
        std::printf("%s - maxAmperageHWSetting = %f\n", "getMinAmperageSetting", hardware);
        std::printf("%s - maxAmperageFWSetting = %f\n", "getMinAmperageSetting", firmware);
    }
    double lowest = 0.0;
    for (const double value : {connector, hardware, firmware}) {
        // A 0, which is also what atof gives for empty text, counts as not configured and must not
        // win as the smallest. Ratings of 32, 0 and 16 give 16, returned as 160; if all three are
        // 0 the result is 0 and no current is offered.
        if (value != 0.0 && (lowest == 0.0 || value < lowest))
            lowest = value;
    }
    return lowest * 10.0;
}

// Refreshes maxAmpere_ and maxAmpereNoLLM_ without handing anything to the board, so
// currentAmpere_ stays as last offered.
void OCPPServiceV16::CalculateMaxAmpere(int nAmpLimit) {
    computeMaxAmpere(nAmpLimit);
}

void OCPPServiceV16::applyCurrentLimit(bool applied) {
    // Two threads may compute from different inputs and hand their results to the board in
    // the other order. Each entry counts itself after its caller's inputs are written; a
    // computation that another entry crossed is repeated, so the last one handed over saw
    // the last inputs. The repeats end once the other threads stop entering.
    unsigned seen = ++limitEntries_;
    for (;;) {
        offerCurrent(computeMaxAmpere(-1), applied);
        // If this thread entered as number 5 and another entered meanwhile, the counter reads 6
        // and the limit is computed again with the other thread's inputs.
        const unsigned now = limitEntries_;
        if (now == seen)
            return;
        seen = now;
    }
}

void OCPPServiceV16::offerCurrent(int limit, bool applied) {
    currentAmpere_ = limit;
    if (applied)
        appliedAmpere_ = limit;
    if (service_) {
        // The board takes 16 bits without a sign: unclamped, -1 would wrap to 65535 and offer the
        // highest current instead of none.
        service_->setCurrentCapacity(static_cast<quint16>(std::clamp(limit, 0, 0xFFFF)));
        service_->setLLMReduceCurrent(0);
    }
}

// Narrows the limit step by step, in 0.1 A; -1 means no extra cap from the caller. With a charger
// maximum of 320, an allotment of 160 and a profile limit of 100, the result is 100.
int OCPPServiceV16::computeMaxAmpere(int nAmpLimit) {
    const int charger = static_cast<int>(getMinAmperageSetting());
    int limit = charger;
    if (nAmpLimit != -1)
        limit = std::min(nAmpLimit, limit);
    // Saved before the allotment is applied, because getNeedMaxAmp reports it as the demand. Saved
    // later, a small allotment would lower the next request and the charger could not ask for more
    // again.
    maxAmpereNoLLM_ = limit;
    if (networkLinkData().llm_enable)
        limit = std::min(LLMAmpere_.load(), limit);
    const int profile = chargingProfileAmpere_;
    if (profile >= 0)
        limit = std::min(profile, limit);
    // Comes last so that a reached energy limit overrides every other input.
    if (energyLimitReached_)
        limit = 0;
    maxAmpere_ = limit;
    if (currentDebug())
        std::printf(
            "%s - currentAmpere=%d, maxAmpere=%d, getMinAmperageSetting()=%d , "
            "nAmpLimit=%d , LLMAmpere=%d chargingProfileAmpere=%d\n",
            "CalculateMaxAmpere", currentAmpere_.load(), limit, charger, nAmpLimit,
            LLMAmpere_.load(), profile);
    // currentAmpere_ still holds the last offer here, so the line is logged only when the limit is
    // about to change.
    if (limit != currentAmpere_)
        std::fprintf(stderr,
                     "CalculateMaxAmpere(): maxAmpere=%d, maxAmpereNoLLM=%d, "
                     "chargingProfileAmpere=%d\n",
                     limit, maxAmpereNoLLM_.load(), profile);
    return limit;
}

// The demand is raised while authorization is pending on a preparing or charging connector, before
// getCurrentAmp reports any current, so an allotment can be made ahead of charging.
int OCPPServiceV16::getNeedMaxAmp() {
    const OCPPServiceStatus_v16 state = status_;
    const int connector = connectorStatus_;
    if (state == WAIT_CONTROLBOARD_RESPONSE_v16 || state == CHARGING_v16 ||
        (state == WAIT_AUTHORIZATION_v16 &&
         (connector == CHARGEPOINT_PREPARING || connector == CHARGEPOINT_CHARGING)))
        return maxAmpereNoLLM_;
    return 0;
}

int OCPPServiceV16::getCurrentAmp() {
    const OCPPServiceStatus_v16 state = status_;
    if (state == WAIT_CONTROLBOARD_RESPONSE_v16 || state == CHARGING_v16)
        return currentAmpere_;
    return 0;
}

int OCPPServiceV16::getRealAmp(int phase) {
    if (!service_)
        return 0;
    // In 0.1 A, cut and not rounded: 15.97 A gives 159.
    return static_cast<int>(service_->getRMSCurrent(static_cast<quint8>(phase)) * 10.0);
}

// The allotment, in 0.1 A, is stored before the recomputation so that it is seen there. It lowers
// the limit only while llm_enable is set.
void OCPPServiceV16::setLLMMaxAmp(int amp) {
    LLMAmpere_ = amp;
    applyCurrentLimit(false);
}

// Looks at the allotment alone; a profile limit of 0 or a reached energy limit does not show here.
bool OCPPServiceV16::isLLMAllowCharging() {
    if (!networkLinkData().llm_enable)
        return true;
    return LLMAmpere_ > 0;
}
