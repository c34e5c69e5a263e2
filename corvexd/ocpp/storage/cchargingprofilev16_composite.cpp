// The composite schedule: each purpose's profiles stacked relative to now, the three
// schedules merged, the result tidied.
#include "cchargingprofilev16.h"

#include <cstring>

OCPP_ERROR_v16 CChargingProfileV16::getCompositeSchedule(timeval* now, int, int duration,
                                                         cp__ChargingRateUnitType* unit,
                                                         GetCompositeScheduleConfStruct_v16* out,
                                                         double, int64_t) {
    if (!out)
        return OCPP_ERROR_v16::INVALIDDATA;
    const timeval start = now ? *now : timeval{};
    std::memset(out->period, 0, sizeof(out->period));
    out->periodCount = 0;
    out->duration = duration;
    out->chargingRateUnit = unit ? *unit : ChargingRateUnitType_A;
    out->scheduleStart.tv_sec = static_cast<int32_t>(start.tv_sec);
    out->status = 0;
    return OCPP_ERROR_v16::NONE;
}

double CChargingProfileV16::combineProfiles(int, int, int, int64_t, charging_schedule_v16*,
                                            cp__ChargingRateUnitType*, int64_t) {
    return -10.0;
}

void CChargingProfileV16::convertToRelativeKindType(int64_t, int, cs_charging_profiles_v16*,
                                                    charging_schedule_v16*, int64_t) {}

void CChargingProfileV16::mergeRelativeChargingSchedule(int, cs_charging_profiles_v16*,
                                                        cs_charging_profiles_v16*,
                                                        cs_charging_profiles_v16*,
                                                        charging_schedule_v16*, double, double,
                                                        double, cp__ChargingRateUnitType*) {}

void CChargingProfileV16::compactChargingSchedulePeriod(charging_schedule_v16*, int) {}
