// The transaction-message queue of the service on the real transaction-list file of a
// sandbox root: numbering, the bound of 500 with its statistics count, the readings each
// message carries, the active start, waking the client thread, whole messages under a
// refused statement, and bookings, readings and removals on several threads at once.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "databasetransactionlistv16.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "qv_root.h"
#include "service_fixture.h"
#include "threadpool.h"
#include "wait_until.h"
#include "websocketconnected.h"

namespace {

constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
constexpr const char* kStatisticsFile = "/mnt/config/ocpp/database/ocpp16-statistics.sqlite3";
constexpr int kWaitMs = 20000;
constexpr int kStop = 0;
constexpr int kStart = 1;
constexpr int kMeter = 2;
// Measurand numbers of the entries a reading fills.
constexpr int kEnergyRegister = 4;
constexpr int kCurrentImport = 1;
constexpr int kCurrentOffered = 2;
constexpr int kTemperature = 20;
constexpr int kVoltage = 21;

const timeval kTime{1767225600, 0};  // 2026-01-01T00:00:00Z

std::vector<std::string> queued(const std::string& sql) {
    return query(kTransactionFile, sql);
}

// "seqNo|operation" of every queued message, oldest first.
std::vector<std::string> messages() {
    return queued("SELECT seqNo, operation FROM transaction_list ORDER BY seqNo");
}

// The measurand numbers of a message's sampled values, in the order they were added.
std::vector<std::string> measurandsOf(int seqNo) {
    return queued("SELECT measurand FROM sampledvalue_list WHERE referenceID = " +
                  std::to_string(seqNo) + " ORDER BY rowid");
}

std::vector<std::string> statisticsRows() {
    return query(kStatisticsFile, "SELECT key, type, Result FROM statistics ORDER BY rowid");
}

bool waitForStatistics(const std::string& row) {
    return waitUntil(
        [&] {
            const std::vector<std::string> rows = statisticsRows();
            return std::find(rows.begin(), rows.end(), row) != rows.end();
        },
        kWaitMs, 5);
}

enum class Reset { None, Soft, Hard };

// A service with the process-wide pool (the statistics writer's) the daemon's manager
// would have made. The service's fixed waits take no time, except the grace before a reset
// while a test holds it open.
class TransactionQueue : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        OCPPClockV16::setSleeper([this](int64_t) {
            std::unique_lock<std::mutex> lock(graceMutex_);
            if (!holdGrace_)
                return;
            inGrace_ = true;
            graceChanged_.notify_all();
            graceChanged_.wait(lock, [this] { return !holdGrace_; });
            inGrace_ = false;
        });
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);
        makeService(false);
    }
    void TearDown() override {
        releaseGrace();
        g_websocketConnected = false;
        ServiceFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
        if (pool)
            threadpool_free(pool, 1);
        pool = nullptr;
    }

    // A reset asked while charging stops the session; once the board has answered the stop
    // the service is idle with the reset pending, held here in its grace until
    // releaseGrace().
    void stopByReset(Reset reset) {
        {
            std::lock_guard<std::mutex> lock(graceMutex_);
            holdGrace_ = true;
        }
        ASSERT_EQ(service->getCurrentStatus(), CHARGING_v16);
        service->startResetProcess(reset == Reset::Hard ? RESET_TYPE_HARD : RESET_TYPE_SOFT, false);
        ASSERT_TRUE(processEventsUntil(
            [&] { return service->getCurrentStatus() == WAIT_CONTROLBOARD_RESPONSE_v16; }, kWaitMs));
        service->chargingStopped();
        ASSERT_TRUE(processEventsUntil(
            [&] {
                std::lock_guard<std::mutex> lock(graceMutex_);
                return inGrace_;
            },
            kWaitMs));
        ASSERT_EQ(service->getCurrentStatus(), IDLE_v16);
        ASSERT_TRUE(reset == Reset::Hard ? service->isHardResetPending()
                                         : service->isSoftResetPending());
    }
    void releaseGrace() {
        std::lock_guard<std::mutex> lock(graceMutex_);
        holdGrace_ = false;
        graceChanged_.notify_all();
    }
    // A session of CARD-1 the board has begun.
    void charging() {
        store(kConfigurationTable, "RemoteControlType", "0");
        ASSERT_TRUE(waitForText(kConfigurationTable, "RemoteControlType", "0"));
        service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
        ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
        service->chargingStarted();
        ASSERT_TRUE(processEventsUntil(
            [&] { return service->getCurrentStatus() == CHARGING_v16; }, kWaitMs));
    }

    OCPP_ERROR_v16 book(int operation, MeterSamplingType_v16 sampling = METER_SAMPLING_PERIODIC,
                        const MeterValueStruct_v16* reading = nullptr, double meter = 10.0) {
        timeval t = kTime;
        return service->updateTransactionList(DATABASE_OPERATION_ADD, -1, operation, 1, "TAG",
                                              meter, &t, 0, -1, 4, sampling, reading);
    }
    void setMeasurands(const char* sampled, const char* aligned) {
        store(kConfigurationTable, "MeterValuesSampledData", sampled);
        store(kConfigurationTable, "MeterValuesAlignedData", aligned);
        ASSERT_EQ(text(kConfigurationTable, "MeterValuesSampledData"), sampled);
        ASSERT_EQ(text(kConfigurationTable, "MeterValuesAlignedData"), aligned);
    }
    // A reading whose every value is the text of id.
    MeterValueStruct_v16 readingOf(int id) {
        timeval t = kTime;
        MeterValueStruct_v16 reading = service->takeReading(&t, ReadingContext_SamplePeriodic);
        for (SampledValueStruct_v16& value : reading.sampledValue)
            std::snprintf(value.value, sizeof value.value, "%d", id);
        return reading;
    }
    // The count the service keeps as its start row, then an empty table.
    void clearStatistics() {
        ASSERT_TRUE(waitForStatistics("netConnection||0"));
        query(kStatisticsFile, "DELETE FROM statistics");
    }

    std::mutex graceMutex_;
    std::condition_variable graceChanged_;
    bool holdGrace_ = false;
    bool inGrace_ = false;
};

