// The transaction-message queue, the meter readings and their sampling, and the lifetime
// value files.
#include <sys/time.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chargepointservice.h"
#include "databasetransactionlistv16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_root.h"
#include "qv_string.h"
#include "websocketconnected.h"

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
// At this many rows, dropOldestMessage deletes one before another is added.
constexpr int kMaxQueuedMessages = 500;
// In strftime rules %% stands for a single percent sign, so %03u is left in the text for the
// milliseconds, filled up to three digits.
constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%S.%%03u";
// Only the existence of the file counts. It is looked up at each debug call, so the output can be
// switched while the program runs.
constexpr const char* kClockAlignedDebug = "/tmp/enable_clock_aligned_debug";

// The fixed entries of a reading.
enum Entry {
    // These values index both kEntries and the sampledValue array of a reading, so a new entry
    // needs its row at the same position in kEntries.
    kEnergy,
    kCurrent,
    kVoltage,
    kTemperature,
    kInterval,
    kCurrentOffered,
    kPowerOffered,
    kPowerActive,
};
struct EntryKind {
    int measurand;
    int phase;  // -1: none
    int location;
    int unit;
};
// Measurand, phase, location and unit numbers as the OCPP lists have them.
constexpr EntryKind kEntries[METER_VALUE_SLOTS_V16] = {
    {4, 0, 4, 0},     // Energy.Active.Import.Register, L1, Outlet, Wh
    {1, 0, 4, 10},    // Current.Import, A
    {21, 0, 4, 11},   // Voltage, V
    {20, -1, 0, 12},  // Temperature, no phase, Body, Celsius
    {8, 0, 4, 0},     // Energy.Active.Import.Interval, Wh
    {2, 0, 4, 10},    // Current.Offered, A
    {15, 0, 4, 4},    // Power.Offered, W
    {13, 0, 4, 4},    // Power.Active.Import, W
};
constexpr int kFormatRaw = 0;

// Writes the text and context given and takes the rest from kEntries, so a slot has the same
// measurand and unit whoever fills it. It works on the caller's record and takes no lock.
void setEntry(MeterValueStruct_v16& record, int entry, cs__ReadingContext context,
              const char* text) {
    SampledValueStruct_v16& value = record.sampledValue[entry];
    qv_copy_field(value.value, text);
    value.context = context;
    value.format = kFormatRaw;
    value.measurand = kEntries[entry].measurand;
    value.phase = kEntries[entry].phase;
    value.location = kEntries[entry].location;
    value.unit = kEntries[entry].unit;
}

// The format must hold exactly one conversion for a double. A result over 63 characters is cut
// off.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Whether the entry's measurand name occurs in the list (a substring search).
bool listed(const char* measurands, const SampledValueStruct_v16& value) {
    char name[OCPP_ENUM_TEXT_SIZE] = {};
    // A measurand number that has no name counts as not listed.
    if (status_to_string_v16(OCPP_Measurand, value.measurand, name, sizeof name) != 0)
        return false;
    return std::strstr(measurands, name) != nullptr;
}

std::string timeText(const timeval& t) {
    char text[32] = {};
    time_to_string_v16(&t, kTimeFormat, sizeof text, text);
    return text;
}

}  // namespace

// ---- The queue ----

OCPP_ERROR_v16 OCPPServiceV16::updateTransactionList(
    DataBaseOperation_v16 op, int seqNo, int operation, int connectorId, const char* idTag,
    double meterValue, timeval* timestamp, int transactionId, int reservationId, int stopReason,
    MeterSamplingType_v16 sampling, const MeterValueStruct_v16* reading) {
    // Deleting by this way passes 0 as the id to hand on. Adding keeps the caller's transactionId
    // as it is, because of RowId::Given, and other operations do nothing and report no error.
    if (op == DATABASE_OPERATION_DELETE)
        return removeTransactionMessage(seqNo, operation, 0);
    if (op != DATABASE_OPERATION_ADD)
        return OCPP_ERROR_v16::NONE;
    return addTransactionMessage(operation, connectorId, idTag, meterValue, timestamp,
                                 transactionId, reservationId, stopReason, sampling, reading,
                                 RowId::Given);
}

