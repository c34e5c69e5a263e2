// The composite schedule: each purpose's profiles stacked into one schedule relative to
// now, the three schedules merged, the result tidied. Works on one copy of the slots and
// fixed-size records only; runs on the caller's thread and changes nothing in the store.
#include "cchargingprofilev16.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "converters.h"

namespace {

constexpr int kMaxPeriods = MAX_SIZE_CHARGING_SCHEDULE_PERIOD;
constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 604800;
// Start value for the search for the earliest period; any real start is smaller.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// Kept as a 64-bit number so that comparisons with it are made in 64 bits, before a value is
// narrowed.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// The after-value of a purpose that gives none.
constexpr double kNoAfterValue = -10.0;
// Larger limits do not fit a record's text as "%.1f"; no charger comes near them.
constexpr double kLargestLimit = 1e12;

// Times are computed in 64 bits but the records hold 32. Out-of-range values stick at the limit
// instead of wrapping: 3000000000 becomes 2147483647, not a negative start.
int32_t clamp32(int64_t v) {
    if (v > kInt32Max)
        return static_cast<int32_t>(kInt32Max);
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The % operator keeps the sign of v, so -1 % 86400 is -1; here it gives 86399, the last second of
// the day before. The range must be positive.
int64_t floorMod(int64_t v, int64_t range) {
    const int64_t m = v % range;
    return m < 0 ? m + range : m;
}

// The recurrence range, 0 for a profile without recurrencyKind.
int64_t rangeOf(int recurrencyKind) {
    if (recurrencyKind == RecurrencyKind_Daily)
        return kDay;
    if (recurrencyKind == RecurrencyKind_Weekly)
        return kWeek;
    return 0;
}

// A schedule's duration, or when it has none the length of its recurrence (a week also
// without recurrencyKind).
int64_t durationOrDefault(int32_t duration, int recurrencyKind) {
    if (duration > 0)
        return duration;
    return recurrencyKind == RecurrencyKind_Daily ? kDay : kWeek;
}

double limitValue(const char* text) {
    return std::strtod(text, nullptr);
}

// The cap makes the longest positive text "1000000000000.0", 15 characters and the terminator,
// which just fills the field. One decimal is kept, so 8.33 is stored as "8.3".
void writeLimit(char (&text)[CHARGING_PROFILE_TEXT_SIZE], double value) {
    if (value > kLargestLimit)
        value = kLargestLimit;
    if (value < -kLargestLimit)
        value = -kLargestLimit;
    std::snprintf(text, sizeof text, "%.1f", value);
}

// The type numbers are not purposes: they give the order in which the composite handles the
// schedules. Slot arrays must be indexed with the result of this mapping, and -1 has to be caught
// before that.
int purposeOfType(int type) {
    switch (type) {
        case 1:
            return ChargingProfilePurposeType_ChargePointMaxProfile;
        case 2:
            return ChargingProfilePurposeType_TxProfile;
        case 3:
            return ChargingProfilePurposeType_TxDefaultProfile;
        default:
            return -1;
    }
}

// Used in place of the raw count wherever periods are walked, so that a count out of range cannot
// lead outside the fixed array.
int countOf(const charging_schedule_v16& s) {
    if (s.sizechargingSchedulePeriod < 0)
        return 0;
    return s.sizechargingSchedulePeriod > kMaxPeriods ? kMaxPeriods : s.sizechargingSchedulePeriod;
}

// The last period that has begun at t, or -1.
int periodAt(const charging_schedule_v16& s, int count, int64_t t) {
    // Relies on periods in ascending order, as the loop stops at the first that starts later. With
    // starts 0, 300 and 900, t = 600 gives 1 and t = 900 gives 2.
    int at = -1;
    for (int p = 0; p < count && s.chargingSchedulePeriod[p].startPeriod <= t; ++p)
        at = p;
    return at;
}

// A relative schedule as the stacking and the merge see it: in force from its first
// period up to its end.
struct Span {
    // Borrowed, not owned: the schedule must outlive the span. The count is kept apart from the
    // schedule's own, because combinePurpose shortens it without changing the record.
    const charging_schedule_v16* s = nullptr;
    int count = 0;

    bool present() const { return s && count > 0; }
    // Like end(), this reads through s and is only valid when present() holds.
    int64_t first() const { return s->chargingSchedulePeriod[0].startPeriod; }
    int64_t end() const { return s->duration; }
    // The end is exclusive: a schedule from 0 to 3600 is in force at 3599 and has ended at 3600.
    bool inForce(int64_t t) const { return present() && first() <= t && t < end(); }
    // False for an absent schedule, which lets the merge tell one that has run out from one that
    // does not exist.
    bool ended(int64_t t) const { return present() && t >= end(); }
    // Appends its starts and its end.
    void boundaries(int64_t* into, int* count) const {
        // Adds up to count + 1 entries, so the caller's array needs 33 places for each full
        // schedule. Here this->count is the number of periods and the parameter count is the fill
        // level of the array.
        for (int p = 0; present() && p < this->count; ++p)
            into[(*count)++] = s->chargingSchedulePeriod[p].startPeriod;
        if (present())
            into[(*count)++] = end();
    }
};

}  // namespace

OCPP_ERROR_v16 CChargingProfileV16::getCompositeSchedule(timeval* now, int connectorId,
                                                         int duration,
                                                         cp__ChargingRateUnitType* unit,
                                                         GetCompositeScheduleConfStruct_v16* out,
                                                         double maxAmpere, int64_t startCharging) {
    if (!out)
        return OCPP_ERROR_v16::INVALIDDATA;
    // The result is set to Rejected and empty before any check, so each early return below leaves
    // a complete answer. It becomes Accepted only in the last step.
    out->status = 1;
    out->duration = 0;
    out->startSchedule.tv_sec = 0;
    out->startSchedule.tv_usec = 0;
    out->chargingRateUnit = 0;
    out->periodCount = 0;
    std::memset(out->period, 0, sizeof(out->period));
    std::memset(out->minChargingRate, 0, sizeof(out->minChargingRate));
    // A reader only looks at the flag and does not set it, so composite requests do not keep each
    // other or a writer out.
    if (busy_.load())
        return OCPP_ERROR_v16::BUSY;
    if (!now)
        return OCPP_ERROR_v16::INVALIDDATA;

    // A null unit counts as amperes, and so does any value other than watts.
    const int requested =
        unit && *unit == ChargingRateUnitType_W ? ChargingRateUnitType_W : ChargingRateUnitType_A;
    const int64_t nowSec = now->tv_sec;
    // One copy for all three purposes: a change committed meanwhile is seen whole or not at
    // all.
    charging_profile_v16 snapshot[kPurposes][kSlots];
    copySlots(snapshot);

    // Max, Tx, TxDefault: types 1, 2, 3.
    cs_charging_profiles_v16 buffers[3];
    double after[3];
    for (int i = 0; i < 3; ++i) {
        cs_charging_profiles_v16& b = buffers[i];
        std::memset(&b, 0, sizeof(b));
        const int type = i + 1;
        // The snapshot is indexed by purpose, while buffers and after follow the type order.
        // Mixing the two would hand one purpose's profiles to another.
        after[i] = combinePurpose(snapshot[purposeOfType(type)], type, duration, connectorId,
                                  nowSec, &b.chargingSchedule, requested, startCharging);
        // The buffer is labelled as a plain relative profile because its times are already seconds
        // from now. The merge passes the maximum's buffer to checkAndUpdateLimit(), which takes a
        // whole profile.
        b.chargingProfilePurpose = purposeOfType(type);
        b.chargingProfileKind = ChargingProfileKind_Relative;
        b.recurrencyKind = RecurrencyKind_None;
        // No recurring profile continues after this schedule, so the charger's maximum does. Both
        // are in tenths of an ampere: 320 stands for 32.0 A. Comparing exactly is sound here,
        // since the constant is returned unchanged.
        if (after[i] == kNoAfterValue)
            after[i] = maxAmpere;
    }
    // A purpose without periods goes into the merge as null and contributes neither limits nor a
    // moment at which it ends.
    auto taking = [&](int i) {
        return countOf(buffers[i].chargingSchedule) > 0 ? &buffers[i] : nullptr;
    };
    cp__ChargingRateUnitType mergeUnit = static_cast<cp__ChargingRateUnitType>(requested);
    charging_schedule_v16 merged;
    mergeRelativeChargingSchedule(duration, taking(0), taking(1), taking(2), &merged, after[0],
                                  after[1], after[2], &mergeUnit);
    // Runs on the merged schedule, because only there are the periods in their final order with
    // their final limits.
    compactChargingSchedulePeriod(&merged, duration);

    out->duration = duration;
    out->chargingRateUnit = requested;
    out->periodCount = countOf(merged);
    for (int p = 0; p < out->periodCount; ++p) {
        const charging_schedule_period_v16& from = merged.chargingSchedulePeriod[p];
        CompositeSchedulePeriod_v16& to = out->period[p];
        to.startPeriod = from.startPeriod;
        std::memcpy(to.limit, from.limit, sizeof(to.limit));
        // Guarantees a terminated text whatever the record held.
        to.limit[sizeof(to.limit) - 1] = '\0';
        to.numberPhases = from.numberPhases;
    }
    out->scheduleStart.tv_sec = clamp32(now->tv_sec);
    out->scheduleStart.tv_usec = static_cast<int32_t>(now->tv_usec);
    out->status = 0;
    return OCPP_ERROR_v16::NONE;
}

double CChargingProfileV16::combineProfiles(int type, int duration, int connectorId, int64_t now,
                                            charging_schedule_v16* out,
                                            cp__ChargingRateUnitType* unit, int64_t startCharging) {
    // Cleared before the checks, so a bad type or a busy store leaves an empty schedule and not
    // old data.
    if (out)
        std::memset(out, 0, sizeof(*out));
    const int purpose = purposeOfType(type);
    if (purpose < 0)
        return -1.0;
    const int requested =
        unit && *unit == ChargingRateUnitType_W ? ChargingRateUnitType_W : ChargingRateUnitType_A;
    if (!out || busy_.load())
        return kNoAfterValue;
    charging_profile_v16 snapshot[kPurposes][kSlots];
    copySlots(snapshot);
    return combinePurpose(snapshot[purpose], type, duration, connectorId, now, out, requested,
                          startCharging);
}

// Works in four steps: pick the profiles that can apply, order them by stackLevel, convert each to
// seconds from now and to the requested unit, then walk all moments of change and take the highest
// profile in force at each. The return value tells what goes on after the schedule. The candidates
// point into the snapshot, which therefore has to stay alive and in place until the end.
double CChargingProfileV16::combinePurpose(charging_profile_v16* snapshot, int type, int duration,
                                           int connectorId, int64_t now, charging_schedule_v16* out,
                                           int unit, int64_t startCharging) {
    static const char* const name = "combineProfiles";
    char timeText[80];
    std::memset(out, 0, sizeof(*out));
    out->chargingRateUnit = unit;
    trace("[%s] type = %d duration = %d connector_id = %d chargingRateUnit = %d", name, type,
          duration, connectorId, unit);
    trace("[%s] startChargingTimeSec=%s", name,
          formatLocalTime(timeText, static_cast<time_t>(startCharging)));

    // Candidates: in use for this connector or the whole charge point, valid at now, not
    // run out.
    cs_charging_profiles_v16* candidates[kSlots];
    int n = 0;
    for (int i = 0; i < kSlots; ++i) {
        charging_profile_v16& slot = snapshot[i];
        const cs_charging_profiles_v16& p = slot.chargingProfiles;
        if (slot.connectorId == -1 || p.chargingProfileId == -1)
            continue;
        // Connector 0 stands for the whole charge point, so its profiles are candidates for every
        // connector.
        if (slot.connectorId != 0 && slot.connectorId != connectorId)
            continue;
        // A time of 0 means no bound. validFrom is inclusive and validTo exclusive: with validTo =
        // 1000 the profile is out at now = 1000.
        if (p.validFrom.tv_sec > 0 && p.validFrom.tv_sec > now)
            continue;
        if (p.validTo.tv_sec > 0 && p.validTo.tv_sec <= now)
            continue;
        const int64_t start = p.chargingSchedule.startSchedule.tv_sec;
        const int64_t length = p.chargingSchedule.duration;
        // Recurring profiles are exempt, since they come round again. With start 1000 and length
        // 600 a profile is dropped from now = 1601 on; at exactly 1600 an absolute one still
        // passes but converts to a schedule without periods.
        if (p.recurrencyKind == RecurrencyKind_None && start > 0 && length > 0 &&
            start + length < now) {
            trace("[%s] delta = %d timeSec_Now = %ld", name, clamp32(now - (start + length)),
                  static_cast<long>(now));
            continue;
        }
        trace("[%s] count = %d stackLevel %d", name, n, p.stackLevel);
        candidates[n++] = &slot.chargingProfiles;
    }
    trace("[%s] total count = %d", name, n);
    if (n == 0)
        return kNoAfterValue;

    // Highest stackLevel first.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (candidates[j]->stackLevel > candidates[i]->stackLevel) {
                cs_charging_profiles_v16* const swap = candidates[i];
                candidates[i] = candidates[j];
                candidates[j] = swap;
            }

