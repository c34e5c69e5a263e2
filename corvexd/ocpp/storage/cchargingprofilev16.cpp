// Stand-in bodies: the store keeps no profile.
#include "cchargingprofilev16.h"

#include <cstring>

CChargingProfileV16::CChargingProfileV16(QuovantIndex index, const QString& folder,
                                         double nominalVoltage, int phases, QObject* parent)
    : index_(index),
      folder_(folder),
      nominalVoltage_(nominalVoltage),
      phases_(phases),
      parent_(parent) {}

OCPP_ERROR_v16 CChargingProfileV16::updateChargingProfile(int, cp__ChargingProfile*) {
    return CHARGING_PROFILE_NO_SLOT_v16;
}

int CChargingProfileV16::setRemoteTransactionChargingProfile(int, cp__ChargingProfile*) {
    return 0;
}

int CChargingProfileV16::clearChargingProfile(int*, int*, cp__ChargingProfilePurposeType*, int*) {
    return 0;
}

int CChargingProfileV16::clearAllChargingProfile() {
    return 1;
}

void CChargingProfileV16::resetVars() {}

int CChargingProfileV16::getLimitValue(int, long, long, float& limit, cp__ChargingRateUnitType&,
                                       bool) {
    limit = -1.0f;
    return 0;
}

OCPP_ERROR_v16 CChargingProfileV16::getCompositeSchedule(timeval* now, int, int duration,
                                                         cp__ChargingRateUnitType* unit,
                                                         GetCompositeScheduleConfStruct_v16* out,
                                                         double, long) {
    if (!out)
        return OCPP_ERROR_v16::INVALIDDATA;
    // now may point into out.
    const timeval start = now ? *now : timeval{};
    std::memset(out->period, 0, sizeof(out->period));
    std::memset(out->minChargingRate, 0, sizeof(out->minChargingRate));
    out->periodCount = 0;
    out->startSchedule = {};
    out->duration = duration;
    out->chargingRateUnit = unit ? *unit : ChargingRateUnitType_A;
    out->scheduleStart.tv_sec = static_cast<int32_t>(start.tv_sec);
    out->scheduleStart.tv_usec = static_cast<int32_t>(start.tv_usec);
    out->status = 0;
    return OCPP_ERROR_v16::NONE;
}