OCPP_ERROR_v16 OCPPServiceV16::addTransactionMessage(
    int operation, int connectorId, const char* idTag, double meterValue, timeval* timestamp,
    int transactionId, int reservationId, int stopReason, MeterSamplingType_v16 sampling,
    const MeterValueStruct_v16* reading, RowId rowId) {
    // The stored reading is copied before transactionMutex_ is taken, so this method does not hold
    // both mutexes at once.
    const MeterValueStruct_v16 last = reading ? *reading : lastReading();
    // The session's stop ends its id in the same step: no row booked after it takes the id.
    const bool endsSession = operation == 0 && rowId != RowId::Given;
    // Operation 0 is the stop, 1 the start and 2 a reading. The lambda limits the lock to the
    // queue work, so the property file is written after the mutex is free.
    const OCPP_ERROR_v16 result = [&] {
        std::lock_guard<std::mutex> lock(transactionMutex_);
        // A sample of a session whose stop was decided meanwhile is not its own any more.
        if (rowId == RowId::Session && !sessionSampling_)
            return OCPP_ERROR_v16::NONE;
        // The id as it stands when the row is added: an answered start hands its id on to the
        // rows already queued and stores it, both under this mutex.
        if (rowId != RowId::Given)
            transactionId = static_cast<int>(
                configuration_->integer(DATABASE_PROPERTY_TABLE_DYNAMIC, "TransactionId"));
        OCPP_ERROR_v16 added = OCPP_ERROR_v16::DATABASENOTEXIST;
        if (transactionDb_) {
            // Room is made first; if that fails, the row is not added and the error goes back to
            // the caller.
            added = dropOldestMessage();
            if (added == OCPP_ERROR_v16::NONE) {
                SampledValueStruct_v16 values[METER_VALUE_SLOTS_V16] = {};
                int count = 0;
                // Stops and readings carry values, a start carries none. Sampling 2 picks the
                // aligned list and the rest the sampled list. Each slot is copied at most once, so
                // count cannot pass the size of the array.
                if (operation == 0 || operation == 2) {
                    const std::string measurands = configuration_->text(
                        kConfiguration,
                        sampling == 2 ? "MeterValuesAlignedData" : "MeterValuesSampledData");
                    for (const SampledValueStruct_v16& value : last.sampledValue) {
                        if (listed(measurands.c_str(), value))
                            values[count++] = value;
                    }
                }
                int number = 0;
                added = transactionDb_->addmessage(
                    operation, connectorId, idTag ? idTag : "", meterValue, timestamp,
                    transactionId, reservationId, stopReason, values, count, &number);
                // Remembers the row number of the running session's start; the stop sets it back
                // to -1. A failed add leaves it unchanged.
                if (added == OCPP_ERROR_v16::NONE && operation == 1)
                    activeSequenceNum_ = number;
                else if (added == OCPP_ERROR_v16::NONE && operation == 0)
                    activeSequenceNum_ = -1;
            }
        }
        // Cleared under the mutex, so a row booked right after the stop already finds the id gone,
        // even though the file is written later.
        if (added == OCPP_ERROR_v16::NONE && endsSession)
            holdTransactionId("");
        // Runs after a failed add too, because the oldest row may have been dropped before it.
        afterQueueChange();
        return added;
    }();
    // Held under the lock; stored past it, so that the queue does not wait for the property
    // file.
    if (result == OCPP_ERROR_v16::NONE && endsSession)
        storeDynamicText("TransactionId", "");
    return result;
}

// Changes only the text that the configuration object holds; storing it is left to the caller.
// Without a property database or a matching row nothing happens.
void OCPPServiceV16::holdTransactionId(const char* text) {
    const int row =
        propertyDb_ ? propertyDb_->name2key(DATABASE_PROPERTY_TABLE_DYNAMIC, "TransactionId") : -1;
    if (row >= 0)
        configuration_->hold(DATABASE_PROPERTY_TABLE_DYNAMIC, row, text);
}

