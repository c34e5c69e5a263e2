// The limit the installed profiles put on a connector at a moment. Readers only: the slots
// are read through copies, the recurrence anchors under savedMutex_ for a moment each.
#include <cstdlib>
#include <cstring>

#include "cchargingprofilev16.h"
#include "converters.h"

namespace {

// Works out the charging limit that the held profiles give at a moment, from the choice of a
// profile down to the period in force. selectProfile picks a slot by connector, validity and stack
// level, and limitOf turns one profile into a number. getLimitValue joins the two: it walks the
// Max stack, then the TxProfile stack, and the TxDefault stack only when no TxProfile answered.
// Start times of recurring schedules are carried between calls in a SavedTimes per slot, so an
// answer can depend on earlier calls.
constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 604800;

// x mod r in 0 .. r-1, also for a negative x.
int64_t floorMod(int64_t x, int64_t r) {
    // The % operator keeps the sign of x, so a negative rest is lifted by one r: -3600 with r
    // 86400 gives -3600 and then 82800.
    const int64_t m = x % r;
    return m < 0 ? m + r : m;
}

// A 16-byte text field read as a number; the field need not be terminated.
float fieldValue(const char* field) {
    // One byte longer than the field and zeroed, so that strtof finds an end even when all 16
    // bytes are used. A text that does not begin with a number reads as 0.
    char text[CHARGING_PROFILE_TEXT_SIZE + 1] = {};
    std::memcpy(text, field, CHARGING_PROFILE_TEXT_SIZE);
    return std::strtof(text, nullptr);
}

// The start is inclusive and the end exclusive: with 1000 to 2000 a profile is valid at 1000 and
// no longer at 2000. A bound of 0 or less is open.
bool validAt(const cs_charging_profiles_v16& p, int64_t now) {
    const int64_t from = p.validFrom.tv_sec;
    const int64_t to = p.validTo.tv_sec;
    return (from <= 0 || now >= from) && (to <= 0 || now < to);
}

// The purpose and slot index whose profile record is at that address, or false.
bool liveSlotOf(
    const charging_profile_v16 (&held)[CChargingProfileV16::kPurposes][CChargingProfileV16::kSlots],
    const cs_charging_profiles_v16* profile, int* purpose, int* index) {
    // Only addresses are compared and no slot content is read, so no copy is needed here. The two
    // outputs are written on a match only.
    for (int p = 0; p < CChargingProfileV16::kPurposes; ++p)
        for (int i = 0; i < CChargingProfileV16::kSlots; ++i)
            if (&held[p][i].chargingProfiles == profile) {
                *purpose = p;
                *index = i;
                return true;
            }
    return false;
}

// Everything the recurrence anchors depend on.
bool sameRecurrence(const cs_charging_profiles_v16& a, const cs_charging_profiles_v16& b) {
    // Limits, periods, stack level and validity are left out: a profile that differs only in those
    // can go on with the slot's saved times.
    return a.chargingProfileKind == b.chargingProfileKind && a.recurrencyKind == b.recurrencyKind &&
           a.chargingSchedule.startSchedule.tv_sec == b.chargingSchedule.startSchedule.tv_sec &&
           a.chargingSchedule.duration == b.chargingSchedule.duration;
}

}  // namespace

// Returns the index of the highest stack level that applies among the slots of one purpose, or -1.
// A belowLevel of -1 sets no ceiling; another value admits only lower levels, which is how a
// caller steps down the stack. With levels 1, 4 and 4 in slots 0 to 2, the first call gives slot
// 1, and a call with belowLevel 4 gives slot 0.
int CChargingProfileV16::selectProfile(const charging_profile_v16* held, int connectorId,
                                       int64_t now, int belowLevel) const {
    int chosen = -1;
    for (int i = 0; i < kSlots; ++i) {
        const charging_profile_v16& s = held[i];
        const cs_charging_profiles_v16& p = s.chargingProfiles;
        if (s.connectorId == -1 || p.chargingProfileId == -1)
            continue;
        // A profile held for connector 0 counts for whichever connector is asked about.
        if (s.connectorId != 0 && s.connectorId != connectorId)
            continue;
        if (!validAt(p, now))
            continue;
        if (belowLevel != -1 && p.stackLevel >= belowLevel)
            continue;
        // The strict comparison lets the lowest slot index win among equal stack levels.
        if (chosen < 0 || p.stackLevel > held[chosen].chargingProfiles.stackLevel)
            chosen = i;
    }
    return chosen;
}

