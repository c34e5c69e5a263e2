// Power-loss recovery in process: the dying-gasp file a session leaves, the StopTransaction
// of the lost session booked at the next charger-ready report, the clock brought forward,
// the delayed restart and its refusal, and the file's life with the session monitor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv_time_scale.h"
#include "scoped_env.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

constexpr const char* kFileTime = "2025-12-31T23:00:00.000Z";
constexpr const char* kAheadTime = "2026-01-01T01:00:00.000Z";
constexpr time_t kAheadSeconds = 1767229200;
constexpr const char* kBooked = "stop booked";
constexpr int kNone = -1;

// Where a thread of the service waits until the case lets it through.
class Gate {
public:
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = released_ = done_ = false;
    }
    // On the held thread: waits until released; at once when it was.
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (released_)
            return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // The held thread's work is over, whether or not it was held.
    void done() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    bool waitUntilHeld() { return waitFor([this] { return held_; }); }
    bool waitUntilHeldOrDone() { return waitFor([this] { return held_ || done_; }); }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(session_test::kWaitMs),
                                 predicate);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false, done_ = false;
};

// "operation|idTag|meterValue|transactionID|stopReason|timestamp" of every queued message.
std::vector<std::string> queue() {
    return query(kTransactionFile,
                 "SELECT operation, idTag, meterValue, transactionID, stopReason, timestamp "
                 "FROM transaction_list ORDER BY seqNo");
}

class PowerLoss : public SessionFixture {
protected:
    // A lost session of CARD-1, transaction 42, whose register now reads 1300.7 Wh;
    // lastOperation is the last message it queued (kNone: the queue is empty).
    void lostSession(const char* fileContent, int lastOperation, bool resume) {
        startService([&] {
            set(kConfigurationTable, "ResumeCharging", resume ? "1" : "0");
            set(kConfigurationTable, "ColdLoadPickupMaxDelay", "100");
        });
        ASSERT_EQ(service->transactionList()->clear(), OCPP_ERROR_v16::NONE);
        set(kDynamicTable, "TransactionIdTag", "CARD-1");
        set(kDynamicTable, "TransactionId", "42");
        set(kDynamicTable, "StartChargingTimestamp", "2025-12-31T22:00:00.000");
        device->setMeterText("1300.7");
        if (fileContent)
            where().writeFile(kDyingGasp, fileContent);
        if (lastOperation != kNone) {
            timeval t{1767218400, 0};  // 2025-12-31T22:00:00Z
            ASSERT_EQ(service->updateTransactionList(
                          DATABASE_OPERATION_ADD, -1, lastOperation, 1, "CARD-1", 1234.5, &t,
                          lastOperation == 1 ? 0 : 42, -1, 3, METER_SAMPLING_PERIODIC),
                      OCPP_ERROR_v16::NONE);
        }
        queuedBefore_ = queue();
        clocksSet_ = actions.calls().size();
        forgetSessionCalls();
    }
    std::vector<std::string> newlyQueued() {
        const std::vector<std::string> now = queue();
        return std::vector<std::string>(now.begin() + std::min(queuedBefore_.size(), now.size()),
                                        now.end());
    }
    // The times the clock was set to since the lost session was laid out. The device
    // side's start sets it from its clock chip, which runs on the machine's time: only times
    // around the test's own are looked at.
    std::vector<time_t> setClockCalls() {
        const std::vector<RecordingSystemActions::Call> calls = actions.calls();
        std::vector<time_t> out;
        for (size_t i = clocksSet_; i < calls.size(); ++i) {
            const time_t at = calls[i].wall.tv_sec;
            if (calls[i].what == "setclock" && std::llabs(at - kWallMs / 1000) < 86400)
                out.push_back(at);
        }
        return out;
    }
    int coldLoadTimer() {
        return service->isTimerActive(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP)
                   ? service->timerInterval(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP)
                   : kNone;
    }

    // The check's waits, 3.2 s on the board, are scaled down.
    ScopedEnv scale_{"QV_TIME_SCALE", "20"};
    std::vector<std::string> queuedBefore_;
    size_t clocksSet_ = 0;
};