// The caller holds transactionMutex_ and has checked transactionDb_. At 499 rows nothing is
// removed; at 500 the oldest goes, which leaves 499 and room for one.
OCPP_ERROR_v16 OCPPServiceV16::dropOldestMessage() {
    if (transactionDb_->count() < kMaxQueuedMessages)
        return OCPP_ERROR_v16::NONE;
    // A full queue whose first row cannot be read ends the add with an error, so the limit is not
    // passed.
    db_transaction_info_v16 oldest{};
    if (!transactionDb_->get_firstrow(&oldest))
        return OCPP_ERROR_v16::DATABASEOUTOFBUFFER;
    const OCPP_ERROR_v16 result = transactionDb_->deletemessage(oldest.seqNo, oldest.operation);
    // Counted under the dropped row's own operation, and only if the row is really gone.
    if (result == OCPP_ERROR_v16::NONE)
        updateStatisticCounters(DATABASE_STATISTICS_KEY_TRANSACTIONSDROPPED, oldest.operation, -1);
    return result;
}

// Deletes the row and passes handOnTransactionId in the same database call, all under
// transactionMutex_, so no row can be added between the two.
OCPP_ERROR_v16 OCPPServiceV16::removeTransactionMessage(int seqNo, int operation,
                                                        int handOnTransactionId) {
    std::lock_guard<std::mutex> lock(transactionMutex_);
    const OCPP_ERROR_v16 result =
        transactionDb_ ? transactionDb_->deletemessage_handon(seqNo, operation, handOnTransactionId)
                       : OCPP_ERROR_v16::DATABASENOTEXIST;
    afterQueueChange();
    return result;
}

// True means that the row was deleted, the id handed on and the TransactionId property written in
// one database call. On false the id is only held in memory and the caller has to store it.
// dyingGaspMutex_ is taken before transactionMutex_; code that needs both must keep that order.
bool OCPPServiceV16::removeAnsweredStart(int seqNo, int operation, int transactionId) {
    constexpr int table = DATABASE_PROPERTY_TABLE_DYNAMIC;
    const int row = propertyDb_ ? propertyDb_->name2key(table, "TransactionId") : -1;
    char text[16];
    // The longest int, with its sign, takes 11 characters, so 16 are enough.
    std::snprintf(text, sizeof text, "%d", transactionId);
    // Not while a start is booked and the recorded session's file turned into its own.
    std::lock_guard<std::mutex> booking(dyingGaspMutex_);
    OCPP_ERROR_v16 result = OCPP_ERROR_v16::DATABASENOTEXIST;
    {
        std::lock_guard<std::mutex> lock(transactionMutex_);
        if (transactionDb_ && propertyDb_ && row >= 0)
            result = transactionDb_->deletemessage_handon(seqNo, operation, transactionId,
                                                          *propertyDb_, table, row, text);
        // Written past the configuration object: its text is read again, before a session
        // sample can take the id from it.
        if (result == OCPP_ERROR_v16::NONE) {
            // Without this the configuration object would go on giving the old id, and
            // addTransactionMessage would book the next sample under it.
            configuration_->getPropertyInfo(table, row);
            afterQueueChange();
        }
    }
    // Reached when the combined call failed or when a database or the property row is absent. The
    // delete is tried again without the property write.
    if (result != OCPP_ERROR_v16::NONE) {
        // Gone with its id handed on, and the id held, in one step: a sample booked meanwhile
        // takes the answered id. The caller stores it.
        std::lock_guard<std::mutex> lock(transactionMutex_);
        if (transactionDb_)
            transactionDb_->deletemessage_handon(seqNo, operation, transactionId);
        if (row >= 0)
            configuration_->hold(table, row, text);
        afterQueueChange();
        return false;
    }
    return true;
}

// Called with transactionMutex_ held, so the count fits the change just made. While a reset is
// pending, each change to the queue also stops the transaction timer.
void OCPPServiceV16::afterQueueChange() {
    if (softResetPending_ || hardResetPending_)
        startStartStopTransactionTimer(false);
    updateStatisticCounters(DATABASE_STATISTICS_KEY_TRANSACTIONSWAITING, -1,
                            transactionDb_ ? transactionDb_->count() : 0);
}