int CChargingProfileV16::selectMaxProfile(int connectorId, int64_t now, int belowLevel) {
    // While busy_ is set the answer is -1, which a caller cannot tell from an empty selection.
    if (busy_)
        return -1;
    charging_profile_v16 copy[kPurposes][kSlots];
    copySlots(copy);
    const int index = selectProfile(copy[ChargingProfilePurposeType_ChargePointMaxProfile],
                                    connectorId, now, belowLevel);
    trace("[%s] got stackLevel=%d index=%d", "selectMaxProfile",
          index < 0 ? -1
                    : copy[ChargingProfilePurposeType_ChargePointMaxProfile][index]
                          .chargingProfiles.stackLevel,
          index);
    return index;
}

int CChargingProfileV16::selectTxDefaultProfile(int connectorId, int64_t now, int belowLevel) {
    if (busy_)
        return -1;
    charging_profile_v16 copy[kPurposes][kSlots];
    copySlots(copy);
    return selectProfile(copy[ChargingProfilePurposeType_TxDefaultProfile], connectorId, now,
                         belowLevel);
}

int CChargingProfileV16::selectTxProfile(int connectorId, int64_t now, int belowLevel) {
    if (busy_)
        return -1;
    charging_profile_v16 copy[kPurposes][kSlots];
    copySlots(copy);
    return selectProfile(copy[ChargingProfilePurposeType_TxProfile], connectorId, now, belowLevel);
}

// Evaluates one profile whatever its rank in the stack. A pointer into slots_ is recognised by its
// address and uses that slot's saved times; all other profiles share looseSaved_, so alternating
// between two of them can move each other's times.
int CChargingProfileV16::getChargingProfileLimit(cs_charging_profiles_v16* profile, int64_t start,
                                                 int64_t now, float& limit, bool resetSaved) {
    if (!profile)
        return 0;
    int purpose = 0;
    int index = 0;
    int phases = 0;
    if (liveSlotOf(slots_, profile, &purpose, &index)) {
        // A slot may be rewritten meanwhile: evaluate a copy, with that slot's anchors.
        const charging_profile_v16 copy = slot(purpose, index);
        return limitOf(copy.chargingProfiles, &saved_[purpose][index], start, now, limit, &phases,
                       resetSaved);
    }
    return limitOf(*profile, &looseSaved_, start, now, limit, &phases, resetSaved);
}