TEST_F(TransactionQueue, NumbersRiseAndStartAgainAtOneAfterEmptying) {
    ASSERT_EQ(book(kStart), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(book(kStop), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(messages(), (std::vector<std::string>{"1|1", "2|2", "3|0"}));

    // Removing the head keeps the numbering going.
    ASSERT_EQ(service->removeTransactionMessage(1, kStart, 0), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(messages(), (std::vector<std::string>{"2|2", "3|0", "4|2"}));

    for (const auto& [seqNo, operation] : {std::pair{2, kMeter}, {3, kStop}, {4, kMeter}})
        ASSERT_EQ(
            service->updateTransactionList(DATABASE_OPERATION_DELETE, seqNo, operation, 0, nullptr,
                                           0, nullptr, 0, 0, 0, METER_SAMPLING_PERIODIC),
            OCPP_ERROR_v16::NONE);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(queued("SELECT * FROM sampledvalue_list").empty());

    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(book(kStop), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(messages(), (std::vector<std::string>{"1|2", "2|0"}));
}

// A full queue gives way to the new message: the oldest goes with its readings and is
// counted once with its operation.
TEST_F(TransactionQueue, FullQueueDropsTheOldestWithItsReadings) {
    DatabaseTransactionListV16& db = *service->transactionList();
    timeval t = kTime;
    const MeterValueStruct_v16 oldest = readingOf(7);
    int seqNo = 0;
    ASSERT_EQ(db.addmessage(kMeter, 1, "OLD", 5.0, &t, 0, -1, 4, oldest.sampledValue, 3, &seqNo),
              OCPP_ERROR_v16::NONE);
    ASSERT_EQ(seqNo, 1);
    query(kTransactionFile,
          "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
          "INSERT INTO transaction_list SELECT i, 1, 1, 'TAG', '10.0', "
          "'2026-01-01T00:00:00.000Z', 0, -1, 4 FROM n");
    ASSERT_EQ(db.count(), 500);
    ASSERT_EQ(measurandsOf(1).size(), 3u);
    clearStatistics();

    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.count(), 500);
    EXPECT_TRUE(queued("SELECT * FROM transaction_list WHERE seqNo = 1").empty());
    EXPECT_TRUE(measurandsOf(1).empty());
    EXPECT_EQ(queued("SELECT MIN(seqNo), MAX(seqNo) FROM transaction_list"),
              std::vector<std::string>{"2|501"});
    EXPECT_FALSE(measurandsOf(501).empty());

    // A count made after the booking marks the end of what the booking counted.
    ASSERT_EQ(service->updateStatisticCounters(DATABASE_STATISTICS_KEY_NETCONNECTION, -1, 99), 0);
    ASSERT_TRUE(waitForStatistics("netConnection||99"));
    EXPECT_EQ(statisticsRows(),
              (std::vector<std::string>{"transactionsDropped|2|", "transactionsWaiting||500",
                                        "netConnection||99"}));
}

struct MeasurandCase {
    const char* name;
    const char* sampled;
    const char* aligned;
    int operation;
    MeterSamplingType_v16 sampling;
    std::vector<std::string> measurands;  // in the order booked
};

TEST_F(TransactionQueue, BookingsCarryTheListedMeasurandsInEntryOrder) {
    const std::string energy = std::to_string(kEnergyRegister), volts = std::to_string(kVoltage);
    const MeasurandCase cases[] = {
        {"PeriodicInEntryOrder",
         "Voltage,Energy.Active.Import.Register",
         "Temperature",
         kMeter,
         METER_SAMPLING_PERIODIC,
         {energy, volts}},
        {"ClockAlignedTakesTheAlignedList",
         "Voltage",
         "Temperature,Current.Offered,Current.Import",
         kMeter,
         METER_SAMPLING_CLOCK_ALIGNED,
         {std::to_string(kCurrentImport), std::to_string(kTemperature),
          std::to_string(kCurrentOffered)}},
        {"StopTakesTheSampledList",
         "Energy.Active.Import.Register,Voltage",
         "Temperature",
         kStop,
         METER_SAMPLING_PERIODIC,
         {energy, volts}},
        // The configuration holds its default for an empty text: a list that names nothing
        // the station reads is the empty list as far as a booking can see.
        {"StopWithNothingListedHasNone", "SoC", "Voltage", kStop, METER_SAMPLING_PERIODIC, {}},
        {"StartHasNone",
         "Energy.Active.Import.Register,Voltage",
         "Voltage",
         kStart,
         METER_SAMPLING_PERIODIC,
         {}},
    };
    timeval t = kTime;
    service->takeReading(&t, ReadingContext_SamplePeriodic);
    int seqNo = 0;
    for (const MeasurandCase& c : cases) {
        SCOPED_TRACE(c.name);
        setMeasurands(c.sampled, c.aligned);
        ASSERT_EQ(book(c.operation, c.sampling), OCPP_ERROR_v16::NONE);
        EXPECT_EQ(measurandsOf(++seqNo), c.measurands);
    }
}

TEST_F(TransactionQueue, StartSetsTheActiveNumberAndStopClearsIt) {
    EXPECT_EQ(service->getActiveSequenceNum(), -1);
    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(book(kStart), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(service->getActiveSequenceNum(), 2);
    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(service->getActiveSequenceNum(), 2);
    ASSERT_EQ(book(kStop), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(service->getActiveSequenceNum(), -1);
    ASSERT_EQ(book(kStart), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(service->getActiveSequenceNum(), 5);
}

struct WakeCase {
    const char* name;
    bool socketOpen;
    OCPPServiceStatus_v16 state;
    int rows;
    bool heldBack;
    Reset reset;
    size_t commands;     // posted by one wake
    const char* report;  // the held-back status reported, null for none
};

// A request blocked in the Authorize decision on a thread of its own; refused and joined at
// the latest when the object goes.
struct AuthorizeWait {
    AuthorizeWait(OCPPServiceV16& service, const quint32& sequence)
        : service(service), sequence(sequence) {}
    ~AuthorizeWait() { refuse(); }
    void refuse() {
        if (!thread.joinable())
            return;
        service.authorizationStateChanged(AUTHORIZATION_NOT_ACCEPTED_v16, sequence);
        thread.join();
    }
    OCPPServiceV16& service;
    const quint32& sequence;
    std::thread thread;
};

constexpr const char* kSuspendedEV =
    "ChargePointStatus: SuspendedEV, ChargePointErrorCode: NoError";
constexpr const char* kNotReady = "ChargePointStatus: Unavailable, ChargePointErrorCode: NoError";

// Waking the client thread, held inside a call so that what a wake posts stays queued. Each
// operation state is reached by a session of its own; a status change while charging is
// held back until a wake with the socket open.
TEST_F(TransactionQueue, WakeRules) {
    const auto pendingOf = [&](int command) {
        const std::vector<ClientThreadData_v16> pending = service->clientThread()->pending();
        return static_cast<size_t>(
            std::count_if(pending.begin(), pending.end(),
                          [&](const ClientThreadData_v16& r) { return r.command == command; }));
    };
    const auto replayCommands = [&] { return pendingOf(CLIENT_THREAD_START_TRANSACTION); };
    // The connector status the last status change stored; cleared before each wake, so
    // that only a report shows.
    const auto reported = [&] {
        service->postChargeConfiguration(kDynamicTable, row(kDynamicTable, "FirmwareStatus"),
                                         "fence");
        EXPECT_TRUE(processEventsUntil(
            [&] { return text(kDynamicTable, "FirmwareStatus") == "fence"; }, kWaitMs));
        const std::string status = text(kDynamicTable, "chargerStatus");
        store(kDynamicTable, "FirmwareStatus", "");
        store(kDynamicTable, "chargerStatus", "");
        return status;
    };
    const WakeCase cases[] = {
        {"SocketClosed", false, IDLE_v16, 3, true, Reset::None, 0, nullptr},
        {"WaitingForTheBoard", true, WAIT_CONTROLBOARD_RESPONSE_v16, 3, true, Reset::None, 0,
         nullptr},
        {"WaitingForAuthorization", true, WAIT_AUTHORIZATION_v16, 3, false, Reset::None, 0,
         nullptr},
        {"IdleWithRows", true, IDLE_v16, 3, false, Reset::None, 1, nullptr},
        {"ChargingWithRows", true, CHARGING_v16, 1, false, Reset::None, 1, nullptr},
        {"IdleEmpty", true, IDLE_v16, 0, false, Reset::None, 0, nullptr},
        // The remembered status and error code.
        {"HeldBackReported", true, IDLE_v16, 0, true, Reset::None, 0, kSuspendedEV},
        {"HeldBackWhileCharging", true, CHARGING_v16, 0, true, Reset::None, 0, kSuspendedEV},
        {"HeldBackDuringSoftReset", true, IDLE_v16, 2, true, Reset::Soft, 1, kNotReady},
        {"HeldBackDuringHardReset", true, IDLE_v16, 1, true, Reset::Hard, 1, kNotReady},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        releaseGrace();
        service.reset();
        makeService(false);
        g_websocketConnected = false;
        // Any card starts a session without asking anyone; the connector is Available.
        store(kConfigurationTable, "RemoteControlType", "0");
        store(kConfigurationTable, "PDUTimeout", "60");
        ASSERT_TRUE(waitForText(kConfigurationTable, "RemoteControlType", "0"));
        ASSERT_TRUE(waitForText(kConfigurationTable, "PDUTimeout", "60"));
        service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
        ClientThreadHold hold(service->clientThread());
        ASSERT_TRUE(hold.held());

        // A session to the state asked for; with the socket closed nothing is woken.
        const bool session = c.heldBack || c.state != IDLE_v16;
        if (session && c.state != WAIT_AUTHORIZATION_v16) {
            ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
            ASSERT_EQ(service->getCurrentStatus(), WAIT_CONTROLBOARD_RESPONSE_v16);
        }
        if (c.heldBack || c.state == CHARGING_v16 || (session && c.state == IDLE_v16)) {
            service->chargingStarted();
            ASSERT_TRUE(processEventsUntil(
                [&] { return service->getCurrentStatus() == CHARGING_v16; }, kWaitMs));
        }
        if (c.heldBack && service->getCurrentStatus() == CHARGING_v16)
            service->chargepointStatusChanged(CHARGEPOINT_SUSPENDED_EV, CHARGEPOINT_NO_ERROR, 0);
        if (c.reset != Reset::None) {
            stopByReset(c.reset);
        } else if (session && c.state == IDLE_v16) {
            ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
            service->chargingStopped();
            ASSERT_TRUE(processEventsUntil([&] { return service->getCurrentStatus() == IDLE_v16; },
                                           kWaitMs));
        }
        // A stop the board has not answered.
        if (c.heldBack && c.state == WAIT_CONTROLBOARD_RESPONSE_v16) {
            ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
        }
        // A request waiting for the central system's Authorize answer, refused when the case
        // ends.
        OCPP_ERROR_v16 waited = OCPP_ERROR_v16::NONE;
        quint32 sequence = 0;
        AuthorizeWait waiting(*service, sequence);
        if (c.state == WAIT_AUTHORIZATION_v16) {
            store(kConfigurationTable, "RemoteControlType", "3");
            ASSERT_TRUE(waitForText(kConfigurationTable, "RemoteControlType", "3"));
            service->setRegistrationStatus(0);
            // Online, so that the central system is asked; nothing listens at that address.
            const char* const nowhere = "ws://127.0.0.1:9/ocpp";
            store(kConfigurationTable, "CentralSystemURL", nowhere);
            ASSERT_TRUE(waitForText(kConfigurationTable, "CentralSystemURL", nowhere));
            service->updateNetworkConnectStatus(NETWORK_UP);
            g_websocketConnected = true;
            waiting.thread =
                std::thread([&] { waited = service->startChargingProcess(false, 1, "CARD-1", 3); });
            ASSERT_TRUE(
                waitUntil([&] { return pendingOf(CLIENT_THREAD_AUTHORIZE) == 1; }, kWaitMs));
            for (const ClientThreadData_v16& r : service->clientThread()->pending())
                if (r.command == CLIENT_THREAD_AUTHORIZE)
                    sequence = r.authorizeSequence;
        }
        ASSERT_EQ(service->getCurrentStatus(), c.state);
        // The queue outlives the service and the session booked: each case starts from an
        // empty one.
        ASSERT_EQ(service->transactionList()->clear(), OCPP_ERROR_v16::NONE);
        for (int i = 0; i < c.rows; ++i)
            ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
        g_websocketConnected = c.socketOpen;
        // In a reset's grace the service thread, which stores the reported status, is held:
        // the report shows in the remembered status.
        const bool grace = c.reset != Reset::None;
        if (grace)
            ASSERT_NE(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
        else
            reported();

        // The service's own start may have posted other commands.
        const size_t before = replayCommands();
        service->postSendTransactionRelatedMessage();
        EXPECT_EQ(replayCommands() - before, c.commands);
        if (grace) {
            EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
        } else {
            EXPECT_EQ(reported(), c.report ? c.report : "");
        }

        // Reported once; each wake posts again.
        service->postSendTransactionRelatedMessage();
        if (!grace) {
            EXPECT_EQ(reported(), "");
        }
        EXPECT_EQ(replayCommands() - before, 2 * c.commands);
        if (waiting.thread.joinable()) {
            waiting.refuse();
            EXPECT_EQ(waited, OCPP_ERROR_v16::AUTHORIZATION_FAILED);
        }
        g_websocketConnected = false;
    }
}

// A pending reset stops the retry timer at every change of the queue.
TEST_F(TransactionQueue, PendingResetStopsTheTransactionTimer) {
    for (Reset reset : {Reset::None, Reset::Soft, Reset::Hard}) {
        SCOPED_TRACE(static_cast<int>(reset));
        releaseGrace();
        service.reset();
        makeService(false);
        const bool stops = reset != Reset::None;
        if (stops) {
            charging();
            stopByReset(reset);
        }
        ASSERT_EQ(service->transactionList()->clear(), OCPP_ERROR_v16::NONE);
        ASSERT_EQ(book(kStart), OCPP_ERROR_v16::NONE);

        service->setTimerRunning(OCPPServiceV16::TIMER_TRANSACTION, true, 3000);
        ASSERT_TRUE(service->isTimerActive(OCPPServiceV16::TIMER_TRANSACTION));
        ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
        EXPECT_EQ(service->isTimerActive(OCPPServiceV16::TIMER_TRANSACTION), !stops);

        service->setTimerRunning(OCPPServiceV16::TIMER_TRANSACTION, true, 3000);
        ASSERT_EQ(service->removeTransactionMessage(1, kStart, 0), OCPP_ERROR_v16::NONE);
        EXPECT_EQ(service->isTimerActive(OCPPServiceV16::TIMER_TRANSACTION), !stops);
    }
}

// A refused statement in the middle of a booking or a removal leaves the message whole.
TEST_F(TransactionQueue, RefusedReadingLeavesNoMessage) {
    timeval t = kTime;
    service->takeReading(&t, ReadingContext_SamplePeriodic);
    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    query(kTransactionFile,
          "CREATE TRIGGER refuse BEFORE INSERT ON sampledvalue_list "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    EXPECT_NE(book(kMeter), OCPP_ERROR_v16::NONE);
    EXPECT_NE(book(kStop), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(messages(), std::vector<std::string>{"1|2"});
    EXPECT_EQ(queued("SELECT DISTINCT referenceID FROM sampledvalue_list"),
              std::vector<std::string>{"1"});
    // A message without readings is still booked.
    EXPECT_EQ(book(kStart), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(messages(), (std::vector<std::string>{"1|2", "2|1"}));
}

TEST_F(TransactionQueue, RefusedReadingDeletionKeepsTheMessage) {
    timeval t = kTime;
    service->takeReading(&t, ReadingContext_SamplePeriodic);
    ASSERT_EQ(book(kMeter), OCPP_ERROR_v16::NONE);
    const std::vector<std::string> readings = measurandsOf(1);
    ASSERT_FALSE(readings.empty());
    query(kTransactionFile,
          "CREATE TRIGGER keep BEFORE DELETE ON sampledvalue_list "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    EXPECT_NE(service->removeTransactionMessage(1, kMeter, 0), OCPP_ERROR_v16::NONE);
    EXPECT_NE(service->updateTransactionList(DATABASE_OPERATION_DELETE, 1, kMeter, 0, nullptr, 0,
                                             nullptr, 0, 0, 0, METER_SAMPLING_PERIODIC),
              OCPP_ERROR_v16::NONE);
    EXPECT_EQ(messages(), std::vector<std::string>{"1|2"});
    EXPECT_EQ(measurandsOf(1), readings);
}

// One message as the deleting thread found it at the head of the queue.
struct Taken {
    int seqNo;
    double meter;
    std::vector<std::string> values;
};

// Producers on several threads book messages of their own readings while another thread
// removes the head: every number is used once, in the order of booking, and each message
// keeps the readings it was booked with.
TEST_F(TransactionQueue, ConcurrentBookingsAndRemovalsKeepNumbersAndReadings) {
    constexpr int kProducers = 4;
    constexpr int kEach = 40;
    // A reading of producer p, message n, is the number p * 1000 + n in every value.
    std::vector<std::vector<MeterValueStruct_v16>> readings(kProducers);
    for (int p = 0; p < kProducers; ++p) {
        for (int n = 0; n < kEach; ++n)
            readings[p].push_back(readingOf((p + 1) * 1000 + n));
    }
    std::atomic<bool> producing{true};
    std::atomic<int> failures{0};
    std::vector<Taken> taken;
    std::thread remover([&] {
        DatabaseTransactionListV16& db = *service->transactionList();
        // The head is read without the queue's mutex, as the client thread reads it; the
        // queue never runs empty, so numbering never starts again.
        while (producing || db.count() >= 2) {
            if (db.count() < 2) {
                std::this_thread::yield();
                continue;
            }
            db_transaction_info_v16 head{};
            MeterValueStruct_v16 values{};
            if (!db.get_firstrow(&head)) {
                ++failures;
                break;
            }
            Taken t{head.seqNo, head.meterValue, {}};
            const int n = db.get_sampledvalue(head.seqNo, &values);
            for (int i = 0; i < n; ++i)
                t.values.push_back(values.sampledValue[i].value);
            if (service->removeTransactionMessage(head.seqNo, head.operation, 0) !=
                OCPP_ERROR_v16::NONE)
                ++failures;
            taken.push_back(t);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int n = 0; n < kEach; ++n) {
                const MeterValueStruct_v16& reading = readings[p][n];
                if (book(kMeter, METER_SAMPLING_PERIODIC, &reading, (p + 1) * 1000 + n) !=
                    OCPP_ERROR_v16::NONE)
                    ++failures;
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    producing = false;
    remover.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(taken.size(), 0u) << "nothing removed while booking";

    // What is left, as another program reads it.
    for (const std::string& row :
         queued("SELECT seqNo, meterValue FROM transaction_list ORDER BY seqNo")) {
        const size_t bar = row.find('|');
        Taken t{std::stoi(row.substr(0, bar)), std::stod(row.substr(bar + 1)), {}};
        for (const std::string& value :
             queued("SELECT value FROM sampledvalue_list WHERE referenceID = " +
                    std::to_string(t.seqNo) + " ORDER BY rowid"))
            t.values.push_back(value);
        taken.push_back(t);
    }
    ASSERT_EQ(taken.size(), static_cast<size_t>(kProducers * kEach));
    std::map<int, int> lastOfProducer;  // producer -> last message number n
    for (size_t i = 0; i < taken.size(); ++i) {
        const Taken& t = taken[i];
        SCOPED_TRACE("seqNo " + std::to_string(t.seqNo));
        // Numbers 1 to the count, each once, rising in the order of the queue.
        EXPECT_EQ(t.seqNo, static_cast<int>(i + 1));
        const int id = static_cast<int>(t.meter);
        EXPECT_EQ(t.values.size(), 7u);  // the default sampled list
        for (const std::string& value : t.values)
            EXPECT_EQ(value, std::to_string(id));
        const int producer = id / 1000, n = id % 1000;
        // Each producer's messages queue in the order it booked them.
        const auto last = lastOfProducer.find(producer);
        EXPECT_EQ(n, last == lastOfProducer.end() ? 0 : last->second + 1);
        lastOfProducer[producer] = n;
    }
    EXPECT_EQ(lastOfProducer.size(), static_cast<size_t>(kProducers));
}

// Readings taken on several threads while others book from the last reading: a message
// holds the values of one reading only. Each reading thread reads in a context of its own,
// and every value carries the context of the reading that filled it; the device side
// answers each value through its own thread, so a reading takes a while.
TEST_F(TransactionQueue, BookedMessageHoldsOneReading) {
    service.reset();
    makeService(true);
    timeval t = kTime;
    service->takeReading(&t, ReadingContext_SamplePeriodic);
    const cs__ReadingContext contexts[] = {
        ReadingContext_SamplePeriodic, ReadingContext_SampleClock, ReadingContext_TransactionBegin,
        ReadingContext_TransactionEnd};
    constexpr int kBookers = 2;
    constexpr int kBookings = 30;
    std::atomic<int> bookersDone{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (cs__ReadingContext context : contexts) {
        threads.emplace_back([&, context] {
            timeval time = kTime;
            while (bookersDone < kBookers)
                service->takeReading(&time, context);
        });
    }
    for (int b = 0; b < kBookers; ++b) {
        threads.emplace_back([&] {
            for (int i = 0; i < kBookings; ++i)
                failures += book(kMeter) != OCPP_ERROR_v16::NONE;
            ++bookersDone;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    ASSERT_EQ(messages().size(), static_cast<size_t>(kBookers * kBookings));
    for (const std::string& row : queued("SELECT referenceID, COUNT(DISTINCT context), "
                                         "MIN(context), COUNT(*) FROM sampledvalue_list "
                                         "GROUP BY referenceID ORDER BY referenceID")) {
        SCOPED_TRACE(row);
        const std::vector<std::string> columns = [&] {
            std::vector<std::string> out;
            size_t from = 0;
            for (size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
                out.push_back(row.substr(from, bar - from));
            out.push_back(row.substr(from));
            return out;
        }();
        ASSERT_EQ(columns.size(), 4u);
        EXPECT_EQ(columns[1], "1");  // one context: one reading
        EXPECT_EQ(columns[3], "7");
    }
    EXPECT_EQ(queued("SELECT COUNT(DISTINCT referenceID) FROM sampledvalue_list"),
              std::vector<std::string>{std::to_string(kBookers * kBookings)});
}

}  // namespace