    // Each candidate relative to now, its limits in the requested unit.
    const double volts = conversionVoltage();
    // Shares its index with candidates and spans: entry k is the same profile in all three, and a
    // lower k means a stackLevel at least as high.
    charging_schedule_v16 converted[kSlots];
    Span spans[kSlots];
    for (int k = 0; k < n; ++k) {
        const cs_charging_profiles_v16& profile = *candidates[k];
        charging_schedule_v16& c = converted[k];
        convertToRelativeKindType(now, duration, candidates[k], &c, startCharging);
        trace("[%s] chargingProfileKind=%d recurrencyKind=%d in->duration=%d out->duration=%d",
              name, profile.chargingProfileKind, profile.recurrencyKind,
              profile.chargingSchedule.duration, c.duration);
        trace("[%s][%d] duration=%d", name, k, c.duration);
        const int from = profile.chargingSchedule.chargingRateUnit;
        int count = countOf(c);
        for (int p = 0; p < count; ++p) {
            charging_schedule_period_v16& period = c.chargingSchedulePeriod[p];
            trace("[%s][%d][%d] startPeriod=%d", name, k, p, period.startPeriod);
            trace("[%s][%d][%d] limit=%s", name, k, p, period.limit);
            trace("[%s][%d][%d] chargingRateUnit=%d profile->chargingRateUnit=%d", name, k, p, unit,
                  from);
            // Limits already in the requested unit keep their original text, so they are not
            // rounded to one decimal.
            if (from == unit)
                continue;
            const double raw = limitValue(period.limit);
            // Taken per period, because the same power spread over more phases means fewer amperes
            // on each.
            const int phases = period.numberPhases > 0 ? period.numberPhases : phases_;
            const double value = unit == ChargingRateUnitType_A
                                     ? watts_to_amperes(raw, volts, phases)
                                     : amperes_to_watts(raw, volts, phases);
            // Changes only the converted copy. The after-value further down reads the limits of
            // the original profile in its own unit.
            writeLimit(period.limit, value);
            trace("[%s][%d][%d] updated_value=%.1f raw_value=%.1f vol=%.1f phase=%d", name, k, p,
                  value, raw, volts, phases);
        }
        // A period that begins at or after its schedule's end is never in force.
        while (count > 0 && c.chargingSchedulePeriod[count - 1].startPeriod >= c.duration)
            --count;
        spans[k].s = &c;
        spans[k].count = count;
    }