void OCPPServiceV16::postSendTransactionRelatedMessage() {
    if (!g_websocketConnected)
        return;
    int count = 0;
    {
        // The mutex covers only the count; it is free again before anything is posted or the
        // status changes.
        std::lock_guard<std::mutex> lock(transactionMutex_);
        count = transactionDb_ ? transactionDb_->count() : 0;
    }
    // In other states this returns before the held-back flag is touched, so the status keeps
    // waiting for a later call.
    if (status_ != IDLE_v16 && status_ != CHARGING_v16)
        return;
    if (count > 0 && postMessage_)
        postMessage_->postSendTransactionRelatedMessage(clientThread_.get());
    // The exchange reads and clears the flag in one step, so two threads cannot both release the
    // same status. It stands after the posting above so that the transaction messages are queued
    // first.
    if (statusHeldBack_.exchange(false)) {
        const bool reset = softResetPending_ || hardResetPending_;
        // evaluate is false because setChargePointStatus would otherwise hold the status back
        // again while charging; force is what gets it sent. With a reset pending, not ready is
        // reported in place of the remembered status.
        setChargePointStatus(reset ? CHARGEPOINT_NOT_READY : kRememberedStatus,
                             reset ? CHARGEPOINT_NO_ERROR : kRememberedError, false, true, false);
    }
}

void OCPPServiceV16::startStartStopTransactionTimer(bool on) {
    // A start is ignored while the network link is down; a stop goes through in any case.
    if (on && !isNetworkLinkup())
        return;
    setTimerRunning(TIMER_TRANSACTION, on, 3000);
}

int OCPPServiceV16::GetTransactionMessageAttemps() {
    return static_cast<int>(configuration_->integer(kConfiguration, "TransactionMessageAttempts"));
}

// ---- Readings ----

MeterValueStruct_v16 OCPPServiceV16::lastReading() const {
    // Hands out a copy, so that callers can work on a whole reading without holding the mutex.
    std::lock_guard<std::mutex> lock(meterMutex_);
    return meterValue_;
}

// Replaces a single entry, so that values which another thread stored meanwhile in the other slots
// survive. With a null time the stored timestamp stays.
void OCPPServiceV16::keepEntry(int entry, const MeterValueStruct_v16& from, const timeval* time) {
    std::lock_guard<std::mutex> lock(meterMutex_);
    meterValue_.sampledValue[entry] = from.sampledValue[entry];
    if (time)
        meterValue_.timestamp = *time;
}

std::string OCPPServiceV16::readEnergyText() {
    MeterValue meter{};
    if (service_)
        meter = service_->getMeterValues(static_cast<MeterMeasurementItem>(4));
    // Ends the text by force, so that atof and the string copy cannot run past the buffer.
    meter.value[sizeof meter.value - 1] = '\0';
    // No service, no reading or an empty text all give 0.00.
    const std::string text = meter.present && meter.value[0] ? meter.value : "0.00";
    std::lock_guard<std::mutex> lock(meterMutex_);
    // The first energy read becomes the base for the interval entry, so the first interval comes
    // out as 0 and not as the whole register.
    if (!previousEnergySet_) {
        previousEnergy_ = std::atof(text.c_str());
        previousEnergySet_ = true;
    }
    return text;
}

