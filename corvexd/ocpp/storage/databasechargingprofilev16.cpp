#include "databasechargingprofilev16.h"

// Stubs until the table operations are written.

namespace {
const db_table kTables[] = {{0, "charging_profile_ChargePointMaxProfile", nullptr, 0, nullptr, -1}};
}

const ocpp_database db_charging_profile_v16 = {"ocpp16-charging-profile.sqlite3", kTables, 0};

DatabaseChargingProfileV16::DatabaseChargingProfileV16(QuovantIndex index, const QString& folder,
                                                       QObject* parent)
    : DatabaseObjectV16(&db_charging_profile_v16, index, folder, parent) {}

OCPP_ERROR_v16 DatabaseChargingProfileV16::addrow_Profile_and_Schedule(int, charging_profile_v16,
                                                                       int) {
    return OCPP_ERROR_v16::DATABASENOTEXIST;
}
OCPP_ERROR_v16 DatabaseChargingProfileV16::addrow_Period(int, charging_schedule_period_v16, int,
                                                         int) {
    return OCPP_ERROR_v16::DATABASENOTEXIST;
}
int DatabaseChargingProfileV16::getrow_Profile_and_Schedule(int, int, charging_profile_v16*) {
    return 0;
}
int DatabaseChargingProfileV16::getrow_Period(int, int, int, charging_schedule_period_v16*) {
    return 0;
}
OCPP_ERROR_v16 DatabaseChargingProfileV16::deleterow_Profile_and_Schedule(int, int) {
    return OCPP_ERROR_v16::DATABASENOTEXIST;
}
OCPP_ERROR_v16 DatabaseChargingProfileV16::deleterow_Period(int, int, int) {
    return OCPP_ERROR_v16::DATABASENOTEXIST;
}
int DatabaseChargingProfileV16::check_chargingProfile_exists(const char*, int) {
    return 0;
}
int DatabaseChargingProfileV16::count_Profile_and_Schedule(int) {
    return 0;
}
int DatabaseChargingProfileV16::count_Period(int) {
    return 0;
}
OCPP_ERROR_v16 DatabaseChargingProfileV16::clear(int) {
    return OCPP_ERROR_v16::DATABASENOTEXIST;
}
OCPP_ERROR_v16 DatabaseChargingProfileV16::clear_all() {
    return OCPP_ERROR_v16::DATABASENOTEXIST;
}
OCPP_ERROR_v16 DatabaseChargingProfileV16::rewrite(const std::function<void()>& writes) {
    writes();
    return OCPP_ERROR_v16::NONE;
}