    // At each moment the highest profile in force gives the limit. The schedule is one
    // unbroken stretch around the highest profile's: a profile that cannot join it (it ends
    // before the stretch begins, or begins after the stretch has ended) adds nothing.
    auto top = [&](int64_t t) {
        // Order decides, not the size of the limit: a high stackLevel with 32 A hides a lower one
        // with 10 A.
        for (int k = 0; k < n; ++k)
            if (spans[k].inForce(t))
                return k;
        return -1;
    };
    // Every moment where what is in force can change, in order.
    int64_t bounds[kSlots * (kMaxPeriods + 1)];
    int boundCount = 0;
    for (int k = 0; k < n; ++k)
        spans[k].boundaries(bounds, &boundCount);
    // Sorting and removing duplicates gives intervals with a real length, so what holds at a bound
    // holds until the next one and testing the bounds is enough.
    std::sort(bounds, bounds + boundCount);
    boundCount = static_cast<int>(std::unique(bounds, bounds + boundCount) - bounds);
    // A candidate can have lost all its periods in the conversion or the trimming, so the first
    // one that still has some becomes the centre of the stretch.
    int highest = 0;
    while (highest < n && !spans[highest].present())
        ++highest;
    int lastStacked = -1;
    if (highest < n) {
        const int64_t highestStart = spans[highest].first();
        // What is in force stays so from one bound to the next. Before a highest profile that
        // starts later, lower ones take the time up to it.
        const int h =
            static_cast<int>(std::lower_bound(bounds, bounds + boundCount, highestStart) - bounds);
        // Say the highest profile runs from 600 to 1200 and a lower one from 0 to 3600. The bounds
        // are 0, 600, 1200 and 3600, and h is 1. The walk back reaches 0 and the walk forward
        // stops at 3600, where nothing is in force. The result has the lower limit at 0, the
        // higher profile's at 600, the lower again at 1200, and a duration of 3600.
        int lo = h;
        while (lo > 0 && top(bounds[lo - 1]) >= 0)
            --lo;
        int hi = h;
        while (hi < boundCount && top(bounds[hi]) >= 0)
            ++hi;

        int count = 0;
        int lastPeriod = -1;
        int64_t end = hi < boundCount ? bounds[hi] : bounds[boundCount - 1];
        for (int i = lo; i < hi; ++i) {
            const int64_t t = bounds[i];
            const int k = top(t);
            // Cannot be -1 here: top() returned this profile because its first period has begun.
            const int p = periodAt(*spans[k].s, spans[k].count, t);
            // A bound that belongs to a hidden profile changes nothing in force and must not use
            // up one of the 32 places.
            if (k == lastStacked && p == lastPeriod)
                continue;
            if (count == kMaxPeriods) {
                // Full: the schedule ends where its next period would have begun.
                end = t;
                break;
            }
            trace(
                "[%s] j=%d last_duration=%d out_profiles[%d].chargingProfiles.chargingSchedule."
                "chargingSchedulePeriod[%d].startPeriod=%d",
                name, k, clamp32(t), k, p, spans[k].s->chargingSchedulePeriod[p].startPeriod);
            if (t < highestStart)
                trace("[%s]<< k=%d", name, count);
            else
                trace("[%s] k=%d", name, count);
            out->chargingSchedulePeriod[count] = spans[k].s->chargingSchedulePeriod[p];
            // The period starts at the bound, not at its own start: a lower profile that resumes
            // at 1200 is listed with 1200, though its period began at 0.
            out->chargingSchedulePeriod[count].startPeriod = clamp32(t);
            ++count;
            // Also read after the loop: the profile that gave the last period decides what
            // continues after the schedule.
            lastStacked = k;
            lastPeriod = p;
        }
        out->sizechargingSchedulePeriod = count;
        out->duration = clamp32(end);
    }