// Returns 1 with limit and phases set, or 0 when the profile says nothing at now. A 0 answer can
// still have changed limit, so callers must go by the return value. The steps are: check the time
// bounds, find the schedule's start, handle a passed duration, store the times, then pick the
// period.
int CChargingProfileV16::limitOf(const cs_charging_profiles_v16& profile, SavedTimes* saved,
                                 int64_t start, int64_t now, float& limit, int* phases,
                                 bool resetSaved) {
    static const char* const kName = "getChargingProfileLimit";
    const charging_schedule_v16& schedule = profile.chargingSchedule;
    const int64_t startSchedule = schedule.startSchedule.tv_sec;
    const int64_t validFrom = profile.validFrom.tv_sec;
    const int64_t validTo = profile.validTo.tv_sec;
    char when[80];
    trace("[%s] startSchedule.tv_sec=%s", kName, formatLocalTime(when, startSchedule));
    trace("[%s] nowTimeSec=%s", kName, formatLocalTime(when, now));
    trace("[%s] startChargingTimeSec=%s", kName, formatLocalTime(when, start));

    if (now < start || (validFrom > 0 && now < validFrom) || (validTo > 0 && validTo < now) ||
        (startSchedule > 0 && now < startSchedule))
        return 0;

    // A Relative schedule counts from start even if it carries a startSchedule. The other kinds
    // count from startSchedule, or from start when that is absent.
    const bool relative = profile.chargingProfileKind == ChargingProfileKind_Relative;
    int64_t scheduleStart = start;
    if (relative)
        trace("[%s] !!!", kName);
    else if (startSchedule > 0)
        scheduleStart = startSchedule;

    // The anchors are worked on as a copy and put back only if nobody reset them meanwhile
    // and the slot still holds a profile that recurs the same way (a reader may evaluate a
    // copy of a slot that was replaced since).
    SavedTimes before;
    {
        std::lock_guard<std::mutex> lock(savedMutex_);
        before = *saved;
    }
    SavedTimes times = before;

    int64_t range = 0;
    // Only recurrencyKind is looked at, not the profile kind. Daily is 0, so an absent recurrence
    // has to be held as -1 or the schedule would repeat each day.
    if (profile.recurrencyKind == RecurrencyKind_Daily ||
        profile.recurrencyKind == RecurrencyKind_Weekly) {
        const bool daily = profile.recurrencyKind == RecurrencyKind_Daily;
        range = daily ? kDay : kWeek;
        const int64_t offset =
            floorMod(startSchedule > 0 && !relative ? startSchedule : start, range);
        // The saved start is kept while now lies within one range of it. Otherwise it becomes the
        // start of the current UTC day, or of the 7-day block counted from the epoch, plus the
        // offset: now 900000 and offset 28800 give 864000 + 28800 = 892800, kept until 979200.
        if (now < times.scheduleStart || now >= times.scheduleStart + range)
            times.scheduleStart = now - floorMod(now, range) + offset;
        scheduleStart = times.scheduleStart;
        trace("[%s] confirmed scheduleStartTimeSec=%s", kName,
              formatLocalTime(when, times.scheduleStart));
        trace("[%s] recurrencyKind=%s range=%lld", kName, daily ? "Daily" : "Weekly",
              static_cast<long long>(range));
    }
    trace(
        "[%s] scheduleStartTimeSec=%lld startChargingTimeSec=%lld nowTimeSec=%lld "
        "start_time_saved=%lld end_time=%lld",
        kName, static_cast<long long>(scheduleStart), static_cast<long long>(start),
        static_cast<long long>(now), static_cast<long long>(times.scheduleStart),
        static_cast<long long>(times.scheduleStart + range));

    // A duration below 1 s is no duration.
    const int64_t duration = schedule.duration;
    // A Recurring profile past its duration runs again from the moment this is first noticed. With
    // start 1000 and duration 600, a call at 1700 sets restart to 1700, a call at 2000 is 300 s
    // into the schedule, and a call at 2300 restarts it.
    if (duration > 0 && now >= scheduleStart + duration) {
        if (profile.chargingProfileKind == ChargingProfileKind_Recurring) {
            if (now < times.restart || now >= times.restart + duration)
                times.restart = now;
            scheduleStart = times.restart;
        } else {
            // Leaves before the times are stored, so neither a newly derived start nor resetSaved
            // takes effect on this path.
            limit = 0.0f;
            return profile.chargingProfileId == 999 && profile.stackLevel == 0 ? 1 : 0;
        }
    }
    // scheduleStart is already fixed, so the reset acts on the next call and not on this answer.
    if (resetSaved)
        times = SavedTimes{};
    // Whether saved is not a slot's, or its slot still holds a profile recurring like this
    // one; slotsMutex_ is only ever taken inside savedMutex_, never the other way.
    auto recursAsHeld = [&] {
        // The slot is found from the address of saved. looseSaved_ and a caller's local object
        // match none and may be written back at once.
        for (int p = 0; p < kPurposes; ++p)
            for (int i = 0; i < kSlots; ++i)
                if (&saved_[p][i] == saved) {
                    std::lock_guard<std::mutex> lock(slotsMutex_);
                    return sameRecurrence(slots_[p][i].chargingProfiles, profile);
                }
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(savedMutex_);
        // If another thread changed the times since they were copied, its values stay and this
        // call's are dropped. This answer still uses its own.
        if (saved->scheduleStart == before.scheduleStart && saved->restart == before.restart &&
            recursAsHeld())
            *saved = times;
    }

    int count = schedule.sizechargingSchedulePeriod;
    // The stored count is not bounded by the database reader, so it is capped here to stay inside
    // the 32 periods. A count of 0 or less finds no period.
    if (count > MAX_SIZE_CHARGING_SCHEDULE_PERIOD)
        count = MAX_SIZE_CHARGING_SCHEDULE_PERIOD;
    int inForce = -1;
    // The last match in array order wins, so periods must be in ascending startPeriod. With start
    // 1000, periods at 0, 600 and 1800 and now 1700, the second is in force (1600 <= 1700 < 2800).
    for (int i = 0; i < count; ++i)
        if (scheduleStart + schedule.chargingSchedulePeriod[i].startPeriod <= now)
            inForce = i;
    if (inForce < 0)
        return 0;

    const charging_schedule_period_v16& period = schedule.chargingSchedulePeriod[inForce];
    float value = 0.0f;
    // Without at least one phase the value stays 0 whatever the limit text says, and phases_
    // stands in for the phase count.
    if (period.numberPhases >= 1)
        value = fieldValue(period.limit);
    *phases = period.numberPhases >= 1 ? period.numberPhases : phases_;
    trace(
        "[%s] check period: scheduleStartTimeSec=%lld startPeriod[%d]=%d sum=%lld "
        "nowTimeSec=%lld fLimit=%f",
        kName, static_cast<long long>(scheduleStart), inForce, period.startPeriod,
        static_cast<long long>(scheduleStart + period.startPeriod), static_cast<long long>(now),
        static_cast<double>(value));
    // A limit under the minimum rate becomes 0 and is still reported as a limit: 6 with a minimum
    // of 8 gives 0 and the answer 1.
    if (schedule.minChargingRate[0] != '\0' && fieldValue(schedule.minChargingRate) > value)
        value = 0.0f;
    limit = value;
    trace("[%s] (%d) fLimit %f", kName, inForce, static_cast<double>(value));
    return 1;
}

