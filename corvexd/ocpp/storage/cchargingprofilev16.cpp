// The store: slots, loading, installing and clearing profiles, and the trace.
#include "cchargingprofilev16.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "converters.h"
#include "ocpplogv16.h"
#include "qv_root.h"
#include "qv_string.h"

namespace {

// wanted() tests for this file at every trace point, so creating or removing it switches the trace
// on or off while the process runs.
constexpr const char* kDebugMarker = "/tmp/enable_charging_profile_debug";

// Purposes index slots_ and saved_ directly, so a purpose that comes from a request has to pass
// here before it is used as an index.
bool validPurpose(int purpose) {
    return purpose >= 0 && purpose < CChargingProfileV16::kPurposes;
}

// The order matters: the memset leaves connectorId at 0, which stands for the whole charge point
// and counts as in use. Only the -1 written afterwards marks the slot as free.
void freeSlot(charging_profile_v16& slot) {
    std::memset(&slot, 0, sizeof(slot));
    slot.connectorId = -1;
}

bool inUse(const charging_profile_v16& slot) {
    return slot.connectorId != -1;
}

// A text that fits a 16-byte field of the records.
bool fitsField(const char* text) {
    // The strict comparison leaves room for the terminator: 15 characters pass, 16 do not. A null
    // text is an absent optional field and passes.
    return !text || std::strlen(text) < CHARGING_PROFILE_TEXT_SIZE;
}

}  // namespace

bool ChargingProfileDebugTrace::wanted() {
    return access(qv_path(kDebugMarker).c_str(), F_OK) == 0;
}

void ChargingProfileDebugTrace::line(const char* text) {
    std::printf("%s\n", text);
    // Flushed line by line, because standard output is fully buffered when it goes to a pipe or a
    // file and the lines would otherwise show up late.
    std::fflush(stdout);
}

// The pause runs on the caller's thread, so 100 untraced points add at least 0.2 s to a call. Keep
// this in mind before adding a trace() inside a loop, and do not trace while holding one of the
// store's mutexes.
void ChargingProfileDebugTrace::skipped() {
    std::this_thread::sleep_for(std::chrono::microseconds(2000));
}

CChargingProfileV16::CChargingProfileV16(QuovantIndex index, const QString& folder,
                                         double nominalVoltage, int phases, QObject* parent,
                                         ChargingProfileTrace* trace)
    : nominalVoltage_(nominalVoltage), phases_(phases), parent_(parent), trace_(trace) {
    if (!trace_) {
        // One debug trace serves every store built without its own. It is a function-local static,
        // so it is created once, on first use, even when two threads construct stores together.
        static ChargingProfileDebugTrace debugTrace;
        trace_ = &debugTrace;
    }
    // Must exist before initialChargingProfile(), which reads every slot through it.
    database_ = new DatabaseChargingProfileV16(index, folder, parent_);
    initialChargingProfile();
}

CChargingProfileV16::~CChargingProfileV16() {
    delete database_;
}

// Picks one of two fixed voltages rather than using the nominal one: 230 V nominal converts at
// 240.0, 220 V at 208.0. The 6 A check of updateChargingProfile and the composite schedule both
// convert with this value, so they agree on what a limit in watts means.
double CChargingProfileV16::conversionVoltage() const {
    return nominalVoltage_ >= 224.0 ? 240.0 : 208.0;
}

// The mutex is held for the copy alone. The caller therefore works on a consistent record, which
// may already be out of date when a writer runs in between.
charging_profile_v16 CChargingProfileV16::slot(int purpose, int index) const {
    charging_profile_v16 copy;
    freeSlot(copy);
    if (validPurpose(purpose) && index >= 0 && index < kSlots) {
        std::lock_guard<std::mutex> lock(slotsMutex_);
        copy = slots_[purpose][index];
    }
    return copy;
}

// All three purposes are copied under a single lock, so the copy shows one moment of the store.
// Because out is a reference to an array, sizeof(out) is the size of the whole table and not that
// of a pointer.
void CChargingProfileV16::copySlots(charging_profile_v16 (&out)[kPurposes][kSlots]) const {
    std::lock_guard<std::mutex> lock(slotsMutex_);
    std::memcpy(out, slots_, sizeof(out));
}