    // What continues after the schedule: only a recurring profile goes on, with its first
    // period when the request reaches past the current recurrence, else with its last.
    double after = kNoAfterValue;
    int recurrency = RecurrencyKind_None;
    if (lastStacked >= 0) {
        const cs_charging_profiles_v16& last = *candidates[lastStacked];
        const charging_schedule_v16& s = last.chargingSchedule;
        recurrency = last.recurrencyKind;
        const int count = countOf(s);
        // The after-value comes from the original schedule, since the converted one is already
        // unrolled and no longer tells which period was first or last.
        if (last.chargingProfileKind == ChargingProfileKind_Recurring && count > 0) {
            const int64_t start = s.startSchedule.tv_sec;
            const int64_t anchor = start > 0 ? start : startCharging > 0 ? startCharging : now;
            // Today's occurrence of the anchor: the start of now's UTC day plus the anchor's time
            // of day.
            const int64_t a = now - floorMod(now, kDay) + floorMod(anchor, kDay);
            const int64_t d = durationOrDefault(s.duration, last.recurrencyKind);
            // Take a daily profile that starts at 08:00 and has no duration, with now at 10:00.
            // Its current recurrence ends at 08:00 tomorrow. A request for 3600 seconds stays
            // inside, so the last period continues; one for 86400 seconds reaches 10:00 tomorrow,
            // so the first one does.
            const charging_schedule_period_v16& period =
                static_cast<int64_t>(now) + duration < a + d ? s.chargingSchedulePeriod[count - 1]
                                                             : s.chargingSchedulePeriod[0];
            double amperes = limitValue(period.limit);
            if (s.chargingRateUnit == ChargingRateUnitType_W)
                amperes = watts_to_amperes(amperes, volts,
                                           period.numberPhases > 0 ? period.numberPhases : phases_);
            // Always in tenths of an ampere, whatever unit was requested: 16 A gives 160.0. The
            // merge converts it back where it needs watts.
            after = amperes * 10.0;
        }
    }
    trace("[%s] sizechargingSchedulePeriod=%d last_amp=%f recurrencyKind=%d", name,
          out->sizechargingSchedulePeriod, after, recurrency);
    for (int p = 0; p < out->sizechargingSchedulePeriod; ++p)
        trace("[%s][%d] startPeriod=%d limit=%s", name, p,
              out->chargingSchedulePeriod[p].startPeriod, out->chargingSchedulePeriod[p].limit);
    return after;
}