// Returns 1 with the limit and its unit, or 0 with limit -1 when no profile answers; unit then
// stays as the caller set it. While busy_ is set both are left untouched. One copy of the slots
// serves the whole call, so all purposes are judged on the same state.
int CChargingProfileV16::getLimitValue(int connectorId, int64_t start, int64_t now, float& limit,
                                       cp__ChargingRateUnitType& unit, bool resetSaved) {
    static const char* const kName = "getLimitValue";
    if (busy_)
        return 0;
    limit = -1.0f;
    charging_profile_v16 copy[kPurposes][kSlots];
    copySlots(copy);

    // Walks a purpose's stack from its highest valid level down until a profile gives a
    // limit; each step selects below the level just tried, so only held levels are visited.
    struct Found {
        float limit;
        cp__ChargingRateUnitType unit;
        int phases;
    };
    auto walk = [&](int purpose, int first, float& value, Found& found) {
        for (int index = first; index >= 0;) {
            const cs_charging_profiles_v16& p = copy[purpose][index].chargingProfiles;
            int phases = phases_;
            // Indexes in the copy are those of the live slots, so the slot's own saved times go
            // with it; limitOf checks again before it stores them.
            if (limitOf(p, &saved_[purpose][index], start, now, value, &phases, resetSaved) == 1) {
                found = {value,
                         static_cast<cp__ChargingRateUnitType>(p.chargingSchedule.chargingRateUnit),
                         phases};
                return 1;
            }
            index = selectProfile(copy[purpose], connectorId, now, p.stackLevel);
            if (purpose == ChargingProfilePurposeType_ChargePointMaxProfile)
                trace("[%s] got stackLevel=%d index=%d", "selectMaxProfile",
                      index < 0 ? -1 : copy[purpose][index].chargingProfiles.stackLevel, index);
        }
        return 0;
    };
    // Watts are converted with the phase count of the period that gave them, which is why Found
    // carries phases.
    auto amperes = [&](const Found& f) {
        return f.unit == ChargingRateUnitType_W
                   ? watts_to_amperes(f.limit, conversionVoltage(), f.phases)
                   : static_cast<double>(f.limit);
    };

    const int maxPurpose = ChargingProfilePurposeType_ChargePointMaxProfile;
    int first = selectProfile(copy[maxPurpose], connectorId, now, -1);
    trace("[%s] got stackLevel=%d index=%d", "selectMaxProfile",
          first < 0 ? -1 : copy[maxPurpose][first].chargingProfiles.stackLevel, first);
    Found max = {-1.0f, unit, phases_};
    const int rMax = walk(maxPurpose, first, limit, max);
    if (rMax == 1)
        unit = max.unit;
    trace("[%s] bRet = %d fLimit=%f nType=%d", kName, rMax, static_cast<double>(limit),
          static_cast<int>(unit));

    // A transaction limit applies unless the Max limit is at most as high; a W limit meets
    // an A limit in amperes.
    auto combine = [&](const Found& tx) {
        bool maxStays = false;
        // Equal units are compared as they are. With Max at 16 A, a transaction limit of 32 A
        // leaves 16 and one of 10 A gives 10. The winner keeps its own unit, so limit and unit
        // must change together.
        if (rMax == 1 && max.limit != -1.0f)
            maxStays = max.unit == tx.unit ? max.limit <= tx.limit : amperes(max) <= amperes(tx);
        if (!maxStays) {
            limit = tx.limit;
            unit = tx.unit;
        }
    };

    int result = rMax;
    float b = 0.0f;
    Found tx = {0.0f, unit, phases_};
    const int txPurpose = ChargingProfilePurposeType_TxProfile;
    // A TxProfile that answers hides the TxDefault stack altogether, even where a default would be
    // lower.
    if (walk(txPurpose, selectProfile(copy[txPurpose], connectorId, now, -1), b, tx) == 1) {
        combine(tx);
        result = 1;
    } else {
        const int defPurpose = ChargingProfilePurposeType_TxDefaultProfile;
        first = selectProfile(copy[defPurpose], connectorId, now, -1);
        trace("[%s] selectTxDefaultProfile index = %d, stackLevel = %d", kName, first,
              first < 0 ? -1 : copy[defPurpose][first].chargingProfiles.stackLevel);
        b = 0.0f;
        if (walk(defPurpose, first, b, tx) == 1) {
            combine(tx);
            result = 1;
        } else if (rMax == 0) {
            // A Max profile whose duration has passed leaves 0 in limit, which would read as a
            // real limit, so "none" is restored.
            limit = -1.0f;
        }
    }
    trace("[%s] *** fLimit=%f", kName, static_cast<double>(limit));
    return result;
}