TEST_F(PowerLoss, ChargerReadyBooksTheLostStop) {
    const std::string stop = "0|CARD-1|1300.7|42|5|";
    const std::string marked = std::string(kFileTime) + "\n" + kBooked + "\n";
    // clang-format off
    const struct {
        const char* name;
        const char* file;  // null: none
        int lastOperation;
        bool resume;
        std::vector<std::string> booked;
        const char* fileAfter;  // "-": removed
        std::vector<std::string> calls;
        int coldLoadMs;
        std::vector<time_t> clockSet;
    } cases[] = {
        {"NoFile", nullptr, 1, false, {}, "-", {}, kNone, {}},
        {"AfterStart", "2025-12-31T23:00:00.000Z\n", 1, false, {stop + kFileTime}, "-", {}, kNone,
         {}},
        {"AfterMeterValues", "2025-12-31T23:00:00.000Z\n", 2, false, {stop + kFileTime}, "-", {},
         kNone, {}},
        {"NothingQueued", "2025-12-31T23:00:00.000Z\n", kNone, false, {stop + kFileTime}, "-", {},
         kNone, {}},
        // The stop had been queued before the power went.
        {"AfterStop", "2025-12-31T23:00:00.000Z\n", 0, false, {}, "-", {}, kNone, {}},
        {"EmptyFileTakesTheCheckTime", "", 1, false, {stop + kWallText}, "-", {}, kNone, {}},
        {"ClockBehindTheFile", "2026-01-01T01:00:00.000Z\n", 1, false, {stop + kAheadTime}, "-", {},
         kNone, {kAheadSeconds}},
        // The file stays, marked, until the restart 60 s on.
        {"ResumeAfterAMinute", "2025-12-31T23:00:00.000Z\n", 1, true, {stop + kFileTime},
         marked.c_str(), {"setCardReaderEnabled(0)"}, 60000, {}},
        // A second loss of power before the restart books nothing more but restarts.
        {"MarkedFileRestartsOnly", marked.c_str(), kNone, true, {}, marked.c_str(),
         {"setCardReaderEnabled(0)"}, 60000, {}},
        // Its PowerLoss stop still queued (offline): still nothing more, and the restart.
        {"MarkedFileWithItsStopStillQueued", marked.c_str(), 0, true, {}, marked.c_str(),
         {"setCardReaderEnabled(0)"}, 60000, {}},
        {"MarkedFileWithoutResume", marked.c_str(), 0, false, {}, "-", {}, kNone, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lostSession(c.file, c.lastOperation, c.resume);
        ASSERT_FALSE(HasFatalFailure());

        service->checkDyingGasp();
        EXPECT_EQ(newlyQueued(), c.booked);
        EXPECT_EQ(file(kDyingGasp), c.fileAfter);
        EXPECT_EQ(sessionCalls(), c.calls);
        EXPECT_EQ(coldLoadTimer(), c.coldLoadMs);
        EXPECT_EQ(setClockCalls(), c.clockSet);
        const bool booked = !c.booked.empty();
        EXPECT_EQ(text(kDynamicTable, "StartChargingTimestamp"),
                  booked ? "" : "2025-12-31T22:00:00.000");
        EXPECT_EQ(state(), IDLE_v16);
        service->setTimerRunning(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP, false);
    }
}

// A session recorded before the outlet went on, its process lost: its StartTransaction is
// booked from the file unless the queue holds it already (queued after the record, whose
// mark keeps the queue's highest sequence number then), and the file becomes the one of a
// booked session for the check that books the stop.
TEST_F(PowerLoss, ARecordedSessionGetsItsStartOnce) {
    // The file of a session recorded with `queued` the queue's highest sequence number.
    const auto recordedOf = [](const char* idTag, const char* queued) {
        return std::string(kFileTime) + "\nstart recorded " + queued + "\n1200.5\n" + idTag + "\n";
    };
    const std::string recorded = recordedOf("CARD-9", "0");
    const std::string start = std::string("1|CARD-9|1200.5|0|0|") + kFileTime;
    const std::string newlineStart = std::string("1|CARD\n9|1200.5|0|0|") + kFileTime;
    const struct {
        const char* name;
        std::string file;
        const char* queuedTag;  // a StartTransaction queued before: its idTag, null for none
        timeval queuedAt;
        std::vector<std::string> booked;
        std::string fileAfter;
        const char* idTagAfter;
    } cases[] = {
        // clang-format off
        {"NotBooked", recorded, nullptr, {}, {start}, std::string(kFileTime) + "\n", "CARD-9"},
        {"BookedBeforeTheLoss", recorded, "CARD-9", {1767222000, 500000}, {},
         std::string(kFileTime) + "\n", "CARD-9"},
        // Queued before the record, which saw it as the queue's last row.
        {"AnEarlierSessionsStart", recordedOf("CARD-9", "1"), "CARD-9", {1767218400, 0},
         {start}, std::string(kFileTime) + "\n", "CARD-9"},
        // The same, dated after the record by a clock corrected since.
        {"AnEarlierSessionsStartDatedLater", recordedOf("CARD-9", "1"), "CARD-9",
         {1767222000, 500000}, {start}, std::string(kFileTime) + "\n", "CARD-9"},
        // Booked after the record; the clock was set back meanwhile.
        {"BookedAndDatedEarlier", recorded, "CARD-9", {1767218400, 0}, {},
         std::string(kFileTime) + "\n", "CARD-9"},
        {"AnotherCardsStart", recorded, "CARD-1", {1767222000, 500000}, {start},
         std::string(kFileTime) + "\n", "CARD-9"},
        {"RegisterNotRead", std::string(kFileTime) + "\nstart recorded 0\n\nCARD-9\n", nullptr,
         {}, {std::string("1|CARD-9|1300.7|0|0|") + kFileTime}, std::string(kFileTime) + "\n",
         "CARD-9"},
        // An idTag holding a line end is the rest of the file, whole.
        {"IdTagWithALineEnd", recordedOf("CARD\n9", "0"), nullptr, {}, {newlineStart},
         std::string(kFileTime) + "\n", "CARD\n9"},
        {"IdTagWithALineEndBooked", recordedOf("CARD\n9", "0"), "CARD\n9", {1767222000, 500000},
         {}, std::string(kFileTime) + "\n", "CARD\n9"},
        // Written without the queue's number: the clock decides.
        {"WithoutTheQueuesNumber",
         std::string(kFileTime) + "\nstart recorded\n1200.5\nCARD-9\n", "CARD-9",
         {1767218400, 0}, {start}, std::string(kFileTime) + "\n", "CARD-9"},
        // Files of booked sessions are the check's.
        {"BookedSession", std::string(kFileTime) + "\n", nullptr, {}, {},
         std::string(kFileTime) + "\n", "CARD-1"},
        {"StopBooked", std::string(kFileTime) + "\n" + kBooked + "\n", nullptr, {}, {},
         std::string(kFileTime) + "\n" + kBooked + "\n", "CARD-1"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lostSession(c.file.c_str(), kNone, false);
        ASSERT_FALSE(HasFatalFailure());
        if (c.queuedTag) {
            timeval at = c.queuedAt;
            ASSERT_EQ(service->updateTransactionList(DATABASE_OPERATION_ADD, -1, 1, 1, c.queuedTag,
                                                     1200.5, &at, 0, -1, 0,
                                                     METER_SAMPLING_PERIODIC),
                      OCPP_ERROR_v16::NONE);
            queuedBefore_ = queue();
        }
        service->settleRecordedStart();
        EXPECT_EQ(newlyQueued(), c.booked);
        EXPECT_EQ(file(kDyingGasp), c.fileAfter);
        EXPECT_EQ(text(kDynamicTable, "TransactionIdTag"), c.idTagAfter);
    }
}

// A session is recorded with the queue's highest sequence number at that moment.
TEST_F(PowerLoss, RecordKeepsTheQueuesLastSequenceNumber) {
    for (const int queued : {0, 2}) {
        SCOPED_TRACE(queued);
        lostSession(nullptr, kNone, false);
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < queued; ++i) {
            timeval t{1767218400, 0};
            ASSERT_EQ(
                service->updateTransactionList(DATABASE_OPERATION_ADD, -1, 2, 1, "CARD-1", 1234.5,
                                               &t, 42, -1, 4, METER_SAMPLING_PERIODIC),
                OCPP_ERROR_v16::NONE);
        }
        cardStart("CARD-9");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(service->recordSessionStart());
        EXPECT_EQ(file(kDyingGasp), std::string(kWallText) + "\nstart recorded " +
                                        std::to_string(queued) + "\n1300.7\nCARD-9\n");
    }
}

// The boot's check and the charger-ready command's: the first one books.
TEST_F(PowerLoss, OneCheckPerProcess) {
    lostSession("2025-12-31T23:00:00.000Z\n", 1, true);
    ASSERT_FALSE(HasFatalFailure());
    service->chargingReady();
    service->recvChargerReadySignal();
    fenceServiceThread();
    EXPECT_TRUE(service->isServiceAvailable());
    EXPECT_EQ(newlyQueued(),
              std::vector<std::string>{"0|CARD-1|1300.7|42|5|" + std::string(kFileTime)});
    EXPECT_EQ(sessionCalls(), std::vector<std::string>{"setCardReaderEnabled(0)"});
    EXPECT_EQ(coldLoadTimer(), 60000);
}

// The recovery's first wait (3 s on the board) held until the case lets it go; the other
// waits pass as the machine's.
class HeldRecovery : public PowerLoss {
protected:
    void SetUp() override {
        OCPPClockV16::setSleeper([this](int64_t ms) {
            if (ms == 3000 && armed_)
                gate_.hold();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(qv_scaled_ms(ms)));
        });
        PowerLoss::SetUp();
    }
    void TearDown() override {
        gate_.release();
        PowerLoss::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }
    void arm() { armed_ = true; }

    Gate gate_;
    std::atomic<bool> armed_{false};
};