// Moves times only; limits keep the profile's own unit, which is why combinePurpose converts them
// afterwards. With a null pointer out is left untouched, so a caller may not read it then.
void CChargingProfileV16::convertToRelativeKindType(int64_t now, int duration,
                                                    cs_charging_profiles_v16* profile,
                                                    charging_schedule_v16* out,
                                                    int64_t startCharging) {
    if (!profile || !out)
        return;
    switch (profile->chargingProfileKind) {
        case ChargingProfileKind_Absolute:
            convertAbsoluteToRelativePeriod(now, *profile, out, startCharging);
            break;
        case ChargingProfileKind_Relative:
            convertRelativeToRelativePeriod(now, *profile, out, startCharging);
            break;
        case ChargingProfileKind_Recurring:
            convertRecurringToRelativePeriod(now, duration, *profile, out, startCharging);
            break;
        default:
            // A kind this store never writes: no schedule.
            std::memset(out, 0, sizeof(*out));
            out->chargingRateUnit = profile->chargingSchedule.chargingRateUnit;
            break;
    }
}

// With starts 0, 3600 and 7200, a shift of -5400 and a duration of 10800, the first two periods
// have begun, at -5400 and -1800. The second takes position 0 with start 0, the third follows at
// 1800, and the schedule ends at 5400. A positive shift leaves the time up to it uncovered. The
// name is the caller's, so that the trace shows which conversion was running.
void CChargingProfileV16::placePeriods(const char* name, const charging_schedule_v16& in,
                                       int64_t shift, int64_t duration,
                                       charging_schedule_v16* out) {
    std::memset(out, 0, sizeof(*out));
    out->chargingRateUnit = in.chargingRateUnit;
    trace("[%s] shiftSec %d ", name, clamp32(shift));
    const int64_t end = duration + shift;
    out->duration = clamp32(end);
    // The schedule is already over; out keeps its end of 0 or less and has no periods.
    if (end <= 0)
        return;
    // Of the periods that have begun by now, the last holds position 0 from 0 on.
    int count = 0;
    for (int p = 0; p < countOf(in); ++p) {
        const int64_t start = shift + in.chargingSchedulePeriod[p].startPeriod;
        trace("[%s] shiftSec + startPeriod %d cur %d", name, clamp32(start), count);
        if (start > 0) {
            out->chargingSchedulePeriod[count] = in.chargingSchedulePeriod[p];
            out->chargingSchedulePeriod[count].startPeriod = clamp32(start);
            ++count;
        } else {
            // Each period that has begun overwrites the one before it. Setting count back to 1
            // loses nothing as long as the starts ascend, because no later period has been placed
            // yet.
            out->chargingSchedulePeriod[0] = in.chargingSchedulePeriod[p];
            out->chargingSchedulePeriod[0].startPeriod = 0;
            count = 1;
        }
    }
    out->sizechargingSchedulePeriod = count;
    for (int p = 0; p < count; ++p)
        trace("[%s] output chargingSchedulePeriod[%d].startPeriod %d", name, p,
              out->chargingSchedulePeriod[p].startPeriod);
}

// A negative shift means the schedule began that many seconds ago. For a daily profile whose start
// lies at 08:00 on some earlier day, now = 10:00 gives -7200 and now = 06:00 gives 7200. Without
// recurrence the shift is simply the schedule's start minus now.
int64_t CChargingProfileV16::absoluteShift(int64_t now, const cs_charging_profiles_v16& profile,
                                           int64_t startCharging, int64_t* duration) const {
    const charging_schedule_v16& in = profile.chargingSchedule;
    const int64_t range = rangeOf(profile.recurrencyKind);
    *duration = durationOrDefault(in.duration, profile.recurrencyKind);
    int64_t anchor = in.startSchedule.tv_sec > 0 ? in.startSchedule.tv_sec : 0;
    if (range > 0) {
        // The current day or week, at the time of the schedule's start within it.
        const int64_t offset = anchor > 0          ? floorMod(anchor, range)
                               : startCharging > 0 ? floorMod(startCharging, range)
                                                   : floorMod(now, range);
        anchor = now - floorMod(now, range) + offset;
        // One occurrence may not reach into the next, so the length is held to a day or a week.
        if (*duration > range)
            *duration = range;
    }
    if (anchor > 0)
        return anchor - now;
    // Without a start of its own the schedule begins with the charging session, or right now when
    // there is none.
    return startCharging > 0 ? startCharging - now : 0;
}

void CChargingProfileV16::convertAbsoluteToRelativePeriod(int64_t now,
                                                          const cs_charging_profiles_v16& profile,
                                                          charging_schedule_v16* out,
                                                          int64_t startCharging) {
    static const char* const name = "convertAbsoluteToRelativePeriod";
    char timeText[80];
    int64_t duration = 0;
    const int64_t shift = absoluteShift(now, profile, startCharging, &duration);
    // now + shift is the anchor again, so the trace shows the start that was really used.
    trace("[%s] startSchedule.tv_sec %s ", name,
          formatLocalTime(timeText, static_cast<time_t>(now + shift)));
    trace("[%s] nowSec %s ", name, formatLocalTime(timeText, static_cast<time_t>(now)));
    placePeriods(name, profile.chargingSchedule, shift, duration, out);
}