// Fills one slot of the caller's record from the device or from other slots. Most entries leave
// shared state alone, but kInterval moves previousEnergy_, so filling it closes the current
// interval.
void OCPPServiceV16::fillEntry(int entry, MeterValueStruct_v16& record,
                               cs__ReadingContext context) {
    switch (entry) {
        case kEnergy:
            setEntry(record, entry, context, readEnergyText().c_str());
            break;
        case kCurrent:
            setEntry(record, entry, context,
                     formatted("%.2f", service_ ? service_->getRMSCurrent(1) : 0.0).c_str());
            break;
        case kVoltage:
            setEntry(record, entry, context,
                     formatted("%.2f", service_ ? service_->getRMSVoltage(1) : 0.0).c_str());
            break;
        case kTemperature: {
            char text[16];
            std::snprintf(text, sizeof text, "%d", service_ ? service_->getTemperature() : 0);
            setEntry(record, entry, context, text);
            break;
        }
        case kInterval: {
            // Read before the lock below: readEnergyText takes meterMutex_ itself, and a
            // std::mutex locked twice by one thread would block it.
            const double energy = std::atof(readEnergyText().c_str());
            double difference;
            {
                // Difference and new base belong to one step, so that two threads cannot count the
                // same energy twice. From 1000.0 to 1250.5 the entry reads 250.5000, and the next
                // interval starts at 1250.5.
                std::lock_guard<std::mutex> lock(meterMutex_);
                difference = energy - previousEnergy_;
                previousEnergy_ = energy;
            }
            setEntry(record, entry, context, formatted("%7.04f", difference).c_str());
            break;
        }
        case kCurrentOffered:
            setEntry(record, entry, context, formatted("%.2f", offeredAmperes()).c_str());
            break;
        case kPowerOffered: {
            const double volts = service_ ? service_->getRMSVoltage(1) : 0.0;
            // The measured voltage only chooses between two nominal ones, and 224 lies midway
            // between 208 and 240. At 230 V with 32 A offered the result is 240 * 32 = 7680.00;
            // without a service the voltage is 0 and 208 is used.
            const double nominal = volts >= 224.0 ? 240.0 : 208.0;
            setEntry(record, entry, context, formatted("%.2f", nominal * offeredAmperes()).c_str());
            break;
        }
        case kPowerActive: {
            // Computed from the texts already in this record, so current and voltage must be
            // filled first: 16.00 and 240.00 give 3840.00.
            const double watts = std::atof(record.sampledValue[kCurrent].value) *
                                 std::atof(record.sampledValue[kVoltage].value);
            setEntry(record, entry, context, formatted("%.2f", watts).c_str());
            break;
        }
        default:
            break;
    }
}

// A duty cycle of 0, which is also assumed without a service, falls back to the configured
// current.
double OCPPServiceV16::offeredAmperes() {
    const int pilot = service_ ? service_->getDutyCycle() : 0;
    return pilot != 0 ? pilot / 10 : currentAmpere_ / 10;
}

// Takes a complete reading on a private copy, stores it and returns the same copy. The caller can
// then book exactly these values even if another thread stores a newer reading right away.
MeterValueStruct_v16 OCPPServiceV16::takeReading(timeval* time, cs__ReadingContext context) {
    MeterValueStruct_v16 record = lastReading();
    // Only these contexts close an energy interval. A periodic sample in between must not move the
    // base, or the next clock-aligned interval would come out short.
    if (context == ReadingContext_TransactionBegin || context == ReadingContext_TransactionEnd ||
        context == ReadingContext_SampleClock)
        fillEntry(kInterval, record, context);
    else  // the last interval text, with this reading's context
        setEntry(record, kInterval, context, record.sampledValue[kInterval].value);
    // The order matters for kPowerActive, which is the product of the current and voltage filled
    // just before it.
    for (int entry :
         {kEnergy, kCurrent, kVoltage, kPowerActive, kTemperature, kCurrentOffered, kPowerOffered})
        fillEntry(entry, record, context);
    if (time)
        record.timestamp = *time;
    // Locked only for the store, because the calls to the device and readEnergyText's own lock
    // come before it.
    std::lock_guard<std::mutex> lock(meterMutex_);
    meterValue_ = record;
    return record;
}

void OCPPServiceV16::getMeasureValues(timeval* time, cs__ReadingContext context) {
    takeReading(time, context);
}

// Works on a copy of the last reading but puts back just the one entry, so the rest of the stored
// reading is untouched.
void OCPPServiceV16::readOneEntry(int entry, timeval* time, cs__ReadingContext context) {
    MeterValueStruct_v16 record = lastReading();
    fillEntry(entry, record, context);
    keepEntry(entry, record, time);
}