// Lowers the text limit to what the profile allows at now and never raises it: "32" with a profile
// value of 16 is rewritten, "10" stays. limitText must have 16 bytes, as all of them are read and
// replaced.
void CChargingProfileV16::checkAndUpdateLimit(cs_charging_profiles_v16* profile, int64_t now,
                                              char* limitText) {
    if (!profile || !limitText)
        return;
    int purpose = 0;
    int index = 0;
    // Declared outside the branch because evaluated may point into it until limitOf has run.
    charging_profile_v16 copy;
    const cs_charging_profiles_v16* evaluated = profile;
    if (liveSlotOf(slots_, profile, &purpose, &index)) {
        copy = slot(purpose, index);
        evaluated = &copy.chargingProfiles;
    }
    // Own anchors: this look must not move the store's.
    SavedTimes local;
    float value = 0.0f;
    int phases = 0;
    if (limitOf(*evaluated, &local, 0, now, value, &phases, false) != 1)
        return;
    if (fieldValue(limitText) <= value)
        return;
    char before[CHARGING_PROFILE_TEXT_SIZE + 1] = {};
    std::memcpy(before, limitText, CHARGING_PROFILE_TEXT_SIZE);
    trace("[%s] (before) szLimit=%s (after) szLimit=%f", "checkAndUpdateLimit", before,
          static_cast<double>(value));
    // Converted in a separate buffer, so a failed conversion leaves limitText whole and a good one
    // leaves no tail of the older text.
    char text[CHARGING_PROFILE_TEXT_SIZE] = {};
    if (ftostr(value, text) >= 0)
        std::memcpy(limitText, text, sizeof(text));
}