// The anchor is the session's start, or now without a session; the schedule's own startSchedule
// plays no part. For a session that began 1800 seconds ago, a period with start 3600 begins 1800
// seconds from now.
void CChargingProfileV16::convertRelativeToRelativePeriod(int64_t now,
                                                          const cs_charging_profiles_v16& profile,
                                                          charging_schedule_v16* out,
                                                          int64_t startCharging) {
    static const char* const name = "convertRelativeToRelativePeriod";
    char timeText[80];
    const int64_t range = rangeOf(profile.recurrencyKind);
    int64_t anchor = now;
    if (startCharging > 0) {
        // With a recurrence the session's start is moved to the same time of day, or of the week,
        // in the current range, so a session from an earlier day does not make the schedule look
        // long over.
        anchor =
            range > 0 ? floorMod(startCharging, range) + now - floorMod(now, range) : startCharging;
        trace("[%s] startSchedule.tv_sec %s based on start point of a charging session", name,
              formatLocalTime(timeText, static_cast<time_t>(anchor)));
    } else {
        trace("[%s] startSchedule.tv_sec %s based on now time", name,
              formatLocalTime(timeText, static_cast<time_t>(anchor)));
    }
    placePeriods(name, profile.chargingSchedule, anchor - now,
                 durationOrDefault(profile.chargingSchedule.duration, profile.recurrencyKind), out);
}

// Writes the repetitions out one after the other as a single absolute schedule and lets
// convertAbsoluteToRelativePeriod() do the shifting. The request's duration only appears in the
// trace; how much is unrolled depends on the 32 places and on the 32-bit range.
void CChargingProfileV16::convertRecurringToRelativePeriod(int64_t now, int duration,
                                                           const cs_charging_profiles_v16& profile,
                                                           charging_schedule_v16* out,
                                                           int64_t startCharging) {
    static const char* const name = "convertRecurringToRelativePeriod";
    char timeText[80];
    const charging_schedule_v16& in = profile.chargingSchedule;
    std::memset(out, 0, sizeof(*out));
    out->chargingRateUnit = in.chargingRateUnit;

    // The periods repeat every d seconds from the schedule's start; one that begins at or
    // after d never comes into force.
    const int64_t d = durationOrDefault(in.duration, profile.recurrencyKind);
    // Indices of the periods that can come into force, collected once so that every repetition
    // walks the same list.
    int used[kMaxPeriods];
    int usedCount = 0;
    for (int p = 0; p < countOf(in); ++p)
        if (in.chargingSchedulePeriod[p].startPeriod < d)
            used[usedCount++] = p;
    // Without this return the unrolling loop would have nothing to write and would never fill up.
    if (usedCount == 0)
        return;

    // Unrolled into an absolute schedule of at most 32 periods, all within 32-bit seconds.
    cs_charging_profiles_v16 unrolled;
    std::memset(&unrolled, 0, sizeof(unrolled));
    unrolled.chargingProfileId = profile.chargingProfileId;
    unrolled.stackLevel = profile.stackLevel;
    unrolled.chargingProfilePurpose = profile.chargingProfilePurpose;
    unrolled.chargingProfileKind = ChargingProfileKind_Absolute;
    // Kept although the kind is now absolute: it makes absoluteShift() move the start into the
    // current day or week and cut the length to that range.
    unrolled.recurrencyKind = profile.recurrencyKind;
    charging_schedule_v16& tmp = unrolled.chargingSchedule;
    tmp.chargingRateUnit = in.chargingRateUnit;
    const int64_t start = in.startSchedule.tv_sec;
    // Always filled in, so that absoluteShift() finds an anchor in the schedule itself.
    tmp.startSchedule.tv_sec = static_cast<time_t>(start > 0           ? start
                                                   : startCharging > 0 ? startCharging
                                                                       : now);
    trace("[%s] tmpSchedule.startSchedule.tv_sec=%s", name,
          formatLocalTime(timeText, tmp.startSchedule.tv_sec));

    int placed = 0;
    int64_t next = 0;  // where the unrolled schedule ends: the next period's start
    bool full = false;
    // At most 32 writes, whatever d and the start periods are.
    int writes = 0;
    for (int64_t rep = 0; !full; ++rep) {
        for (int u = 0; u < usedCount && !full; ++u, ++writes) {
            const charging_schedule_period_v16& period = in.chargingSchedulePeriod[used[u]];
            // Computed in 64 bits, so that a late repetition is recognised as too large before it
            // is narrowed.
            const int64_t at = rep * d + period.startPeriod;
            if (at > kInt32Max) {
                full = true;
                next = kInt32Max;
                break;
            }
            trace("[%s] go_n=%d, startPeriod %d cur %d d %d duration %d", name,
                  static_cast<int>(rep), period.startPeriod, placed, clamp32(d), duration);
            // Periods at or before the schedule's start share position 0, and the last of them
            // wins, as in placePeriods().
            const int position = at < 1 ? 0 : placed;
            tmp.chargingSchedulePeriod[position] = period;
            tmp.chargingSchedulePeriod[position].startPeriod = at < 1 ? 0 : clamp32(at);
            placed = position + 1;
            // The last period placed has to run its full length. With d = 86400 and starts 0 and
            // 28800, the 32 places hold 16 days, and next ends up at 16 * 86400 = 1382400, not at
            // the last start.
            next = u + 1 < usedCount ? rep * d + in.chargingSchedulePeriod[used[u + 1]].startPeriod
                                     : (rep + 1) * d;
            if (placed == kMaxPeriods || writes + 1 == kMaxPeriods)
                full = true;
        }
    }
    tmp.sizechargingSchedulePeriod = placed;
    tmp.duration = clamp32(next);
    trace("[%s] dur %d cur %d", name, tmp.duration, placed);
    for (int p = 0; p < placed; ++p)
        trace("[%s] chargingSchedulePeriod[%d].startPeriod %d", name, p,
              tmp.chargingSchedulePeriod[p].startPeriod);

    // Length and shift are computed here for the trace alone; the conversion below works them out
    // again from the same values.
    int64_t length = 0;
    const int64_t shift = absoluteShift(now, unrolled, startCharging, &length);
    trace(
        "[%s] shiftSec %d startSchedule.tv_sec %d nowSec %d tmpSchedule.startSchedule.tv_sec %d "
        "recurrencyKind %d startChargingTimeSec %ld",
        name, clamp32(shift), clamp32(start), clamp32(now), clamp32(tmp.startSchedule.tv_sec),
        profile.recurrencyKind, static_cast<long>(startCharging));
    convertAbsoluteToRelativePeriod(now, unrolled, out, startCharging);
    trace("[%s] pScheduleOut->duration %d shiftSec %d pScheduleIn->duration %d", name,
          out->duration, clamp32(shift), in.duration);
}