// The arguments are evaluated before wanted() is asked, so a formatLocalTime() call in an argument
// list costs its time even when nothing is traced. Lines are cut at 1023 characters.
void CChargingProfileV16::trace(const char* format, ...) const {
    if (!trace_->wanted()) {
        trace_->skipped();
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    trace_->line(line);
}

// The buffer must hold at least 80 bytes, the size given to strftime below. It is returned so that
// the call can stand directly in a trace() argument list, and it is an empty text when the time
// cannot be converted.
char* CChargingProfileV16::formatLocalTime(char* buffer, time_t t) const {
    struct tm local;
    buffer[0] = '\0';
    if (localtime_r(&t, &local))
        std::strftime(buffer, 80, "%a %Y-%m-%d %H:%M:%S %Z", &local);
    return buffer;
}

// Touches only the slots in memory; the database rows and the saved recurrence anchors stay as
// they are.
void CChargingProfileV16::initialChargingProfileMemory() {
    std::lock_guard<std::mutex> lock(slotsMutex_);
    for (auto& purpose : slots_)
        for (auto& slot : purpose)
            freeSlot(slot);
}

// Each purpose has two tables: profiles and schedules in number 2 * purpose, their periods in 2 *
// purpose + 1. Purpose 1, for example, uses tables 2 and 3. The row's sequence number is the slot
// index, so a profile returns to the slot it was written from.
void CChargingProfileV16::initialChargingProfile() {
    initialChargingProfileMemory();
    for (int purpose = 0; purpose < kPurposes; ++purpose) {
        for (int seqNo = 0; seqNo < kSlots; ++seqNo) {
            charging_profile_v16 record;
            freeSlot(record);
            if (database_->getrow_Profile_and_Schedule(2 * purpose, seqNo, &record) != 1 ||
                !inUse(record))
                continue;
            // The table a row was found in decides its purpose, whatever the row itself says, so a
            // slot's record agrees with its place in slots_.
            record.chargingProfiles.chargingProfilePurpose = purpose;
            charging_schedule_v16& schedule = record.chargingProfiles.chargingSchedule;
            // The count comes from the database, so it is brought into 0 to
            // MAX_SIZE_CHARGING_SCHEDULE_PERIOD before it bounds writes into the fixed array.
            int count = schedule.sizechargingSchedulePeriod;
            if (count < 0)
                count = 0;
            if (count > MAX_SIZE_CHARGING_SCHEDULE_PERIOD)
                count = MAX_SIZE_CHARGING_SCHEDULE_PERIOD;
            // A profile keeps the periods that load, in order, up to the first that does not.
            int loaded = 0;
            while (loaded < count &&
                   database_->getrow_Period(2 * purpose + 1, seqNo, loaded,
                                            &schedule.chargingSchedulePeriod[loaded]) == 1)
                ++loaded;
            schedule.sizechargingSchedulePeriod = loaded;
            // Locked only to store the finished record; the database reads above run without the
            // mutex, so they do not hold up readers.
            std::lock_guard<std::mutex> lock(slotsMutex_);
            slots_[purpose][seqNo] = record;
        }
    }
}

void CChargingProfileV16::setChargingProfile(int connectorId, cp__ChargingProfile* profile,
                                             charging_profile_v16* slot) {
    if (!profile || !slot)
        return;
    // Clearing first makes every optional field that is absent below read as 0 or as an empty
    // text. Nothing of the slot's former occupant survives.
    std::memset(slot, 0, sizeof(*slot));
    slot->connectorId = connectorId;
    cs_charging_profiles_v16& p = slot->chargingProfiles;
    p.chargingProfileId = profile->chargingProfileId;
    p.stackLevel = profile->stackLevel;
    p.chargingProfilePurpose = profile->chargingProfilePurpose;
    p.chargingProfileKind = profile->chargingProfileKind;
    p.transactionId = profile->transactionId ? *profile->transactionId : 0;
    p.recurrencyKind = profile->recurrencyKind ? *profile->recurrencyKind : RecurrencyKind_None;
    if (profile->validFrom)
        p.validFrom = *profile->validFrom;
    if (profile->validTo)
        p.validTo = *profile->validTo;
    const cp__ChargingSchedule* in = profile->chargingSchedule;
    // A profile without a schedule still occupies its slot, with zero periods.
    if (!in)
        return;
    charging_schedule_v16& s = p.chargingSchedule;
    // A duration of 0 stands for "none given"; the composite schedule then takes the length of a
    // day or a week instead.
    s.duration = in->duration ? *in->duration : 0;
    if (in->startSchedule)
        s.startSchedule = *in->startSchedule;
    s.chargingRateUnit = in->chargingRateUnit;
    if (in->chargingSchedulePeriod && in->chargingSchedulePeriodCount > 0) {
        // Longer schedules are refused before they get here; the slot holds 32.
        int count = in->chargingSchedulePeriodCount;
        if (count > MAX_SIZE_CHARGING_SCHEDULE_PERIOD)
            count = MAX_SIZE_CHARGING_SCHEDULE_PERIOD;
        s.sizechargingSchedulePeriod = count;
        trace("\n[%s] sizechargingSchedulePeriod = %d", "setChargingProfile", count);
        for (int i = 0; i < count; ++i) {
            const cp__ChargingSchedulePeriod& from = in->chargingSchedulePeriod[i];
            charging_schedule_period_v16& to = s.chargingSchedulePeriod[i];
            to.startPeriod = from.startPeriod;
            qv_copy_field(to.limit, from.limit);
            // A period that names no phase count gets the station's, so later conversions between
            // watts and amperes have one to work with.
            to.numberPhases = from.numberPhases ? *from.numberPhases : phases_;
        }
    }
    if (in->minChargingRate)
        qv_copy_field(s.minChargingRate, in->minChargingRate);
}

OCPP_ERROR_v16 CChargingProfileV16::updateChargingProfile(int connectorId,
                                                          cp__ChargingProfile* profile) {
    // Test and set in one step: with a separate check, two callers could both find the flag clear
    // and change the store together.
    if (busy_.exchange(true))
        return OCPP_ERROR_v16::BUSY;
    // Clears the flag on every way out of the function, so the early returns below need no reset
    // of their own. It is declared only after the flag was won, since a refused caller must not
    // clear another's flag.
    struct Busy {
        std::atomic<bool>& flag;
        ~Busy() { flag = false; }
    } busy{busy_};
    if (!profile)
        return OCPP_ERROR_v16::INVALIDDATA;

    const double volts = conversionVoltage();
    if (const cp__ChargingSchedule* in = profile->chargingSchedule) {
        if (in->chargingSchedulePeriodCount > MAX_SIZE_CHARGING_SCHEDULE_PERIOD ||
            !fitsField(in->minChargingRate))
            return OCPP_ERROR_v16::INVALIDDATA;
        for (int i = 0; in->chargingSchedulePeriod && i < in->chargingSchedulePeriodCount; ++i) {
            const cp__ChargingSchedulePeriod& period = in->chargingSchedulePeriod[i];
            if (!fitsField(period.limit))
                return OCPP_ERROR_v16::INVALIDDATA;
            const float raw = period.limit ? std::strtof(period.limit, nullptr) : 0.0f;
            float amperes = raw;
            if (in->chargingRateUnit == ChargingRateUnitType_W)
                amperes = static_cast<float>(watts_to_amperes(
                    raw, volts, period.numberPhases ? *period.numberPhases : phases_));
            // A limit of 0 passes, and so does 6.0; 5.9 is refused. Limits in watts are compared
            // after conversion, with the period's own phases or else the station's.
            if (amperes > 0.0f && amperes < 6.0f) {
                OCPPLogV16::postLog(7, LogEvent_Debug,
                                    "Rejected ChargingProfile (0 < limit < 6). unit=%s limit=%s "
                                    "voltage=%.01f -> value=%f",
                                    in->chargingRateUnit == ChargingRateUnitType_W ? "W" : "A",
                                    period.limit ? period.limit : "", volts, amperes);
                return OCPP_ERROR_v16::INVALIDDATA;
            }
        }
    }
    const int purpose = profile->chargingProfilePurpose;
    if (!validPurpose(purpose))
        return CHARGING_PROFILE_NO_SLOT_v16;

    // The change is made on a copy: a refused profile leaves everything as it was.
    charging_profile_v16 next[kPurposes][kSlots];
    copySlots(next);
    const int id = profile->chargingProfileId;
    // The id is looked for in all purposes, because a profile that is sent again may have moved to
    // another purpose.
    auto sameId = [&](const charging_profile_v16& s) {
        return inUse(s) && s.chargingProfiles.chargingProfileId == id;
    };
    // A slot that the same id frees counts as free, as if it were emptied first.
    int index = -1;
    // First choice is the slot of another profile at the same stackLevel, which the new one
    // replaces. Say slot 0 holds id 7 at level 1 and slot 1 holds id 8 at level 2: a new id 7 at
    // level 2 goes to slot 1, and slot 0 is emptied further down.
    for (int i = 0; i < kSlots && index < 0; ++i)
        if (inUse(next[purpose][i]) && !sameId(next[purpose][i]) &&
            next[purpose][i].chargingProfiles.stackLevel == profile->stackLevel)
            index = i;
    for (int i = 0; i < kSlots && index < 0; ++i)
        if (!inUse(next[purpose][i]) || sameId(next[purpose][i]))
            index = i;
    if (index < 0)
        return CHARGING_PROFILE_NO_SLOT_v16;

    bool emptied[kPurposes][kSlots] = {};
    int oldCount[kPurposes][kSlots] = {};
    for (int p = 0; p < kPurposes; ++p)
        for (int i = 0; i < kSlots; ++i) {
            // Read before freeSlot() zeroes it: the period rows are deleted one by one, and this
            // count is the only record of how many there are.
            oldCount[p][i] = next[p][i].chargingProfiles.chargingSchedule.sizechargingSchedulePeriod;
            if (sameId(next[p][i])) {
                freeSlot(next[p][i]);
                emptied[p][i] = true;
            }
        }
    // Comes after the loop above, which could otherwise empty the slot just filled, as it carries
    // the same id.
    setChargingProfile(connectorId, profile, &next[purpose][index]);
    emptied[purpose][index] = true;
    {
        // A reader never pairs a new profile with its former occupant's anchors.
        std::scoped_lock lock(savedMutex_, slotsMutex_);
        // The whole table can be written back because the busy flag has been held since
        // copySlots(), so no other flagged change can have come in between and be lost.
        std::memcpy(slots_, next, sizeof(slots_));
        for (int p = 0; p < kPurposes; ++p)
            for (int i = 0; i < kSlots; ++i)
                if (emptied[p][i])
                    saved_[p][i] = SavedTimes{};
    }
    database_->rewrite([&] {
        for (int p = 0; p < kPurposes; ++p) {
            // The profile's own purpose is rewritten in full by writePurpose(); in the other
            // purposes only the rows of emptied slots are removed.
            if (p == purpose)
                continue;
            for (int i = 0; i < kSlots; ++i) {
                if (!emptied[p][i])
                    continue;
                database_->deleterow_Profile_and_Schedule(2 * p, i);
                for (int k = 0; k < oldCount[p][i]; ++k)
                    database_->deleterow_Period(2 * p + 1, i, k);
            }
        }
        writePurpose(purpose);
    });
    return OCPP_ERROR_v16::NONE;
}

// Writes what slots_ holds at the time of the call, so the change in memory must be finished
// first. It works from a copy, which keeps the mutex free during the database work.
void CChargingProfileV16::writePurpose(int purpose) {
    charging_profile_v16 current[kSlots];
    {
        std::lock_guard<std::mutex> lock(slotsMutex_);
        std::memcpy(current, slots_[purpose], sizeof(current));
    }
    database_->clear(2 * purpose);
    database_->clear(2 * purpose + 1);
    for (int i = 0; i < kSlots; ++i) {
        if (!inUse(current[i]))
            continue;
        database_->addrow_Profile_and_Schedule(2 * purpose, current[i], i);
        const charging_schedule_v16& s = current[i].chargingProfiles.chargingSchedule;
        for (int k = 0; k < s.sizechargingSchedulePeriod; ++k)
            database_->addrow_Period(2 * purpose + 1, s.chargingSchedulePeriod[k], i, k);
    }
}

int CChargingProfileV16::setRemoteTransactionChargingProfile(int connectorId,
                                                             cp__ChargingProfile* profile) {
    return updateChargingProfile(connectorId, profile) == OCPP_ERROR_v16::NONE ? 1 : 0;
}

void CChargingProfileV16::checkChargingProfileIdExist(int chargingProfileId) {
    database_->rewrite([&] {
        clearMatching(-1, [&](const charging_profile_v16& s) {
            return s.chargingProfiles.chargingProfileId == chargingProfileId;
        });
    });
}

// The mutex is released on return, so the index tells where the profile was and can be outdated by
// a later change.
int CChargingProfileV16::checkStackLevelandPurposeExist(int stackLevel,
                                                        cp__ChargingProfilePurposeType purpose) {
    if (!validPurpose(purpose))
        return -1;
    std::lock_guard<std::mutex> lock(slotsMutex_);
    for (int i = 0; i < kSlots; ++i)
        if (inUse(slots_[purpose][i]) && slots_[purpose][i].chargingProfiles.stackLevel == stackLevel)
            return i;
    return -1;
}

// Does not check its arguments; clearProfileSlotInUse() is the checked way in. The period count
// has to be read before freeSlot() wipes it, or the period rows would stay behind in the database.
int CChargingProfileV16::clearProfileSlot(int purpose, int index) {
    int count = 0;
    {
        std::scoped_lock lock(savedMutex_, slotsMutex_);
        count = slots_[purpose][index].chargingProfiles.chargingSchedule.sizechargingSchedulePeriod;
        freeSlot(slots_[purpose][index]);
        saved_[purpose][index] = SavedTimes{};
    }
    database_->deleterow_Profile_and_Schedule(2 * purpose, index);
    for (int k = 0; k < count; ++k)
        database_->deleterow_Period(2 * purpose + 1, index, k);
    return 1;
}

int CChargingProfileV16::clearProfileSlotInUse(int purpose, int index) {
    // slot() answers a bad purpose or index with a free slot, so such a call ends here before
    // anything is indexed.
    if (!inUse(slot(purpose, index)))
        return 0;
    return clearProfileSlot(purpose, index);
}

// The purpose is used as an index unchecked, so the caller validates it first.
void CChargingProfileV16::clearProfilePurpose(int purpose) {
    {
        std::scoped_lock lock(savedMutex_, slotsMutex_);
        for (auto& s : slots_[purpose])
            freeSlot(s);
        for (auto& s : saved_[purpose])
            s = SavedTimes{};
    }
    database_->clear(2 * purpose);
    database_->clear(2 * purpose + 1);
}

// The predicate gets a copy and runs without the mutex, so it may take its time or call slot()
// itself.
bool CChargingProfileV16::clearMatching(
    int purpose, const std::function<bool(const charging_profile_v16&)>& matches) {
    bool cleared = false;
    for (int p = 0; p < kPurposes; ++p) {
        if (purpose != -1 && p != purpose)
            continue;
        for (int i = 0; i < kSlots; ++i) {
            const charging_profile_v16 s = slot(p, i);
            if (inUse(s) && matches(s))
                cleared |= clearProfileSlotInUse(p, i) == 1;
        }
    }
    return cleared;
}

// The criteria add up instead of narrowing each other: id 5 together with connectorId 1 empties
// the slots with id 5 and also those of connector 1. Only a purpose given with a stackLevel
// narrows, to the slots that match both. With no criterion nothing is emptied and the answer is 0.
int CChargingProfileV16::clearChargingProfile(int* id, int* connectorId,
                                              cp__ChargingProfilePurposeType* purpose,
                                              int* stackLevel) {
    if (busy_.exchange(true))
        return 0;
    bool cleared = false;
    database_->rewrite([&] {
        if (id)
            cleared |= clearMatching(-1, [&](const charging_profile_v16& s) {
                return s.chargingProfiles.chargingProfileId == *id;
            });
        if (connectorId)
            cleared |= clearMatching(
                -1, [&](const charging_profile_v16& s) { return s.connectorId == *connectorId; });
        if (purpose && validPurpose(*purpose)) {
            if (!stackLevel) {
                // Looked up before the purpose is cleared, since clearProfilePurpose() does not
                // report whether anything was in use.
                for (int i = 0; i < kSlots; ++i)
                    cleared |= inUse(slot(*purpose, i));
                clearProfilePurpose(*purpose);
            } else {
                cleared |= clearMatching(*purpose, [&](const charging_profile_v16& s) {
                    return s.chargingProfiles.stackLevel == *stackLevel;
                });
            }
            // Leaves only the lambda; the busy flag is still cleared below.
            return;
        }
        if (stackLevel)
            cleared |= clearMatching(-1, [&](const charging_profile_v16& s) {
                return s.chargingProfiles.stackLevel == *stackLevel;
            });
    });
    busy_ = false;
    return cleared ? 1 : 0;
}

int CChargingProfileV16::clearAllChargingProfile() {
    if (busy_.exchange(true))
        return 0;
    {
        std::scoped_lock lock(savedMutex_, slotsMutex_);
        for (auto& purpose : slots_)
            for (auto& s : purpose)
                freeSlot(s);
        for (auto& purpose : saved_)
            for (auto& s : purpose)
                s = SavedTimes{};
    }
    database_->rewrite([&] { database_->clear_all(); });
    busy_ = false;
    return 1;
}

// Needs savedMutex_ alone, as the profiles themselves are not touched. The anchors of the slots
// and the loose one are all forgotten.
void CChargingProfileV16::resetVars() {
    std::lock_guard<std::mutex> lock(savedMutex_);
    for (auto& purpose : saved_)
        for (auto& s : purpose)
            s = SavedTimes{};
    looseSaved_ = SavedTimes{};
}
