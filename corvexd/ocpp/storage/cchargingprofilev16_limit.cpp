// The limit the installed profiles put on a connector at a moment.
#include "cchargingprofilev16.h"

int CChargingProfileV16::selectMaxProfile(int, int64_t, int) {
    return -1;
}
int CChargingProfileV16::selectTxDefaultProfile(int, int64_t, int) {
    return -1;
}
int CChargingProfileV16::selectTxProfile(int, int64_t, int) {
    return -1;
}
int CChargingProfileV16::getChargingProfileLimit(cs_charging_profiles_v16*, int64_t, int64_t,
                                                 float&, bool) {
    return 0;
}
int CChargingProfileV16::getLimitValue(int, int64_t, int64_t, float& limit,
                                       cp__ChargingRateUnitType&, bool) {
    limit = -1.0f;
    return 0;
}
void CChargingProfileV16::checkAndUpdateLimit(cs_charging_profiles_v16*, int64_t, char*) {}