// Expects schedules that are relative to now and already in the requested unit, as
// combinePurpose() leaves them; limits are compared as plain numbers. The after-values are the
// exception: they come in tenths of an ampere and are converted here. With no schedule present the
// result has no periods.
void CChargingProfileV16::mergeRelativeChargingSchedule(int duration, cs_charging_profiles_v16* max,
                                                        cs_charging_profiles_v16* tx,
                                                        cs_charging_profiles_v16* txDefault,
                                                        charging_schedule_v16* out, double afterMax,
                                                        double afterTx, double afterTxDefault,
                                                        cp__ChargingRateUnitType* unit) {
    static const char* const name = "mergeRelativeChargingSchedule";
    if (!out)
        return;
    std::memset(out, 0, sizeof(*out));
    const int requested =
        unit && *unit == ChargingRateUnitType_W ? ChargingRateUnitType_W : ChargingRateUnitType_A;
    out->chargingRateUnit = requested;
    out->duration = duration;

    Span maxSpan, txSpan, defSpan;
    auto spanOf = [](cs_charging_profiles_v16* p) {
        Span s;
        if (p) {
            s.s = &p->chargingSchedule;
            s.count = countOf(p->chargingSchedule);
        }
        return s;
    };
    maxSpan = spanOf(max);
    txSpan = spanOf(tx);
    defSpan = spanOf(txDefault);
    trace("[%s] MaxProfile nCount1 %d last_amp1 %f ", name, maxSpan.count, afterMax);
    trace("[%s] TxProfile nCount2 %d last_amp2 %f ", name, txSpan.count, afterTx);
    trace("[%s] TxDefaultProfile nCount3 %d  last_amp3 %f ", name, defSpan.count, afterTxDefault);
    const struct {
        const char* format;
        const Span& span;
    } inputs[] = {{"MaxProfile 1. duration = %d  startSchedule = %d", maxSpan},
                  {"TxProfile 2. duration = %d  startSchedule = %d", txSpan},
                  {"TxDefaultProfile 3. duration = %d  startSchedule = %d", defSpan}};
    // The formats are not literals at the trace() call, so the compiler cannot check them there.
    // Each must take exactly two ints, in the order duration and start.
    for (const auto& in : inputs) {
        if (!in.span.present())
            continue;
        trace(in.format, in.span.s->duration, static_cast<int>(in.span.s->startSchedule.tv_sec));
        for (int p = 0; p < in.span.count; ++p) {
            trace("--- %d ---", p);
            trace("startPeriod = %d  limit = %s", in.span.s->chargingSchedulePeriod[p].startPeriod,
                  in.span.s->chargingSchedulePeriod[p].limit);
        }
    }

    // A final period: an after-value (tenths of an ampere) in the requested unit.
    const double volts = conversionVoltage();
    // 320 becomes "32.0" when amperes are requested; for watts the 32 A are converted with the
    // station's phases, because an after-value carries no phase count of its own.
    auto finalPeriod = [&](double tenths) {
        charging_schedule_period_v16 period;
        std::memset(&period, 0, sizeof(period));
        const double amperes = tenths / 10.0;
        writeLimit(period.limit, requested == ChargingRateUnitType_A
                                     ? amperes
                                     : amperes_to_watts(amperes, volts, phases_));
        period.numberPhases = phases_;
        return period;
    };

    // At each start or end of the three schedules: the transaction limit (the TxProfile where
    // it runs, else the TxDefaultProfile, else what continues after them), lowered by the
    // ChargePointMaxProfile (where it runs, else what continues after it).
    int64_t bounds[3 * (kMaxPeriods + 1)];
    int boundCount = 0;
    int64_t first = kNever;
    for (const Span* s : {&maxSpan, &txSpan, &defSpan}) {
        s->boundaries(bounds, &boundCount);
        if (s->present() && s->first() < first)
            first = s->first();
    }
    std::sort(bounds, bounds + boundCount);
    boundCount = static_cast<int>(std::unique(bounds, bounds + boundCount) - bounds);
    int count = 0;
    bool txEndTold = false;
    // Take a TxProfile with 16 A from 0 to 3600, a maximum of 10 A from 1800 to 7200, both
    // after-values 320 and equal phases. The bounds are 0, 1800, 3600 and 7200. They give 16 A at
    // 0 and 10 A at 1800. At 3600 the transaction limit rises to 32 A but is held at 10, which
    // adds no period. At 7200 the maximum is over and 32 A follows.
    for (int i = 0; i < boundCount; ++i) {
        const int64_t t = bounds[i];
        if (t < first)
            continue;
        charging_schedule_period_v16 period;
        bool have = true;
        // The order of these branches is the precedence: a running TxProfile hides the
        // TxDefaultProfile completely, even one with a lower limit.
        if (txSpan.inForce(t)) {
            period = txSpan.s->chargingSchedulePeriod[periodAt(*txSpan.s, txSpan.count, t)];
        } else if (defSpan.inForce(t)) {
            const int p = periodAt(*defSpan.s, defSpan.count, t);
            period = defSpan.s->chargingSchedulePeriod[p];
            trace(
                "[%s] delta=%d pSchedule3->duration=%d "
                "pSchedule3->chargingSchedulePeriod[%d].startPeriod=%d",
                name, clamp32(t - period.startPeriod), defSpan.s->duration, p, period.startPeriod);
        } else if (txSpan.ended(t) && defSpan.ended(t)) {
            // Both over: what continues after the one that ended first.
            period = finalPeriod(defSpan.end() <= txSpan.end() ? afterTxDefault : afterTx);
        } else if (defSpan.ended(t)) {
            period = finalPeriod(afterTxDefault);
        } else if (txSpan.ended(t)) {
            period = finalPeriod(afterTx);
        } else {
            // No transaction schedule has begun yet. The maximum alone may still give a limit
            // below.
            have = false;
        }
        if (txSpan.ended(t) && !txEndTold) {
            trace("2. duration = %d  duration1 = %d", txSpan.s->duration,
                  maxSpan.present() ? maxSpan.s->duration : 0);
            txEndTold = true;
        }

        const int maxAt = maxSpan.inForce(t) ? periodAt(*maxSpan.s, maxSpan.count, t) : -1;
        const int txAt = txSpan.inForce(t) ? periodAt(*txSpan.s, txSpan.count, t) : -1;
        trace("[%s] startPeriod1[%d] %d startPeriod2[%d] %d", name, maxAt,
              maxAt >= 0 ? maxSpan.s->chargingSchedulePeriod[maxAt].startPeriod : -1, txAt,
              txAt >= 0 ? txSpan.s->chargingSchedulePeriod[txAt].startPeriod : -1);
        if (maxAt >= 0) {
            if (!have) {
                period = maxSpan.s->chargingSchedulePeriod[maxAt];
                have = true;
            } else {
                // Only a lower maximum lowers (one without phases reads as 0).
                const charging_schedule_period_v16& cap = maxSpan.s->chargingSchedulePeriod[maxAt];
                if (cap.numberPhases < 1 || limitValue(cap.limit) < limitValue(period.limit)) {
                    char before[CHARGING_PROFILE_TEXT_SIZE];
                    std::memcpy(before, period.limit, sizeof(before));
                    // The maximum's schedule is relative to now, so the bound t itself serves as
                    // the moment to evaluate.
                    checkAndUpdateLimit(max, t, period.limit);
                    // The phase count follows the limit: it is taken from the maximum only when
                    // the text has really changed.
                    if (std::strcmp(before, period.limit) != 0)
                        period.numberPhases = cap.numberPhases;
                }
            }
        } else if (maxSpan.ended(t)) {
            // Once the maximum has ended, its after-value caps in its place, and it stands alone
            // where no transaction limit exists.
            const charging_schedule_period_v16 cap = finalPeriod(afterMax);
            if (!have || limitValue(cap.limit) < limitValue(period.limit))
                period = cap;
            have = true;
        }
        if (!have)
            continue;

        // The copied period still carries the start from its own schedule; in the result it begins
        // at this bound.
        period.startPeriod = clamp32(t);
        if (count > 0) {
            const charging_schedule_period_v16& last = out->chargingSchedulePeriod[count - 1];
            // Compared as numbers, so "16" and "16.0" are the same limit and do not open a new
            // period.
            if (limitValue(last.limit) == limitValue(period.limit) &&
                last.numberPhases == period.numberPhases)
                continue;
        }
        if (count == kMaxPeriods) {
            trace("[%s] error: schedule period record reached MAX_SIZE_CHARGING_SCHEDULE_PERIOD.",
                  name);
            // The periods found so far are kept; later changes of the limit are left out.
            break;
        }
        out->chargingSchedulePeriod[count++] = period;
    }
    out->sizechargingSchedulePeriod = count;
    trace("[%s] size = %d", name, count);
}