// Cards, a plug-in start and a remote start while the charger-ready command books the lost
// session's stop: none starts a session until the recovery is over, and the stop is the lost
// session's alone. The board plays along with any start it is asked for and draws.
TEST_F(HeldRecovery, NoSessionStartsUntilTheLostStopIsBooked) {
    lostSession("2025-12-31T23:00:00.000Z\n", 1, false);
    ASSERT_FALSE(HasFatalFailure());
    set(kConfigurationTable, "PlugAndChargeId", "PLUGIN-01");
    size_t seen = 0;
    deviceCalls(seen, {});
    arm();
    service->recvChargerReadySignal();
    ASSERT_TRUE(gate_.waitUntilHeld());

    service->cardreaderIdtagChanged("CARD-7");
    service->cardreaderIdtagChanged("CARD-7");
    service->requestPluginCharging();
    char remoteTag[] = "CARD-8";
    EXPECT_NE(service->setRemoteStartTransaction(nullptr, remoteTag, nullptr),
              OCPP_ERROR_v16::NONE);
    const std::vector<std::string> starts = deviceCalls(seen, {"setChargingMode"});
    EXPECT_EQ(starts, std::vector<std::string>{});
    EXPECT_EQ(state(), IDLE_v16);
    if (!starts.empty()) {
        service->chargingStarted();
        device->setMeterText("1310.2");
    }
    gate_.release();
    fenceServiceThread();
    EXPECT_EQ(newlyQueued(),
              std::vector<std::string>{"0|CARD-1|1300.7|42|5|" + std::string(kFileTime)});
    EXPECT_FALSE(exists(kDyingGasp));

    // Over: a card starts a session (reason EVDisconnected, with plug-in charging on).
    service->cardreaderIdtagChanged("CARD-7");
    EXPECT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
    EXPECT_EQ(deviceCalls(seen, {"setChargingMode"}),
              std::vector<std::string>{"setChargingMode(1,1)"});
}