void OCPPServiceV16::getMeterValues(timeval* time, cs__ReadingContext context) {
    readOneEntry(kEnergy, time, context);
}
void OCPPServiceV16::getCurrentValue(timeval* time, cs__ReadingContext context) {
    readOneEntry(kCurrent, time, context);
}
void OCPPServiceV16::getVoltageValue(timeval* time, cs__ReadingContext context) {
    readOneEntry(kVoltage, time, context);
}
void OCPPServiceV16::getTemperatureValue(timeval* time, cs__ReadingContext context) {
    readOneEntry(kTemperature, time, context);
}
// Each call closes an interval, whatever the context, because filling this entry moves the energy
// base.
void OCPPServiceV16::getMeterValuesPerPeriod(timeval* time, cs__ReadingContext context) {
    readOneEntry(kInterval, time, context);
}
void OCPPServiceV16::getCurrentOfferedValue(timeval* time, cs__ReadingContext context) {
    readOneEntry(kCurrentOffered, time, context);
}
void OCPPServiceV16::getPowerOfferedValue(timeval* time, cs__ReadingContext context) {
    readOneEntry(kPowerOffered, time, context);
}

// Stores a power given by the caller without asking the device. The next full reading replaces it
// with current times voltage.
void OCPPServiceV16::setPowerValue(timeval* time, cs__ReadingContext context, double watts) {
    MeterValueStruct_v16 record{};
    setEntry(record, kPowerActive, context, formatted("%.2f", watts).c_str());
    keepEntry(kPowerActive, record, time);
}

// The results point into record and are not copies, so record must stay alive and unchanged as
// long as out is used. out needs room for METER_VALUE_SLOTS_V16 elements, in case all entries are
// listed.
int OCPPServiceV16::fillMeterValue(const char* measurands, cs__SampledValue* out,
                                   MeterValueStruct_v16& record) {
    if (!measurands || !out)
        return 0;
    int filled = 0;
    for (SampledValueStruct_v16& value : record.sampledValue) {
        if (!listed(measurands, value))
            continue;
        cs__SampledValue& sampled = out[filled++];
        sampled.value = value.value;
        sampled.context = &value.context;
        sampled.format = &value.format;
        sampled.measurand = &value.measurand;
        // The temperature entry has phase -1, so its phase is left out as a null pointer.
        sampled.phase = value.phase >= 0 ? &value.phase : nullptr;
        sampled.location = &value.location;
        sampled.unit = &value.unit;
    }
    return filled;
}

// ---- Sampling ----

void OCPPServiceV16::startMeterValuesTimer(bool on) {
    // The flag is cleared before the timer is stopped, so a tick that is still queued finds it
    // false and books nothing.
    if (!on) {
        stopSessionSampling();
        setTimerRunning(TIMER_METER_VALUES, false);
        return;
    }
    // In utility mode the clock-aligned count and base belong to a timer of their own, so the
    // start of a session must not reset them.
    const bool utility = configuration_->integer(kConfiguration, "ClockAlignedUtilityMode") == 2;
    {
        // The flag, not the timer: a stop may have asked the main thread to stop it and this
        // start may come before that request was carried out.
        std::lock_guard<std::mutex> lock(transactionMutex_);
        // A second start during a session keeps the counts, so the sampling rhythm does not begin
        // again.
        if (sessionSampling_)
            return;
        const long long start = startTimeSec_;
        periodicCount_ = 1;
        periodicBase_ = start;
        if (!utility) {
            clockAlignedCount_ = 1;
            clockAlignedBase_ = start;
        }
        sessionSampling_ = true;
    }
    setTimerRunning(TIMER_METER_VALUES, true);
}

// Takes the mutex under which addTransactionMessage checks the flag. Once this returns, no further
// session sample is added to the queue.
void OCPPServiceV16::stopSessionSampling() {
    std::lock_guard<std::mutex> lock(transactionMutex_);
    sessionSampling_ = false;
}