// Shortens the schedule in place. That works because the write position kept is never ahead of the
// read position p.
void CChargingProfileV16::compactChargingSchedulePeriod(charging_schedule_v16* schedule,
                                                        int duration) {
    static const char* const name = "compactChargingSchedulePeriod";
    if (!schedule || countOf(*schedule) == 0)
        return;
    int count = countOf(*schedule);
    // Cutting at the first late start relies on ascending starts. With a duration of 3600 a period
    // at 3600 stays and one at 3601 goes, together with everything after it.
    for (int p = 0; p < count; ++p)
        if (schedule->chargingSchedulePeriod[p].startPeriod > duration) {
            count = p;
            break;
        }
    int kept = count > 0 ? 1 : 0;
    for (int p = 1; p < count; ++p) {
        const charging_schedule_period_v16& period = schedule->chargingSchedulePeriod[p];
        // Compared with the last period kept, not with the direct neighbour. Limits 16, 16, 10, 16
        // become 16, 10, 16: only repeats in a row disappear, and the first of them keeps its
        // start.
        if (limitValue(period.limit) ==
            limitValue(schedule->chargingSchedulePeriod[kept - 1].limit))
            continue;
        schedule->chargingSchedulePeriod[kept++] = period;
    }
    schedule->sizechargingSchedulePeriod = kept;
    for (int p = 0; p < kept; ++p)
        trace("[%s] startPeriod %d duration %d limit %s", name,
              schedule->chargingSchedulePeriod[p].startPeriod, duration,
              schedule->chargingSchedulePeriod[p].limit);
    trace("[%s] size = %d", name, kept);
}
