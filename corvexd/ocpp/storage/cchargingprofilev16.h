// STAND-IN: the charging-profile store. It is built with the nominal voltage and phase
// count the service gives, but holds no profile yet: installing is refused (no free slot,
// 45), clearing finds nothing to clear, no profile gives a limit and the composite
// schedule has no period. Not a QObject; owned by the service, which calls it on its
// callers' threads.
#pragma once

#include <sys/time.h>

#include <QString>
#include <cstdint>

#include "ocpperror_v16.h"
#include "ocpppayload_v16.h"
#include "qv_shm.h"

class QObject;

// The GetCompositeSchedule result; zeroed by the caller.
struct CompositeSchedulePeriod_v16 {
    int32_t startPeriod;
    char limit[16];
    int32_t numberPhases;
};
struct GetCompositeScheduleConfStruct_v16 {
    int32_t status;  // 0 Accepted, 1 Rejected
    int32_t connectorId;
    struct {
        int32_t tv_sec;
        int32_t tv_usec;
    } scheduleStart;
    int32_t duration;
    struct {
        int32_t tv_sec;
        int32_t tv_usec;
    } startSchedule;
    int32_t chargingRateUnit;
    int32_t periodCount;  // at most 32
    CompositeSchedulePeriod_v16 period[32];
    char minChargingRate[16];
};

// Results of the store beside the named codes: no free slot for a new profile, and no
// profile matched a clear request.
constexpr OCPP_ERROR_v16 CHARGING_PROFILE_NO_SLOT_v16 = static_cast<OCPP_ERROR_v16>(45);
constexpr OCPP_ERROR_v16 CHARGING_PROFILE_NONE_CLEARED_v16 = static_cast<OCPP_ERROR_v16>(46);

class CChargingProfileV16 {
public:
    // parent is kept, not owned.
    CChargingProfileV16(QuovantIndex index, const QString& folder, double nominalVoltage,
                        int phases, QObject* parent);
    CChargingProfileV16(const CChargingProfileV16&) = delete;
    CChargingProfileV16& operator=(const CChargingProfileV16&) = delete;

    double nominalVoltage() const { return nominalVoltage_; }
    int phases() const { return phases_; }

    // CHARGING_PROFILE_NO_SLOT_v16: nothing is installed.
    OCPP_ERROR_v16 updateChargingProfile(int connectorId, cp__ChargingProfile* profile);
    // 1 when installed: 0.
    int setRemoteTransactionChargingProfile(int connectorId, cp__ChargingProfile* profile);
    // 1 when a profile was removed: 0.
    int clearChargingProfile(int* id, int* connectorId, cp__ChargingProfilePurposeType* purpose,
                             int* stackLevel);
    // 1: the store is empty.
    int clearAllChargingProfile();
    void resetVars();
    // 0 with limit -1.0: no profile gives a limit.
    int getLimitValue(int connectorId, long start, long now, float& limit,
                      cp__ChargingRateUnitType& unit, bool resetSaved);
    // NONE with an Accepted schedule of no period over the duration, starting now.
    OCPP_ERROR_v16 getCompositeSchedule(timeval* now, int connectorId, int duration,
                                        cp__ChargingRateUnitType* unit,
                                        GetCompositeScheduleConfStruct_v16* out, double maxAmpere,
                                        long startCharging);

private:
    QuovantIndex index_;
    QString folder_;
    double nominalVoltage_;
    int phases_;
    QObject* parent_;
};
