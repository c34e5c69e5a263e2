// The charging-profile store: up to 10 profiles of each of the three purposes in fixed
// slots, mirrored in the charging-profile database; the current limit the profiles put on a
// connector at a moment; the composite schedule of GetCompositeSchedule.
//
// Not a QObject and no thread of its own: the service calls it on its callers' threads.
// The changing operations are kept apart by the busy flag (test-and-set: a second caller
// gets the busy answer at once); readers give their busy answer while it is set. The slots
// themselves change under a mutex held only to copy them, so a reader never sees a slot
// half rewritten.
#pragma once

#include <sys/time.h>

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "databasechargingprofilev16.h"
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

// Where the store's trace points go. At each point wanted() decides: true, the line is
// formatted and handed to line(); false, skipped() is called and nothing is formatted.
class ChargingProfileTrace {
public:
    virtual ~ChargingProfileTrace() = default;
    virtual bool wanted() = 0;
    virtual void line(const char* text) = 0;
    virtual void skipped() = 0;
};

// The daemon's trace: the line on standard output while "/tmp/enable_charging_profile_debug"
// exists, else a pause of 2 ms at the point.
class ChargingProfileDebugTrace : public ChargingProfileTrace {
public:
    bool wanted() override;
    void line(const char* text) override;
    void skipped() override;
};

class CChargingProfileV16 {
public:
    static constexpr int kSlots = 10;
    static constexpr int kPurposes = 3;

    // parent is kept, not owned; it is also the database object's parent. trace null: the
    // daemon's trace; else not owned, and it must outlive the store.
    CChargingProfileV16(QuovantIndex index, const QString& folder, double nominalVoltage,
                        int phases, QObject* parent, ChargingProfileTrace* trace = nullptr);
    ~CChargingProfileV16();
    CChargingProfileV16(const CChargingProfileV16&) = delete;
    CChargingProfileV16& operator=(const CChargingProfileV16&) = delete;

    double nominalVoltage() const { return nominalVoltage_; }
    int phases() const { return phases_; }
    // 240.0 at a nominal voltage of 224 V or more, else 208.0.
    double conversionVoltage() const;

    // A copy of one slot (free: connectorId -1); an all-free slot for a bad purpose or index.
    charging_profile_v16 slot(int purpose, int index) const;

    // --- the store ---
    void initialChargingProfileMemory();
    void initialChargingProfile();
    // Converts a received profile into a slot record; nothing when either pointer is null.
    void setChargingProfile(int connectorId, cp__ChargingProfile* profile,
                            charging_profile_v16* slot);
    // NONE installed; BUSY; INVALIDDATA (a limit between 0 and 6 A, more than 32 periods, a
    // text over 15 characters); CHARGING_PROFILE_NO_SLOT_v16. Refused: nothing changes.
    OCPP_ERROR_v16 updateChargingProfile(int connectorId, cp__ChargingProfile* profile);
    // 1 when updateChargingProfile installed it, else 0.
    int setRemoteTransactionChargingProfile(int connectorId, cp__ChargingProfile* profile);
    // Empties every slot in use with that chargingProfileId, rows included.
    void checkChargingProfileIdExist(int chargingProfileId);
    // The lowest slot of the purpose in use at that stackLevel, or -1.
    int checkStackLevelandPurposeExist(int stackLevel, cp__ChargingProfilePurposeType purpose);
    // Each criterion may be null. 1 when a slot was emptied; 0 when none was or busy.
    int clearChargingProfile(int* id, int* connectorId, cp__ChargingProfilePurposeType* purpose,
                             int* stackLevel);
    // 1: the store and its tables are empty; 0 when busy.
    int clearAllChargingProfile();
    // Forgets the saved recurrence times (a session starts).
    void resetVars();

    // --- the current limit ---
    // The slot of the purpose's profile that applies at now, below belowLevel unless it is
    // -1; -1 when none or busy.
    int selectMaxProfile(int connectorId, int64_t now, int belowLevel);
    int selectTxDefaultProfile(int connectorId, int64_t now, int belowLevel);
    int selectTxProfile(int connectorId, int64_t now, int belowLevel);
    // 1 when the profile has a period in force at now (limit written), else 0.
    int getChargingProfileLimit(cs_charging_profiles_v16* profile, int64_t start, int64_t now,
                                float& limit, bool resetSaved);
    // The combined limit of all purposes in the unit of the profile that set it: 1, or 0 with
    // limit -1.0; 0 with limit untouched when busy.
    int getLimitValue(int connectorId, int64_t start, int64_t now, float& limit,
                      cp__ChargingRateUnitType& unit, bool resetSaved);
    // Lowers the 16-byte limit text to the profile's limit at now (anchored at 0).
    void checkAndUpdateLimit(cs_charging_profiles_v16* profile, int64_t now, char* limitText);