void OCPPServiceV16::startClockAlignedMeterValuesProcessing() {
    const long long now = OCPPClockV16::wallMs() / 1000;
    clockAlignedBase_ = now;
    OCPPLogV16::postLog(
        7, LogEvent_Debug, "Clock Aligned Utility Mode: %s",
        configuration_->integer(kConfiguration, "ClockAlignedUtilityMode") == 2 ? "on" : "off");
    startClockAlignedTimer(true);
}

void OCPPServiceV16::startClockAlignedTimer(bool on) {
    // A timer that is already running keeps its count; only a fresh start begins at the first
    // boundary.
    if (on && !isTimerActive(TIMER_CLOCK_ALIGNED))
        clockAlignedCount_ = 1;
    setTimerRunning(TIMER_CLOCK_ALIGNED, on);
}

// The next periodic sample is due one full interval from now.
void OCPPServiceV16::restartSamplingInterval() {
    periodicCount_ = 1;
    periodicBase_ = OCPPClockV16::wallMs() / 1000;
}

// The next sample is due at the first multiple of the interval after now, which may be less than a
// whole interval away.
void OCPPServiceV16::restartClockAlignedInterval() {
    clockAlignedCount_ = 1;
    clockAlignedBase_ = OCPPClockV16::wallMs() / 1000;
}

// Boundaries are multiples of the interval in epoch seconds and do not depend on when sampling
// began. With an interval of 900, a base of 10000 and a count of 1, it is (1 + 11) * 900 = 10800;
// a count of 2 gives 11700. The interval must not be 0, which the callers check.
long long OCPPServiceV16::nextClockAlignedBoundary(long long interval) const {
    return (clockAlignedCount_ + clockAlignedBase_ / interval) * interval;
}

void OCPPServiceV16::printClockAlignedDebug(const std::string& text, long long now) {
    const long long interval = configuration_->integer(kConfiguration, "ClockAlignedDataInterval");
    if (interval <= 0 || !QFileInfo::exists(QString::fromStdString(qv_path(kClockAlignedDebug))))
        return;
    std::printf(
        "(MeterSamplingType_v16-Clock: timestamp=%s(%lld), basetime=%lld base=%lld "
        "count=%lld) \n\n",
        text.c_str(), now, nextClockAlignedBoundary(interval), clockAlignedBase_.load(),
        clockAlignedCount_.load());
}

// Takes a reading and queues it as operation 2. taken is the time of the reading itself, while
// dated goes on the queue row. The 0 passed as transaction id is replaced by the stored one. A
// session sample is refused once the session's stop is decided; other samples are not. count is
// only logged.
OCPP_ERROR_v16 OCPPServiceV16::bookSample(const char* kind, timeval* taken, timeval* dated,
                                          cs__ReadingContext context,
                                          MeterSamplingType_v16 sampling, long long count,
                                          bool sessionSample) {
    const MeterValueStruct_v16 reading = takeReading(taken, context);
    OCPPLogV16::postLog(7, LogEvent_Debug,
                        "(MeterSamplingType_v16-%s: timestamp=%s, energy=%s, current=%s, "
                        "voltage=%s, temperature=%s count=%lld)",
                        kind, timeText(*taken).c_str(), reading.sampledValue[kEnergy].value,
                        reading.sampledValue[kCurrent].value, reading.sampledValue[kVoltage].value,
                        reading.sampledValue[kTemperature].value, count);
    return addTransactionMessage(2, 1, sessionIdTag().c_str(),
                                 std::atof(reading.sampledValue[kEnergy].value), dated, 0, -1, 4,
                                 sampling, &reading, sessionSample ? RowId::Session : RowId::Stored);
}

