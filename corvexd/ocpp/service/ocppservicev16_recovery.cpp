// Power-loss recovery and cold-load pickup: the dying-gasp file written while a session
// runs, the StopTransaction of a session lost with the power, and the delayed restart.
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "chargepointservice.h"
#include "databasetransactionlistv16.h"
#include "ocppclockv16.h"
#include "ocpperror_v16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "qv_file.h"
#include "qv_root.h"
#include "qv_time_scale.h"

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr const char* kStampFormat = "%Y-%m-%dT%H:%M:%S.%%03uZ";
// The second line of a file whose StopTransaction is booked and whose session waits for
// the delayed restart.
constexpr const char* kBookedMark = "stop booked";
// The second line of a file written before the outlet went on for a session whose
// StartTransaction is not booked yet, with the queue's highest sequence number then (0 for
// an empty queue) after a space; the register and the idTag follow, the idTag last.
constexpr const char* kRecordedMark = "start recorded";
constexpr int kReasonPowerLoss = 5;
constexpr int kReasonReboot = 6;

bool later(const timeval& a, const timeval& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

// Waits until the outlet is off and a meter refresh has seen nothing drawn: the register
// then holds all the board counted. Bounded: a meter that never reads gives up.
bool awaitOutletOff(ChargePointService& service) {
    constexpr int kPollMs = 50;
    constexpr int kLimitMs = 10000;
    for (int waited = 0; waited < kLimitMs; waited += kPollMs) {
        const MeterValue power = service.getMeterValues(0);
        if (!service.getIsRelayOn() && power.present == 1 && std::atof(power.value) == 0.0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

}  // namespace

// From here on cards are taken and load management may run.
void OCPPServiceV16::chargingReady() {
    std::fputs(" > OCPPServiceV16::chargingReady()\n", stderr);
    serviceAvailable_ = true;
    timeval now = OCPPClockV16::wallTimeval();
    getMeasureValues(&now, ReadingContext_TransactionBegin);
    checkDyingGasp();
}

std::string OCPPServiceV16::dyingGaspPath() const {
    return qv_path(dyingGaspFile_.toStdString());
}

bool OCPPServiceV16::recordSessionStart() {
    std::lock_guard<std::mutex> lock(dyingGaspMutex_);
    // A session that charges has its own file already.
    if (charging_)
        return true;
    timeval now = OCPPClockV16::wallTimeval();
    // Whole milliseconds, as the file and the queue keep them.
    now.tv_usec -= now.tv_usec % 1000;
    char text[40] = {};
    if (time_to_string_v16(&now, kStampFormat, sizeof text, text) <= 0)
        return false;
    MeterValue meter{};
    if (service_)
        meter = service_->getMeterValues(static_cast<MeterMeasurementItem>(4));
    meter.value[sizeof meter.value - 1] = '\0';
    const std::string energy = meter.present == 1 ? meter.value : "";
    // Whatever the queue books from here on comes after it.
    std::string mark = kRecordedMark;
    {
        std::lock_guard<std::mutex> queue(transactionMutex_);
        db_transaction_info_v16 last{};
        if (transactionDb_ && transactionDb_->count() == 0)
            mark += " 0";
        else if (transactionDb_ && transactionDb_->get_lastrow(&last) == 1)
            mark += " " + std::to_string(last.seqNo);
    }
    const std::string content =
        std::string(text) + "\n" + mark + "\n" + energy + "\n" + sessionIdTag() + "\n";
    if (qv_replace_real_file(dyingGaspPath(), content) != 0)
        return false;
    startRecorded_ = true;
    return true;
}

void OCPPServiceV16::dropRecordedStart() {
    std::lock_guard<std::mutex> lock(dyingGaspMutex_);
    if (!startRecorded_)
        return;
    startRecorded_ = false;
    std::error_code ignored;
    std::filesystem::remove(dyingGaspPath(), ignored);
}

void OCPPServiceV16::settleRecordedStart() {
    std::ifstream in(dyingGaspPath());
    if (!in)
        return;
    std::string first, mark, energy;
    std::getline(in, first);
    std::getline(in, mark);
    if (mark.rfind(kRecordedMark, 0) != 0)
        return;
    // The queue's highest sequence number when the session was recorded; -1: not kept.
    long long queuedBefore = -1;
    const std::string number = mark.substr(std::strlen(kRecordedMark));
    if (!number.empty()) {
        char* end = nullptr;
        queuedBefore = std::strtoll(number.c_str(), &end, 10);
        if (number[0] != ' ' || *end != '\0' || queuedBefore < 0)
            return;
    }
    std::getline(in, energy);
    // The rest is the idTag, whatever it holds.
    std::string idTag((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!idTag.empty() && idTag.back() == '\n')
        idTag.pop_back();
    timeval stamp = OCPPClockV16::wallTimeval();
    if (string_to_time_v16(first.c_str(), &stamp) != 1)
        std::fputs("settleRecordedStart: the file's time does not read\n", stderr);

    // The StartTransaction, when booked, is the queue's last one: it leaves the queue only
    // once the file has changed, and no other start is booked before that. Booked means
    // queued after the record; a file without the queue's number goes by the clock.
    db_transaction_info_v16 last{};
    const bool booked =
        transactionDb_ && transactionDb_->get_lastrow_of(1, &last) == 1 && idTag == last.idTag &&
        (queuedBefore >= 0 ? last.seqNo > queuedBefore : !later(stamp, last.timestamp));
    if (!booked) {
        // A register that was not read then counts from now: nothing is billed that may not
        // have been drawn.
        if (energy.empty() && service_) {
            const MeterValue now = service_->getMeterValues(static_cast<MeterMeasurementItem>(4));
            if (now.present == 1)
                energy.assign(now.value, strnlen(now.value, sizeof now.value));
        }
        const OCPP_ERROR_v16 result =
            addTransactionMessage(1, 1, idTag.c_str(), std::atof(energy.c_str()), &stamp, 0, -1, 0,
                                  METER_SAMPLING_PERIODIC, nullptr, RowId::Given);
        if (result != OCPP_ERROR_v16::NONE) {
            std::fprintf(stderr, "settleRecordedStart: the start is not booked (%d)\n",
                         static_cast<int>(result));
            return;
        }
    }
    storeDynamicText("TransactionIdTag", idTag.c_str());
    std::lock_guard<std::mutex> lock(dyingGaspMutex_);
    writeDyingGasp(stamp, false);
}

bool OCPPServiceV16::writeDyingGasp(const timeval& time, bool booked) {
    char text[40] = {};
    if (time_to_string_v16(&time, kStampFormat, sizeof text, text) <= 0)
        return false;
    std::string content = std::string(text) + "\n";
    if (booked)
        content += std::string(kBookedMark) + "\n";
    return qv_replace_real_file(dyingGaspPath(), content) == 0;
}

void OCPPServiceV16::updateChargingTimestamp(timeval* time) {
    if (!time)
        return;
    // Written only while a session charges: a last tick of the monitor after the stop
    // must not bring the file back. A session whose start is not booked keeps its record.
    std::lock_guard<std::mutex> lock(dyingGaspMutex_);
    if (charging_ && !startRecorded_)
        writeDyingGasp(*time, false);
}

void OCPPServiceV16::checkDyingGasp() {
    std::string first;
    bool alreadyBooked = false;
    {
        // Once a process: a later charger-ready report finds the file of a running session.
        // The file is read in one step with the state's checks: no session starts until the
        // lost one is booked and its file settled, and none is turned away when there is none.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (dyingGaspChecked_.exchange(true))
            return;
        std::FILE* file = std::fopen(dyingGaspPath().c_str(), "r");
        if (!file)
            return;
        char line[64] = {};
        char second[64] = {};
        if (std::fgets(line, sizeof line, file))
            first = std::string(line, std::strcspn(line, "\r\n"));
        if (!std::fgets(second, sizeof second, file))
            second[0] = '\0';
        std::fclose(file);
        second[std::strcspn(second, "\r\n")] = '\0';
        // Left so when its start could not be booked: the next start tries again.
        if (std::strncmp(second, kRecordedMark, std::strlen(kRecordedMark)) == 0) {
            std::fputs("checkDyingGasp: the recorded session has no start booked\n", stderr);
            return;
        }
        alreadyBooked = std::strcmp(second, kBookedMark) == 0;
        recovering_ = true;
    }
    // A restart armed keeps every other start out until it has run.
    if (!recoverLostSession(first, alreadyBooked))
        recovering_ = false;
}

bool OCPPServiceV16::recoverLostSession(const std::string& first, bool alreadyBooked) {
    timeval stopTime = OCPPClockV16::wallTimeval();
    OCPPClockV16::sleepMs(3000);

    db_transaction_info_v16 last{};
    const bool closed = transactionDb_ && transactionDb_->get_lastrow(&last) == 1 &&
                        last.operation == 0;
    // A marked file's last StopTransaction is its own PowerLoss stop, still queued: the
    // restart is armed all the same.
    if (closed && !alreadyBooked) {
        finishDyingGasp();
        return false;
    }
    if (!alreadyBooked) {
        timeval stamp{};
        if (!first.empty() && string_to_time_v16(first.c_str(), &stamp) == 1)
            stopTime = stamp;
        // An outlet the dead process left on drew until this start switched it off: the
        // stop is dated once it is off, and its reading taken once the meter has it all.
        if (service_ && service_->getOutletLeftOn()) {
            if (!awaitOutletOff(*service_))
                std::fputs("checkDyingGasp: the outlet left on is not seen off\n", stderr);
            const timeval off = OCPPClockV16::wallTimeval();
            if (later(off, stopTime))
                stopTime = off;
        }
        const MeterValueStruct_v16 reading = takeReading(&stopTime, ReadingContext_TransactionEnd);
        const std::string idTag = configuration_->text(kDynamic, "TransactionIdTag");
        setStopIdTag(idTag.c_str());
        // A clock that lost its battery runs behind the file's time.
        if (later(stopTime, OCPPClockV16::wallTimeval())) {
            setLocalTime(stopTime);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        addTransactionMessage(0, 1, stopIdTag().c_str(), std::atof(reading.sampledValue[0].value),
                              &stopTime, 0, -1, kReasonPowerLoss, METER_SAMPLING_PERIODIC,
                              &reading, RowId::Stored);
        updateStartChargingTimestamp(true, nullptr, false);
    }

    const std::string idTag = configuration_->text(kDynamic, "TransactionIdTag");
    if (configuration_->integer(kConfiguration, "ResumeCharging") == 1 && !idTag.empty()) {
        // The file stays, marked as booked, until the restart: a second loss of power
        // before it books nothing more.
        if (!alreadyBooked)
            writeDyingGasp(stopTime, true);
        if (service_)
            service_->setCardReaderEnabled(false);
        const long long maxDelay = configuration_->integer(kConfiguration, "ColdLoadPickupMaxDelay");
        int delay = 60;
        if (maxDelay - 120 >= 1) {
            std::mt19937 generator(static_cast<unsigned>(OCPPClockV16::wallMs()));
            std::uniform_int_distribution<long long> spread(0, maxDelay - 121);
            delay += static_cast<int>(spread(generator));
        }
        startColdLoadPickupTimer(true, delay * 1000);
        std::fprintf(stderr, "Start auto recharge after reboot, ColdLoadPickupDelay=%d\n", delay);
        return true;
    }
    finishDyingGasp();
    return false;
}

void OCPPServiceV16::finishDyingGasp() {
    clearTransactionProfiles();
    chargingProfileAmpere_ = -1;
    clearCheckDyingGaspFile();
}

void OCPPServiceV16::startColdLoadPickupTimer(bool on, int ms) {
    setTimerRunning(TIMER_COLD_LOAD_PICKUP, on, ms);
}

void OCPPServiceV16::OnColdLoadPickupDelayTimeout() {
    resumedAfterColdLoad_ = true;
    const std::string idTag = configuration_->text(kDynamic, "TransactionIdTag");
    // Removed first: the new session writes its own file once the board has answered.
    clearCheckDyingGaspFile();
    const OCPP_ERROR_v16 result =
        startChargingProcess(false, 1, idTag.c_str(), kReasonReboot, true);
    // The recovery ends here, whether the restart became a session or not.
    recovering_ = false;
    if (result != OCPP_ERROR_v16::NONE) {
        // Not a session: later cards need authorization again, and the reader is back.
        resumedAfterColdLoad_ = false;
        if (service_)
            service_->setCardReaderEnabled(isCardReaderAvailable());
    }
}