    // --- the composite schedule ---
    // NONE, or BUSY with out Rejected and without periods. maxAmpere: the charger's maximum
    // in tenths of an ampere; startCharging: the running session's start or 0.
    OCPP_ERROR_v16 getCompositeSchedule(timeval* now, int connectorId, int duration,
                                        cp__ChargingRateUnitType* unit,
                                        GetCompositeScheduleConfStruct_v16* out, double maxAmpere,
                                        int64_t startCharging);
    // type 1 ChargePointMaxProfile, 2 TxProfile, 3 TxDefaultProfile: the purpose's profiles
    // stacked into out, relative to now; the after-value in tenths of an ampere, -10.0 for
    // none, -1.0 for another type.
    double combineProfiles(int type, int duration, int connectorId, int64_t now,
                           charging_schedule_v16* out, cp__ChargingRateUnitType* unit,
                           int64_t startCharging);
    void convertToRelativeKindType(int64_t now, int duration, cs_charging_profiles_v16* profile,
                                   charging_schedule_v16* out, int64_t startCharging);
    void mergeRelativeChargingSchedule(int duration, cs_charging_profiles_v16* max,
                                       cs_charging_profiles_v16* tx,
                                       cs_charging_profiles_v16* txDefault,
                                       charging_schedule_v16* out, double afterMax,
                                       double afterTx, double afterTxDefault,
                                       cp__ChargingRateUnitType* unit);
    void compactChargingSchedulePeriod(charging_schedule_v16* schedule, int duration);

private:
    // The recurrence anchors of one profile.
    struct SavedTimes {
        int64_t scheduleStart = 0;
        int64_t restart = 0;
    };

    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    char* formatLocalTime(char* buffer, time_t t) const;

    // Copies the slots under the slot mutex.
    void copySlots(charging_profile_v16 (&out)[kPurposes][kSlots]) const;
    // The slot of a purpose's profile that applies, from the given copy of its slots.
    int selectProfile(const charging_profile_v16* held, int connectorId, int64_t now,
                      int belowLevel) const;
    int limitOf(const cs_charging_profiles_v16& profile, SavedTimes* saved, int64_t start,
                int64_t now, float& limit, int* phases, bool resetSaved);

    // Writers; called with the busy flag held.
    int clearProfileSlot(int purpose, int index);
    void clearProfilePurpose(int purpose);
    int clearProfileSlotInUse(int purpose, int index);
    // Empties the slots of the purpose in use that match; true when one was emptied. purpose
    // -1: every purpose.
    bool clearMatching(int purpose, const std::function<bool(const charging_profile_v16&)>& matches);
    void writePurpose(int purpose);

    // combineProfiles on a copy of one purpose's slots (read only); unit is the requested one.
    double combinePurpose(charging_profile_v16* snapshot, int type, int duration, int connectorId,
                          int64_t now, charging_schedule_v16* out, int unit, int64_t startCharging);
    // The periods of in moved by shift seconds into out, which ends at duration + shift.
    void placePeriods(const char* name, const charging_schedule_v16& in, int64_t shift,
                      int64_t duration, charging_schedule_v16* out);
    // The shift of an absolute profile's schedule from now; *duration gets its length.
    int64_t absoluteShift(int64_t now, const cs_charging_profiles_v16& profile,
                          int64_t startCharging, int64_t* duration) const;
    void convertAbsoluteToRelativePeriod(int64_t now, const cs_charging_profiles_v16& profile,
                                         charging_schedule_v16* out, int64_t startCharging);
    void convertRelativeToRelativePeriod(int64_t now, const cs_charging_profiles_v16& profile,
                                         charging_schedule_v16* out, int64_t startCharging);
    void convertRecurringToRelativePeriod(int64_t now, int duration,
                                          const cs_charging_profiles_v16& profile,
                                          charging_schedule_v16* out, int64_t startCharging);

    std::atomic<bool> busy_{false};
    DatabaseChargingProfileV16* database_ = nullptr;
    mutable std::mutex slotsMutex_;
    charging_profile_v16 slots_[kPurposes][kSlots];  // by purpose
    std::mutex savedMutex_;
    SavedTimes saved_[kPurposes][kSlots];
    SavedTimes looseSaved_;  // for a profile evaluated outside the slots
    double nominalVoltage_;
    int phases_;
    QObject* parent_;
    ChargingProfileTrace* trace_;
};