void OCPPServiceV16::sampleMeterData() {
    // A tick still queued after the session's stop was decided.
    if (!sessionSampling_)
        return;
    timeval now = OCPPClockV16::wallTimeval();
    const long long seconds = now.tv_sec;
    const long long interval = configuration_->integer(kConfiguration, "MeterValueSampleInterval");
    // With an interval of 60 and a base of 1000, the first sample is due at 1060 and the second at
    // 1120. The count rises by one per sample, so after a gap each tick makes up for one missed
    // sample.
    if (interval > 0 && seconds >= periodicCount_ * interval + periodicBase_) {
        const long long count = ++periodicCount_;
        bookSample("Periodic", &now, &now, ReadingContext_SamplePeriodic, METER_SAMPLING_PERIODIC,
                   count, true);
    }
    printClockAlignedDebug(timeText(now), seconds);
    // Outside utility mode, clock-aligned samples are taken here and belong to the session. In
    // utility mode sampleClockAlignedMeterData takes them, and the two checks keep both from
    // booking the same boundary.
    const long long aligned = configuration_->integer(kConfiguration, "ClockAlignedDataInterval");
    if (configuration_->integer(kConfiguration, "ClockAlignedUtilityMode") == 2 || aligned < 1)
        return;
    if (seconds >= clockAlignedBase_ && seconds >= nextClockAlignedBoundary(aligned)) {
        // The count rises before the booking, so a sample that cannot be queued is not tried again
        // on the next tick.
        const long long count = ++clockAlignedCount_;
        bookSample("Clock", &now, &now, ReadingContext_SampleClock, METER_SAMPLING_CLOCK_ALIGNED,
                   count, true);
    }
}

void OCPPServiceV16::sampleClockAlignedMeterData() {
    const long long interval = configuration_->integer(kConfiguration, "ClockAlignedDataInterval");
    // The opposite of the check in sampleMeterData. These samples do not ask for a running
    // session.
    if (configuration_->integer(kConfiguration, "ClockAlignedUtilityMode") != 2 || interval <= 0)
        return;
    timeval now = OCPPClockV16::wallTimeval();
    const long long seconds = now.tv_sec;
    printClockAlignedDebug(timeText(now), seconds);
    if (seconds < nextClockAlignedBoundary(interval))
        return;
    const long long count = ++clockAlignedCount_;
    // Dated at the start of the interval the reading closes.
    timeval dated = now;
    // For a boundary at 10800 met on time with an interval of 900, the row is dated 9900, while
    // the reading keeps 10800.
    dated.tv_sec -= static_cast<time_t>(interval);
    bookSample("Clock", &now, &dated, ReadingContext_SampleClock, METER_SAMPLING_CLOCK_ALIGNED,
               count);
}

// ---- Value files ----

namespace {

bool writeValueFile(const char* path, const char* text) {
    const QString file = QString::fromStdString(qv_path(path));
    // Creates absent parent directories first, since opening the file would fail without them.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Replaced whole: a power loss leaves the old value or the new one.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(text, static_cast<qint64>(std::strlen(text)));
    // The target is replaced only here; if a write failed, commit gives false and the old file
    // stays.
    return out.commit();
}

// Reads one line of at most size - 1 characters. An empty file still counts as read and gives an
// empty text, so the callers get 0 from it and not their error value.
bool readValueFile(const char* path, char* text, int size) {
    FILE* file = std::fopen(qv_path(path).c_str(), "r");
    if (!file)
        return false;
    if (!std::fgets(text, size, file))
        text[0] = '\0';
    std::fclose(file);
    return true;
}

}  // namespace

void OCPPServiceV16::SavePersistValue(const char* path, int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    if (path)
        writeValueFile(path, text);
}

// Gives -1 when there is no path or the file cannot be opened, which looks the same as a stored
// -1.
int OCPPServiceV16::GetPersistValue(const char* path) {
    char text[30] = {};
    if (!path || !readValueFile(path, text, sizeof text))
        return -1;
    return std::atoi(text);
}

void OCPPServiceV16::SaveMeterValue(const char* path, double value) {
    char text[64];
    // Keeps one decimal: 1234.56 is stored as 1234.6.
    std::snprintf(text, sizeof text, "%.01f", value);
    if (path)
        writeValueFile(path, text);
}

// A file that cannot be opened gives -1.0, so callers can tell it from a stored 0.0.
double OCPPServiceV16::GetMeterValue(const char* path) {
    char text[30] = {};
    if (!path || !readValueFile(path, text, sizeof text))
        return -1.0;
    return std::atof(text);
}