// One thread's looks at the wall clock held until the case lets them go.
class HeldClock : public PowerLoss {
protected:
    void TearDown() override {
        release();
        PowerLoss::TearDown();
    }
    int64_t wallNow() override {
        if (std::this_thread::get_id() == heldThread_.load())
            gate_.hold();
        return PowerLoss::wallNow();
    }
    // Runs the check on a thread of its own, whose clock is held; returns once the check is
    // held there or over.
    void checkOnHeldThread() {
        gate_.reset();
        checker_ = std::thread([this] {
            heldThread_ = std::this_thread::get_id();
            service->checkDyingGasp();
            gate_.done();
        });
        EXPECT_TRUE(gate_.waitUntilHeldOrDone());
    }
    void release() {
        gate_.release();
        if (checker_.joinable())
            checker_.join();
        // A later thread may get the id of the one that ended.
        heldThread_ = std::thread::id();
    }

    Gate gate_;
    std::atomic<std::thread::id> heldThread_{};
    std::thread checker_;
};

// With no lost session to book (no file, or one whose start was never booked) the check
// turns no start away, however long it takes.
TEST_F(HeldClock, CheckWithoutALostSessionRefusesNoStart) {
    const std::string recorded = std::string(kWallText) + "\nstart recorded 1\n1300.7\nCARD-1\n";
    const struct {
        const char* name;
        const char* file;
    } cases[] = {{"NoFile", nullptr}, {"StartNeverBooked", recorded.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lostSession(c.file, kNone, false);
        ASSERT_FALSE(HasFatalFailure());
        checkOnHeldThread();
        EXPECT_EQ(service->startRemoteCharging(CHARGING_MODE_START, 1, "CARD-9", 7),
                  OCPP_ERROR_v16::NONE);
        release();
        EXPECT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
        EXPECT_EQ(newlyQueued(), std::vector<std::string>{});
    }
}

// While the lost session waits for its restart no other session starts (a card, a plug-in
// start, a remote start, the application server's), so the restart stops none: it resumes the
// lost session alone, and ends the recovery.
TEST_F(PowerLoss, NoOtherSessionStartsBeforeTheRestart) {
    lostSession("2025-12-31T23:00:00.000Z\n", 1, true);
    ASSERT_FALSE(HasFatalFailure());
    set(kConfigurationTable, "PlugAndChargeId", "PLUGIN-01");
    service->checkDyingGasp();
    ASSERT_NE(coldLoadTimer(), kNone);
    service->setTimerRunning(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP, false);
    size_t seen = 0;
    deviceCalls(seen, {});

    service->cardreaderIdtagChanged("CARD-7");
    service->requestPluginCharging();
    char remoteTag[] = "CARD-8";
    EXPECT_NE(service->setRemoteStartTransaction(nullptr, remoteTag, nullptr),
              OCPP_ERROR_v16::NONE);
    EXPECT_NE(service->startRemoteCharging(CHARGING_MODE_START, 1, "CARD-9", 7),
              OCPP_ERROR_v16::NONE);
    fenceServiceThread();
    EXPECT_EQ(deviceCalls(seen, {"setChargingMode"}), std::vector<std::string>{});
    EXPECT_EQ(state(), IDLE_v16);

    service->OnColdLoadPickupDelayTimeout();
    EXPECT_EQ(deviceCalls(seen, {"setChargingMode"}),
              std::vector<std::string>{"setChargingMode(1,6)"});
    boardStarted();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(newlyQueued(),
              (std::vector<std::string>{"0|CARD-1|1300.7|42|5|" + std::string(kFileTime),
                                        "1|CARD-1|1300.7|0|6|" + std::string(kWallText)}));

    // Over: once the resumed session has ended, the next one starts.
    ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
    boardStopped();
    ASSERT_FALSE(HasFatalFailure());
    cardStart("CARD-7");
}

TEST_F(PowerLoss, RestartDelayStaysInItsRange) {
    const struct {
        const char* maxDelay;
        int lowestMs;
        int highestMs;
    } cases[] = {{"100", 60000, 60000},
                 {"120", 60000, 60000},
                 {"121", 60000, 60000},
                 {"720", 60000, 659000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDelay);
        lostSession("2025-12-31T23:00:00.000Z\n", 1, true);
        ASSERT_FALSE(HasFatalFailure());
        set(kConfigurationTable, "ColdLoadPickupMaxDelay", c.maxDelay);
        service->checkDyingGasp();
        const int armed = coldLoadTimer();
        EXPECT_GE(armed, c.lowestMs);
        EXPECT_LE(armed, c.highestMs);
        EXPECT_EQ(armed % 1000, 0);
        service->setTimerRunning(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP, false);
    }
}

// The restart starts a session for the lost idTag without authorization, reason Reboot;
// its stop ends the resumed mark.
TEST_F(PowerLoss, RestartResumesTheSessionWithoutAuthorization) {
    lostSession("2025-12-31T23:00:00.000Z\n", 1, true);
    ASSERT_FALSE(HasFatalFailure());
    // Offline, an unknown idTag would be refused.
    set(kConfigurationTable, "RemoteControlType", "3");
    set(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
    service->checkDyingGasp();
    service->setTimerRunning(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP, false);
    forgetSessionCalls();

    service->OnColdLoadPickupDelayTimeout();
    EXPECT_TRUE(service->isResumedAfterColdLoad());
    EXPECT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
    EXPECT_EQ(sessionCalls(), std::vector<std::string>{"setChargingMode(1,6)"});
    boardStarted();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(service->isResumedAfterColdLoad());
    EXPECT_EQ(newlyQueued(),
              (std::vector<std::string>{"0|CARD-1|1300.7|42|5|" + std::string(kFileTime),
                                        "1|CARD-1|1300.7|0|6|" + std::string(kWallText)}));
    // The new session writes its own file, unmarked.
    EXPECT_EQ(file(kDyingGasp), std::string(kWallText) + "\n");

    ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
    boardStopped();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(service->isResumedAfterColdLoad());
    EXPECT_FALSE(exists(kDyingGasp));
}

// A refused restart is no session: the mark goes, the reader comes back, the file is gone.
TEST_F(PowerLoss, RefusedRestart) {
    const struct {
        const char* name;
        const char* rfid;
        const char* reader;
    } cases[] = {{"ReaderOn", "1", "setCardReaderEnabled(1)"},
                 {"ReaderOff", "0", "setCardReaderEnabled(0)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lostSession("2025-12-31T23:00:00.000Z\n", 1, true);
        ASSERT_FALSE(HasFatalFailure());
        set(kConfigurationTable, "rfidAvailability", c.rfid);
        service->checkDyingGasp();
        service->setTimerRunning(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP, false);
        const std::vector<std::string> booked = queue();
        set(kDynamicTable, "ChargeAvailability", "0");
        forgetSessionCalls();

        service->OnColdLoadPickupDelayTimeout();
        fenceServiceThread();
        EXPECT_FALSE(service->isResumedAfterColdLoad());
        EXPECT_EQ(state(), IDLE_v16);
        EXPECT_EQ(sessionCalls(), std::vector<std::string>{c.reader});
        EXPECT_FALSE(exists(kDyingGasp));
        EXPECT_EQ(queue(), booked);
        // The recovery is over all the same: a later start is not refused as busy.
        set(kDynamicTable, "ChargeAvailability", "1");
        EXPECT_EQ(service->startChargingProcess(false, 1, "CARD-7", 3), OCPP_ERROR_v16::NONE);
    }
}

// While charging the monitor writes the current time; after the stop it writes nothing.
TEST_F(PowerLoss, MonitorWritesTheFileOnlyWhileCharging) {
    charging();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(file(kDyingGasp), std::string(kWallText) + "\n");
    wallMs_ += 5250;
    service->chargingSessionMonitor();
    EXPECT_EQ(file(kDyingGasp), "2026-01-01T00:00:05.250Z\n");

    ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::NONE);
    boardStopped();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(exists(kDyingGasp));
    // A last tick of the monitor, and a direct write, after the stop.
    service->chargingSessionMonitor();
    timeval now{1767225610, 0};
    service->updateChargingTimestamp(&now);
    EXPECT_FALSE(exists(kDyingGasp));
}

}  // namespace
