// Current limits, the smart-charging requests and local load management. Built: the
// charger's maximum, the limit in force and what load management asks and allots. The
// smart-charging requests, the profile limit of a running session, the identity, phase
// rotation and fallback are stand-ins until their block is built: the requests answer
// through the test hook, no profile limit applies, the identity is empty.
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chargepointservice.h"
#include "networkstatus.h"
#include "ocppservicev16.h"
#include "qv_root.h"

namespace {
constexpr const char* kCurrentDebug = "/tmp/enable_calccur_debug";

bool currentDebug() {
    return QFileInfo::exists(QString::fromStdString(qv_path(kCurrentDebug)));
}
}  // namespace

OCPP_ERROR_v16 OCPPServiceV16::setSetChargingProfile(int, cp__ChargingProfile* profile) {
    return profile ? standInRequestResult() : OCPP_ERROR_v16::INVALIDDATA;
}
OCPP_ERROR_v16 OCPPServiceV16::setClearChargingProfile(int*, int*, cp__ChargingProfilePurposeType*,
                                                       int*) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setGetCompositeSchedule(int, int, cp__ChargingRateUnitType*,
                                                       GetCompositeScheduleConfStruct_v16*) {
    return standInRequestResult();
}
void OCPPServiceV16::recvCGIClearChargingProfile() {}
void OCPPServiceV16::updateChargingProfileLimit(timeval*) {}
const char* OCPPServiceV16::getLogicalID() {
    return "";
}
int OCPPServiceV16::getConnectorPhaseRotation() {
    return 0;
}
void OCPPServiceV16::updateFallbackAmpfromMaster(int) {}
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
        if (value != 0.0 && (lowest == 0.0 || value < lowest))
            lowest = value;
    }
    return lowest * 10.0;
}

void OCPPServiceV16::CalculateMaxAmpere(int nAmpLimit) {
    const int charger = static_cast<int>(getMinAmperageSetting());
    int limit = charger;
    if (nAmpLimit != -1)
        limit = std::min(nAmpLimit, limit);
    maxAmpereNoLLM_ = limit;
    if (networkLinkData().llm_enable)
        limit = std::min(LLMAmpere_.load(), limit);
    const int profile = chargingProfileAmpere_;
    if (profile >= 0)
        limit = std::min(profile, limit);
    if (energyLimitReached_)
        limit = 0;
    maxAmpere_ = limit;
    if (currentDebug())
        std::printf("%s - currentAmpere=%d, maxAmpere=%d, getMinAmperageSetting()=%d , "
                    "nAmpLimit=%d , LLMAmpere=%d chargingProfileAmpere=%d\n",
                    "CalculateMaxAmpere", currentAmpere_.load(), limit, charger, nAmpLimit,
                    LLMAmpere_.load(), profile);
    if (limit != currentAmpere_)
        std::fprintf(stderr,
                     "CalculateMaxAmpere(): maxAmpere=%d, maxAmpereNoLLM=%d, "
                     "chargingProfileAmpere=%d\n",
                     limit, maxAmpereNoLLM_.load(), profile);
}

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
    return static_cast<int>(service_->getRMSCurrent(static_cast<quint8>(phase)) * 10.0);
}

void OCPPServiceV16::setLLMMaxAmp(int amp) {
    LLMAmpere_ = amp;
    CalculateMaxAmpere(-1);
    SetNowAmpere(false);
}

bool OCPPServiceV16::isLLMAllowCharging() {
    if (!networkLinkData().llm_enable)
        return true;
    return LLMAmpere_ > 0;
}
