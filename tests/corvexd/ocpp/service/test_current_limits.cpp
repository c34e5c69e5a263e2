// The current the service offers the control board, on a device double: the charger's
// ratings, the allotment of load management, the profile limit of a running session (a W
// limit as amperes per phase at the measured voltage) and the energy-limit flag; what load
// management is told and what it sets; and the checks and answers of SetChargingProfile,
// ClearChargingProfile and GetCompositeSchedule on the service's real profile store.
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_fixture.h"
#include "netwarden_queue.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "session_fixture.h"
#include "websocketconnected.h"

using namespace session_test;

namespace {

using E = OCPP_ERROR_v16;
// Schedule starts are given in whole seconds, the fixture's clock in milliseconds. This value
// stays fixed: a test that moves wallMs_ has to derive its seconds from wallMs_ again, as
// monitorSecond does.
constexpr int64_t kWallSec = kWallMs / 1000;

// A case begins a unit with startUnit, sets limits through ratings, loadManagement, setLLMMaxAmp
// or install, lets the service recompute at a session's start or in monitorSecond, and reads the
// outcome with offered. Two things carry over between steps and need care: the status segment,
// which a new unit does not reset, and seenCapacity_, which each look at the device's calls moves
// on.
class CurrentLimits : public SessionFixture {
protected:
    void TearDown() override {
        // The status segment does not belong to the unit, so a case that switched load management
        // on would leave it on for the next test. Tests that never call loadManagement rely on
        // this reset: with nothing allotted they would be offered 0.
        setNetworkLinkData(NetworkLinkData{});
        SessionFixture::TearDown();
    }

    // A new unit: its device double measures 220 V (the store converts at 208 V) on three
    // phases or one; configure stores what the case needs.
    void startUnit(bool threePhase, const std::function<void()>& configure = {}) {
        // The hook is kept in a member and remains after startUnit returns, so threePhase is
        // captured by value.
        prepareDevice = [threePhase](DeviceDouble& d) {
            d.setRMSVoltage(220.0);
            d.setThreePhase(threePhase);
        };
        startService(configure);
        // The new unit has a new device double with its own list of calls. A position kept from
        // the unit before would skip the first currents of this one.
        seenCapacity_ = 0;
    }
    // The three settings lie in three different tables and are amperes as text. A "0" means that
    // the table sets no rating, so it does not pull the lowest one down: 32.0, 16.0 and 0 give 16
    // A. Three zeros leave no rating and give 0.
    void ratings(const char* connector, const char* hardware, const char* firmware) {
        set(kStaticTable, "MaxAmperageConnector", connector);
        set(kParameterTable, "MaxAmperageHWSetting", hardware);
        set(kConfigurationTable, "MaxAmperageFWSetting", firmware);
    }
    // The status segment as the service reads it.
    static void loadManagement(bool enabled, int fallback = 0) {
        // The whole segment is replaced on each call, so leaving out fallback puts it back to 0,
        // whatever an earlier call stored.
        NetworkLinkData link{};
        link.llm_enable = enabled ? 1 : 0;
        link.fallback = fallback;
        setNetworkLinkData(link);
    }
    // The last current handed to the board since the last look; -1 when none was.
    int offered() {
        // deviceCalls moves seenCapacity_ past what it returns, so each current is seen once.
        // Asking again without a new call gives -1, which lets a test tell "handed over again with
        // the same value" from "nothing recomputed".
        const std::vector<std::string> calls = deviceCalls(seenCapacity_, {"setCurrentCapacity"});
        if (calls.empty())
            return -1;
        // Several currents since the last look collapse to the latest. The text after the bracket
        // starts with the number, and stoi stops at the first character that is no digit:
        // "setCurrentCapacity(160" followed by anything gives 160, in tenths of an ampere.
        return std::stoi(calls.back().substr(calls.back().find('(') + 1));
    }
    E install(int connectorId, const Plan& plan) {
        Received received(plan);
        return service->setSetChargingProfile(connectorId, received.get());
    }
    // The session monitor's second at the fixture's wall clock.
    void monitorSecond() {
        // Taken from wallMs_ rather than kWallSec, so that a test which advances the clock also
        // advances the period the profile is in.
        timeval now{static_cast<time_t>(wallMs_ / 1000), 0};
        service->updateChargingProfileLimit(&now);
    }
    // Holds the profile file as another program would, while a TxDefaultProfile is being
    // installed, and runs step once the store finds itself busy (the Max profile of 10 A is
    // in force: only a busy store selects none); then lets the file go.
    void whileTheStoreIsBusy(const std::function<void()>& step) {
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(qv_path(kChargingProfileFile).c_str(), &holder), SQLITE_OK);
        // The service may itself be using the file at this moment; the holder then waits up to 10
        // s for the lock instead of failing at once.
        sqlite3_busy_timeout(holder, 10000);
        // BEGIN IMMEDIATE takes SQLite's write lock straight away, without writing anything. The
        // installation below then has to wait at its own write, and the later COMMIT changes no
        // data.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // The installation blocks until the file is free, so it runs on a thread of its own while
        // this one polls the store and runs step. Its 16 A lie above the Max profile's 10 A: once
        // it is stored, the limit in force is still 10 A and the callers can expect 100 before,
        // during and after.
        std::future<E> installing = std::async(std::launch::async, [&] {
            return install(1, txDefault(2, 0).startsAt(kWallSec - 60).at(0, "16.0"));
        });
        CChargingProfileV16* store = service->chargingProfile();
        // The outcome is kept instead of asserted here. An ASSERT would return with the lock still
        // held, and the future from std::async waits for its task when destroyed, so the test
        // would hang on the installation until that gave up.
        const bool busy = waitUntil([&] { return store->selectMaxProfile(1, kWallSec, -1) == -1; },
                                    session_test::kWaitMs);
        if (busy)
            step();
        EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(holder);
        ASSERT_TRUE(busy);
        // get waits for the installation to end, so the store is free again when the caller goes
        // on.
        EXPECT_EQ(installing.get(), E::NONE);
    }
    // "purpose:id" of every stored profile, read from the database file.
    static std::vector<std::string> storedProfiles() {
        // Read from the file and not asked of the service, so that a wrong answer cannot hide a
        // wrong store. The order is fixed, Max before TxDefault before Tx and by id within each,
        // which lets a test compare with a literal list such as "ChargePointMaxProfile:1",
        // "TxDefaultProfile:2".
        std::vector<std::string> out;
        for (const char* purpose : {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"}) {
            const std::string sql = std::string("SELECT chargingProfileId FROM charging_profile_") +
                                    purpose + " ORDER BY chargingProfileId";
            for (const std::string& id : query(kChargingProfileFile, sql))
                out.push_back(std::string(purpose) + ":" + id);
        }
        return out;
    }

    // Position in the device's list of calls up to which offered has already looked.
    size_t seenCapacity_ = 0;
};

// allotment, maxAmpere and noLLM are tenths of an ampere; the ratings and limit are text in
// amperes, or in watts for limit when watts is set. So "10.0" as limit answers to 100 as
// maxAmpere.
struct LimitCase {
    const char* name;
    const char* connector;  // MaxAmperageConnector
    const char* hardware;   // MaxAmperageHWSetting
    const char* firmware;   // MaxAmperageFWSetting
    bool loadManagement;
    int allotment;      // -1: none arrives
    const char* limit;  // of a TxDefaultProfile in force; null: none
    bool watts;
    bool threePhase;
    double volts;  // measured while charging
    bool energyLimit;
    int maxAmpere;  // offered to the board
    // The lowest rating alone. Neither the allotment nor the profile lowers it: with 60 allotted
    // under a 10 A profile the station still asks for 320.
    int noLLM;      // asked of load management
};

// The W cases divide by voltage and phases and cut to tenths: 11000 / (3 x 230) = 15.94 gives 159,
// 3680 / 230 = 16.0 gives 160. 1300 / 230 = 5.65 lies below 6 A and gives 0. 4365.9 / (3 x 231) is
// 6.3, and its float just below must still give 63, not 62. At 0 V there is nothing to divide by
// and the offer is 0.
TEST_F(CurrentLimits, OfferedCurrentIsTheLowestLimitInForce) {
    // clang-format off
    const LimitCase cases[] = {
        {"ratings 32/16/0", "32.0", "16.0", "0", false, -1, nullptr, false, true, 230.0, false,
         160, 160},
        {"the lowest rating that is not 0, whatever its table", "0", "32.0", "20.5", false, -1,
         nullptr, false, true, 230.0, false, 205, 205},
        {"a rating on its own", "0", "0", "13.0", false, -1, nullptr, false, true, 230.0, false,
         130, 130},
        {"all ratings 0", "0", "0", "0", false, -1, nullptr, false, true, 230.0, false, 0, 0},
        {"a 10 A profile", "32.0", "32.0", "32.0", false, -1, "10.0", false, true, 230.0, false,
         100, 320},
        {"a tenth of an ampere is kept", "32.0", "32.0", "32.0", false, -1, "17.7", false, true,
         230.0, false, 177, 320},
        {"a profile above the ratings", "32.0", "32.0", "16.0", false, -1, "20.0", false, true,
         230.0, false, 160, 160},
        {"a profile of 0 A pauses", "32.0", "32.0", "32.0", false, -1, "0.0", false, true, 230.0,
         false, 0, 320},
        {"an allotment of 60 under a profile of 100", "32.0", "32.0", "32.0", true, 60, "10.0",
         false, true, 230.0, false, 60, 320},
        {"a profile under an allotment", "32.0", "32.0", "32.0", true, 200, "10.0", false, true,
         230.0, false, 100, 320},
        {"an allotment alone", "32.0", "32.0", "32.0", true, 60, nullptr, false, true, 230.0,
         false, 60, 320},
        {"an allotment while load management is off", "32.0", "32.0", "32.0", false, 60,
         nullptr, false, true, 230.0, false, 320, 320},
        {"load management on, nothing allotted", "32.0", "32.0", "32.0", true, -1, nullptr,
         false, true, 230.0, false, 0, 320},
        {"the energy-limit flag", "32.0", "32.0", "32.0", false, -1, "10.0", false, true, 230.0,
         true, 0, 320},
        // W: amperes per phase at the measured voltage, below 6 A nothing.
        {"11000 W on three phases at 230 V", "32.0", "32.0", "32.0", false, -1, "11000.0", true,
         true, 230.0, false, 159, 320},
        {"6900 W on three phases at 230 V", "32.0", "32.0", "32.0", false, -1, "6900.0", true,
         true, 230.0, false, 100, 320},
        {"3680 W on one phase at 230 V", "32.0", "32.0", "32.0", false, -1, "3680.0", true,
         false, 230.0, false, 160, 320},
        {"4365.9 W on three phases at 231 V: 6.3 A, the float just below", "32.0", "32.0",
         "32.0", false, -1, "4365.9", true, true, 231.0, false, 63, 320},
        {"1300 W on one phase at 230 V: below 6 A", "32.0", "32.0", "32.0", false, -1, "1300.0",
         true, false, 230.0, false, 0, 320},
        {"a W limit while nothing is measured", "32.0", "32.0", "32.0", false, -1, "6900.0", true,
         true, 0.0, false, 0, 320},
    };
    // clang-format on
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // MaxEnergyOnInvalidId is stored for all cases, but it takes effect just where the case
        // calls checkMaxEnergyOnInvalidId. With a maximum of 0 that call raises the flag.
        startUnit(c.threePhase, [&] {
            ratings(c.connector, c.hardware, c.firmware);
            set(kConfigurationTable, "MaxEnergyOnInvalidId", "0");
        });
        // An ASSERT inside a helper returns from the helper alone. Without this check the loop
        // would go on with a unit that never came up.
        ASSERT_FALSE(HasFatalFailure());
        loadManagement(c.loadManagement);
        // With -1 the setter is not called at all, which is a state of its own: under load
        // management a station that has heard no allotment is offered 0, not its rating.
        if (c.allotment >= 0)
            service->setLLMMaxAmp(c.allotment);
        if (c.limit) {
            // Started a minute before the wall clock, so the period at second 0 is already running
            // when the session begins.
            Plan plan = txDefault(1, 0).startsAt(kWallSec - 60).at(0, c.limit);
            if (c.watts)
                plan.inWatts();
            ASSERT_EQ(install(1, plan), E::NONE);
        }
        // The profile was installed at 220 V; the voltage changes before the session so that a
        // conversion made with the wrong one shows. 6900 W on three phases is 100 at 230 V, but
        // would be 104 at 220 V and 110 at the store's 208 V.
        device->setRMSVoltage(c.volts);
        charging();
        ASSERT_FALSE(HasFatalFailure());
        // The flag is raised after the session has begun, so the current offered at the start came
        // before it and is not compared with the 0 expected here.
        if (c.energyLimit) {
            service->checkMaxEnergyOnInvalidId();
            ASSERT_TRUE(service->isEnergyLimitReached());
        } else {
            // The session's start takes the limits in force.
            EXPECT_EQ(offered(), c.maxAmpere) << "at the start";
        }
        // offered has already used up the call made at the start, so the next check passes only if
        // this second hands the current over again, even when it has not changed.
        monitorSecond();
        EXPECT_EQ(offered(), c.maxAmpere);
        EXPECT_EQ(service->getCurrentAmp(), c.maxAmpere);
        EXPECT_EQ(service->getNeedMaxAmp(), c.noLLM);
    }
}

// A profile installed during a session applies at the monitor's next second; cleared, the
// ratings apply again.
TEST_F(CurrentLimits, ProfileChangesApplyAtTheNextSecond) {
    startUnit(true);
    charging();
    ASSERT_FALSE(HasFatalFailure());
    monitorSecond();
    EXPECT_EQ(offered(), 320);
    // At the wall clock the profile is 60 s old and in its first period, 8.0 A. A minute later it
    // is exactly 120 s old: the second period counts from its first second, so 12.5 A gives 125.
    ASSERT_EQ(install(1, txDefault(1, 0).startsAt(kWallSec - 60).at(0, "8.0").at(120, "12.5")),
              E::NONE);
    EXPECT_EQ(offered(), -1) << "nothing recomputed at installation";
    monitorSecond();
    EXPECT_EQ(offered(), 80);
    wallMs_ += 60000;  // the second period
    monitorSecond();
    EXPECT_EQ(offered(), 125);
    // Four null criteria clear everything. The limit falls back to the ratings at the following
    // second, not at the call.
    ASSERT_EQ(service->setClearChargingProfile(nullptr, nullptr, nullptr, nullptr), E::NONE);
    monitorSecond();
    EXPECT_EQ(offered(), 320);
}

// A limit in A is offered as its tenth of an ampere rounded down, never above it, on
// whichever side of its decimal value the float it is read into lies.
TEST_F(CurrentLimits, LimitInAmperesIsItsTenthRoundedDown) {
    // clang-format off
    const struct {
        const char* limit;
        int offered;
    } cases[] = {
        // Read just below their value.
        {"6.1", 61}, {"8.2", 82}, {"12.9", 129}, {"16.3", 163}, {"31.9", 319},
        // Just above it, and exactly.
        {"6.3", 63}, {"16.6", 166}, {"6.0", 60}, {"16.5", 165},
        // Hundredths: down to the tenth below.
        {"16.35", 163}, {"16.39", 163}, {"16.31", 163}, {"6.05", 60}, {"31.99", 319},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        startUnit(true);
        ASSERT_EQ(install(1, txDefault(1, 0).startsAt(kWallSec - 60).at(0, c.limit)), E::NONE);
        charging();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(offered(), c.offered) << "at the start";
        monitorSecond();
        EXPECT_EQ(offered(), c.offered);
    }
}

// A profile installed while another program holds the profile file keeps the store busy
// until the file is free: the limit in force meanwhile is the last one known, not the
// charger's maximum.
TEST_F(CurrentLimits, BusyStoreKeepsTheLastLimit) {
    startUnit(true);
    // Connector 0, because the service refuses a ChargePointMaxProfile on connector 1.
    // whileTheStoreIsBusy needs this profile in force: it takes a -1 from selectMaxProfile as the
    // sign of a busy store.
    ASSERT_EQ(install(0, maxProfile(1, 0).startsAt(kWallSec - 60).at(0, "10.0")), E::NONE);
    charging();
    ASSERT_FALSE(HasFatalFailure());
    monitorSecond();
    // This look also uses up the calls made so far, so the 100 read inside the step must come from
    // a current handed over while the store was busy. Falling back to the ratings would show as
    // 320.
    ASSERT_EQ(offered(), 100);

    whileTheStoreIsBusy([&] {
        monitorSecond();
        EXPECT_EQ(offered(), 100) << "while the store is busy";
    });
    monitorSecond();
    EXPECT_EQ(offered(), 100);
}

// A session's start while another program holds the profile file: the board's answer
// finds the store busy and keeps the limit the start was decided with, not the maximum.
TEST_F(CurrentLimits, BusyStoreAtTheStartKeepsTheLastLimit) {
    startUnit(true);
    ASSERT_EQ(install(0, maxProfile(1, 0).startsAt(kWallSec - 60).at(0, "10.0")), E::NONE);
    // The session is taken only as far as the request to the board. The decision has fixed the
    // limit at 100; the board's answer is held back for the busy stretch below.
    cardStart();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(offered(), 100);

    whileTheStoreIsBusy([&] {
        boardStarted();
        EXPECT_EQ(offered(), 100) << "while the store is busy";
    });
    monitorSecond();
    EXPECT_EQ(offered(), 100);
}

// Load management hears what this station needs and draws: the need while a session is
// under way, the current offered while the board starts or charges.
TEST_F(CurrentLimits, NeedAndCurrentFollowTheOperationState) {
    // The cases differ in what load management may count on. The need is the full rating, 320,
    // from the moment the board is asked to start; the current is the 60 allotted and is already
    // reported while the board has not answered.
    enum class Step { Idle, WaitingForBoard, Charging, Stopped };
    // clang-format off
    const struct {
        const char* name;
        Step step;
        int need;
        int current;
    } cases[] = {
        {"idle", Step::Idle, 0, 0},
        {"waiting for the board", Step::WaitingForBoard, 320, 60},
        {"charging", Step::Charging, 320, 60},
        {"stopped", Step::Stopped, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startUnit(true);
        loadManagement(true);
        service->setLLMMaxAmp(60);
        switch (c.step) {
            case Step::Idle:
                break;
            case Step::WaitingForBoard:
                cardStart();
                break;
            case Step::Charging:
                charging();
                break;
            case Step::Stopped:
                charging();
                ASSERT_FALSE(HasFatalFailure());
                // The same call that begins a session on an idle unit, as in the authorization
                // test below, ends the one under way here. boardStopped then gives the board's
                // answer, after which need and current are both 0.
                ASSERT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), E::NONE);
                boardStopped();
                break;
        }
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(service->getNeedMaxAmp(), c.need);
        EXPECT_EQ(service->getCurrentAmp(), c.current);
    }
}

// While an Authorize is awaited the need counts once a vehicle is plugged in; nothing is
// offered yet.
TEST_F(CurrentLimits, NeedWhileAuthorizingFollowsTheConnector) {
    for (const bool plugged : {false, true}) {
        SCOPED_TRACE(plugged ? "plugged" : "not plugged");
        // A global, so it outlives the unit. It stays false until the client thread is held;
        // otherwise the thread could work while the unit is being set up.
        g_websocketConnected = false;
        startUnit(true, [&] {
            set(kConfigurationTable, "RemoteControlType", "1");
            set(kConfigurationTable, "PDUTimeout", "60");
        });
        ASSERT_FALSE(HasFatalFailure());
        loadManagement(true);
        service->setLLMMaxAmp(60);
        // Online and registered, the client thread held: the Authorize stays pending.
        ClientThreadHold hold(service->clientThread());
        ASSERT_TRUE(hold.held());
        service->updateNetworkConnectStatus(NETWORK_UP);
        service->setRegistrationStatus(0);
        g_websocketConnected = true;
        if (plugged)
            connector(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR);
        // Gives the sequence number of the waiting Authorize, or 0 for none. The answer has to
        // carry this number to be matched with its request.
        const auto pendingAuthorize = [&]() -> quint32 {
            for (const ClientThreadData_v16& r : service->clientThread()->pending())
                if (r.command == CLIENT_THREAD_AUTHORIZE)
                    return r.authorizeSequence;
            return 0;
        };
        OCPP_ERROR_v16 decided = E::NONE;
        // startChargingProcess returns only once the authorization is decided, so it runs on a
        // second thread while this one processes events and plays the central system. decided is
        // written there and read after the join.
        std::thread deciding([&] { decided = service->startChargingProcess(false, 1, "CARD-1", 3); });
        const bool waiting = processEventsUntil(
            [&] { return state() == WAIT_AUTHORIZATION_v16 && pendingAuthorize() != 0; }, kWaitMs);
        // EXPECT and an if, not ASSERT: returning while the thread is still joinable would end the
        // whole program through std::terminate.
        EXPECT_TRUE(waiting);
        if (waiting) {
            EXPECT_EQ(service->getNeedMaxAmp(), plugged ? 320 : 0);
            EXPECT_EQ(service->getCurrentAmp(), 0);
        }
        // Sent whether or not the wait succeeded, since the deciding thread needs an answer before
        // it can be joined.
        service->authorizationStateChanged(AUTHORIZATION_NOT_ACCEPTED_v16, pendingAuthorize());
        deciding.join();
        EXPECT_EQ(decided, E::AUTHORIZATION_FAILED);
        g_websocketConnected = false;
    }
}

TEST_F(CurrentLimits, WhatLoadManagementIsTold) {
    startUnit(true);
    set(kConfigurationTable, "ChargePointId", "CP-LEFT-07");
    EXPECT_STREQ(service->getLogicalID(), "CP-LEFT-07");
    // The double measures 16.5 A on each phase.
    for (int phase = 1; phase <= 3; ++phase)
        EXPECT_EQ(service->getRealAmp(phase), 165) << phase;

    // clang-format off
    const struct {
        // In these cases the numbers 2, 4 and 10 come back less 2, as 0, 2 and 8. Text that is no
        // number and values outside that range, such as 1, 11, 0 and -3, give 6.
        const char* rotation;
        int connection;
    } rotations[] = {
        {"NotApplicable", 6}, {"1", 6}, {"2", 0}, {"4", 2}, {"10", 8}, {"11", 6}, {"0", 6},
        {"-3", 6},
    };
    // clang-format on
    for (const auto& r : rotations) {
        SCOPED_TRACE(r.rotation);
        set(kConfigurationTable, "ConnectorPhaseRotation", r.rotation);
        EXPECT_EQ(service->getConnectorPhaseRotation(), r.connection);
    }
}

// No allotment and an allotment of 0 count the same: both forbid charging under load management,
// and neither matters when it is off.
TEST_F(CurrentLimits, ChargingNeedsAnAllotmentOnlyUnderLoadManagement) {
    // clang-format off
    const struct {
        bool enabled;
        int allotment;  // -1: none arrived
        bool allowed;
    } cases[] = {
        {false, -1, true}, {false, 0, true}, {true, -1, false}, {true, 0, false},
        {true, 60, true}, {false, 60, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + " " + std::to_string(c.allotment));
        startUnit(true);
        loadManagement(c.enabled);
        if (c.allotment >= 0)
            service->setLLMMaxAmp(c.allotment);
        EXPECT_EQ(service->isLLMAllowCharging(), c.allowed);
    }
}

// The master's fallback current goes to netwarden as setting 22 when the status segment
// holds another one; the same value sends nothing.
TEST_F(CurrentLimits, FallbackFromTheMasterReachesNetwardenOnlyWhenItDiffers) {
    startUnit(true);
    // The test takes netwarden's place at the receiving end, and has to be there before the
    // service sends anything.
    NetwardenQueue netwarden;
    ASSERT_TRUE(netwarden.ok());
    loadManagement(true, 80);

    service->updateFallbackAmpfromMaster(80);
    // Silence can be shown only by waiting for it, so these checks cost their full 300 ms; the
    // 5000 ms for the expected message is an upper bound and ends as soon as it arrives.
    EXPECT_FALSE(netwarden.receive(300).has_value()) << "the segment's value again";

    service->updateFallbackAmpfromMaster(100);
    const std::optional<netwarden_command> got = netwarden.receive(5000);
    ASSERT_TRUE(got.has_value());
    const netwarden_command expected = settingRecord(22, "100");
    EXPECT_EQ(got->command, SET_IP_SETTING);
    EXPECT_EQ(got->ip_setting.id, 22);
    EXPECT_STREQ(got->ip_setting.value, "100");
    // Compares the whole record, including the bytes behind the text's end, which the string
    // comparison above does not look at. A record filled in without clearing it first would fail
    // here.
    EXPECT_EQ(std::memcmp(&*got, &expected, sizeof expected), 0) << "stray bytes";
    EXPECT_FALSE(netwarden.receive(300).has_value()) << "sent once";

    // The mirror is not changed by the service: netwarden publishes the stored value.
    EXPECT_EQ(networkLinkData().fallback, 80);
}

enum class Setup { Idle, Charging, Reset, TenDefaults };

struct SetProfileCase {
    const char* name;
    Setup setup;
    int connectorId;
    int purpose;  // -1: no profile
    int transactionId;  // 0: none given
    const char* limit;
    E result;
};

// Cases with two faults fix the order of the checks. Connector 2 during a reset answers
// INVALIDCONNECTORID, so the connector comes before the reset; a missing profile during a reset
// answers REBOOTREQUIRED, so the reset comes before the profile.
TEST_F(CurrentLimits, SetChargingProfileChecksInOrder) {
    // clang-format off
    const SetProfileCase cases[] = {
        {"connector 2", Setup::Idle, 2, kTxDefaultPurpose, 0, "10.0", E::INVALIDCONNECTORID},
        {"a negative connector", Setup::Idle, -1, kTxDefaultPurpose, 0, "10.0",
         E::INVALIDCONNECTORID},
        {"connector 2 during a reset", Setup::Reset, 2, kTxDefaultPurpose, 0, "10.0",
         E::INVALIDCONNECTORID},
        {"during a reset", Setup::Reset, 1, kTxDefaultPurpose, 0, "10.0", E::REBOOTREQUIRED},
        {"no profile during a reset", Setup::Reset, 1, -1, 0, "10.0", E::REBOOTREQUIRED},
        {"no profile", Setup::Idle, 1, -1, 0, "10.0", E::INVALIDDATA},
        {"ChargePointMaxProfile on connector 1", Setup::Idle, 1, kMaxPurpose, 0, "10.0",
         E::INVALIDCONNECTORID},
        {"ChargePointMaxProfile on connector 0", Setup::Idle, 0, kMaxPurpose, 0, "10.0", E::NONE},
        {"TxProfile without a session", Setup::Idle, 1, kTxPurpose, 0, "10.0", E::INVALIDDATA},
        {"TxProfile on connector 0", Setup::Charging, 0, kTxPurpose, 0, "10.0",
         E::INVALIDCONNECTORID},
        {"TxProfile of another transaction", Setup::Charging, 1, kTxPurpose, 41, "10.0",
         E::INVALIDTRANSACTIONID},
        {"TxProfile of the running transaction", Setup::Charging, 1, kTxPurpose, 42, "10.0",
         E::NONE},
        {"TxProfile without a transaction id", Setup::Charging, 1, kTxPurpose, 0, "10.0",
         E::NONE},
        {"TxDefaultProfile on connector 0", Setup::Idle, 0, kTxDefaultPurpose, 0, "10.0",
         E::NONE},
        {"TxDefaultProfile on connector 1", Setup::Idle, 1, kTxDefaultPurpose, 0, "10.0",
         E::NONE},
        {"the store refuses a limit below 6 A", Setup::Idle, 1, kTxDefaultPurpose, 0, "5.0",
         E::INVALIDDATA},
        {"an eleventh TxDefaultProfile", Setup::TenDefaults, 1, kTxDefaultPurpose, 0, "10.0",
         CHARGING_PROFILE_NO_SLOT_v16},
    };
    // clang-format on
    for (const SetProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        startUnit(true);
        // Answers NONE even when nothing is stored, so it can be asserted on any unit.
        ASSERT_EQ(service->setClearChargingProfile(nullptr, nullptr, nullptr, nullptr), E::NONE);
        switch (c.setup) {
            case Setup::Idle:
                break;
            case Setup::Charging:
                // The transaction id is set once the session runs, so 42 is the running
                // transaction and 41 another one.
                charging();
                set(kDynamicTable, "TransactionId", "42");
                break;
            case Setup::Reset:
                service->hardReset();
                ASSERT_EQ(state(), RESET_v16);
                break;
            case Setup::TenDefaults:
                // Ids 100 to 109 on levels 0 to 9 share neither id nor level with the candidate,
                // which has id 7 and level 20. The eleventh profile can therefore replace none of
                // them and needs a slot of its own.
                for (int level = 0; level < 10; ++level)
                    ASSERT_EQ(install(1, txDefault(100 + level, level).at(0, "16.0")), E::NONE);
                break;
        }
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> before = storedProfiles();

        ProfileFields fields;
        fields.chargingProfileId = 7;
        fields.stackLevel = 20;
        fields.purpose = c.purpose;
        // 0 leaves the field unset, which differs from a wrong id: without one the profile is
        // accepted for the running session.
        if (c.transactionId)
            fields.transactionId = c.transactionId;
        fields.periods = {PeriodFields{0, c.limit, std::nullopt}};
        cp__ChargingProfile* profile = c.purpose < 0 ? nullptr : fields.build();
        EXPECT_EQ(service->setSetChargingProfile(c.connectorId, profile), c.result);

        // A refused profile must leave the store as it was, so the expectation starts from the
        // profiles found after the setup and gains id 7 only when the answer is NONE.
        std::vector<std::string> after = before;
        if (c.result == E::NONE) {
            const char* name = c.purpose == kMaxPurpose       ? "ChargePointMaxProfile"
                               : c.purpose == kTxDefaultPurpose ? "TxDefaultProfile"
                                                                : "TxProfile";
            std::vector<std::string> want = before;
            want.push_back(std::string(name) + ":7");
            after = want;
        }
        std::vector<std::string> stored = storedProfiles();
        // The new entry is added at the end of the expected list, while the stored ones come
        // grouped by purpose. Sorting both leaves the content alone to be compared.
        std::sort(stored.begin(), stored.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(stored, after);
    }
}

TEST_F(CurrentLimits, ClearChargingProfileByCriteria) {
    const int one = 1, two = 2, three = 3, minus = -1, missing = 9;
    const cp__ChargingProfilePurposeType txDefaultPurpose = kTxDefault;
    const cp__ChargingProfilePurposeType txPurpose = kTx;
    // A null pointer means that the criterion is not given. Those given must all match:
    // TxDefaultProfile with level 1 removes id 3 and leaves id 2, which has the same purpose on
    // level 0.
    struct Criteria {
        const int* id;
        const int* connector;
        const cp__ChargingProfilePurposeType* purpose;
        const int* level;
    };
    // clang-format off
    const struct {
        const char* name;
        bool empty;  // nothing installed first
        Criteria criteria;
        // Finding nothing to clear is an error only when a criterion was given. With none, an
        // empty store still answers NONE.
        E result;
        std::vector<std::string> left;
    } cases[] = {
        {"connector 3", false, {&one, &three, nullptr, nullptr}, E::INVALIDCONNECTORID,
         {"ChargePointMaxProfile:1", "TxDefaultProfile:2", "TxDefaultProfile:3"}},
        {"a negative connector", false, {nullptr, &minus, nullptr, nullptr},
         E::INVALIDCONNECTORID,
         {"ChargePointMaxProfile:1", "TxDefaultProfile:2", "TxDefaultProfile:3"}},
        {"no criterion", false, {nullptr, nullptr, nullptr, nullptr}, E::NONE, {}},
        {"no criterion, nothing installed", true, {nullptr, nullptr, nullptr, nullptr}, E::NONE,
         {}},
        {"by id", false, {&two, nullptr, nullptr, nullptr}, E::NONE,
         {"ChargePointMaxProfile:1", "TxDefaultProfile:3"}},
        {"by purpose and stack level", false, {nullptr, nullptr, &txDefaultPurpose, &one},
         E::NONE, {"ChargePointMaxProfile:1", "TxDefaultProfile:2"}},
        {"an id that matches nothing", false, {&missing, nullptr, nullptr, nullptr},
         CHARGING_PROFILE_NONE_CLEARED_v16,
         {"ChargePointMaxProfile:1", "TxDefaultProfile:2", "TxDefaultProfile:3"}},
        {"a purpose that matches nothing", false, {nullptr, nullptr, &txPurpose, nullptr},
         CHARGING_PROFILE_NONE_CLEARED_v16,
         {"ChargePointMaxProfile:1", "TxDefaultProfile:2", "TxDefaultProfile:3"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startUnit(true);
        ASSERT_EQ(service->setClearChargingProfile(nullptr, nullptr, nullptr, nullptr), E::NONE);
        if (!c.empty) {
            // Each of the three differs from the others in purpose or level, so each set of
            // criteria leaves its own remainder. The bad-connector case names id 1 as well: that
            // profile must survive, since the connector is checked before anything is removed.
            ASSERT_EQ(install(0, maxProfile(1, 0).at(0, "20.0")), E::NONE);
            ASSERT_EQ(install(1, txDefault(2, 0).at(0, "16.0")), E::NONE);
            ASSERT_EQ(install(1, txDefault(3, 1).at(0, "10.0")), E::NONE);
        }
        // The service takes pointers to non-const, so it is given copies; the cases share the
        // constants above. The stand-by values for missing criteria are never passed on, as null
        // goes in their place.
        int id = c.criteria.id ? *c.criteria.id : 0;
        int connector = c.criteria.connector ? *c.criteria.connector : 0;
        cp__ChargingProfilePurposeType purpose =
            c.criteria.purpose ? *c.criteria.purpose : kTxDefault;
        int level = c.criteria.level ? *c.criteria.level : 0;
        EXPECT_EQ(service->setClearChargingProfile(c.criteria.id ? &id : nullptr,
                                                   c.criteria.connector ? &connector : nullptr,
                                                   c.criteria.purpose ? &purpose : nullptr,
                                                   c.criteria.level ? &level : nullptr),
                  c.result);
        EXPECT_EQ(storedProfiles(), c.left);
    }
}

TEST_F(CurrentLimits, WebClearRemovesEveryProfile) {
    startUnit(true);
    ASSERT_EQ(install(0, maxProfile(1, 0).at(0, "20.0")), E::NONE);
    // Profiles of two purposes lie in two tables, so clearing just one of them would show. The
    // call's answer is not looked at; the file is the evidence.
    ASSERT_EQ(install(1, txDefault(2, 0).at(0, "16.0")), E::NONE);
    service->recvCGIClearChargingProfile();
    EXPECT_EQ(storedProfiles(), std::vector<std::string>{});
}

struct Want {
    int start;
    const char* limit;
    int phases;
};

// status is 0 when the schedule is given and 1 when it is refused. An answerUnit of -1 marks a
// refusal, for which unit, duration and start are not compared.
struct CompositeCase {
    const char* name;
    bool threePhase;
    double volts;          // measured at the request
    const char* firmware;  // MaxAmperageFWSetting
    int unit;              // -1: none given
    int connectorId;
    bool withProfile;  // a TxDefaultProfile of 16 A from now on
    E result;
    int status;
    int answerUnit;
    std::vector<Want> periods;
};

// Writes a schedule as text, for example "0:32.0/1 " for start, limit and phases, so that one
// comparison covers it and a failure can be read. The bound of 32 keeps a wrong periodCount from
// reading past the periods. The overload below must keep the same format.
std::string describe(const GetCompositeScheduleConfStruct_v16& out) {
    std::string text;
    for (int p = 0; p < out.periodCount && p < 32; ++p)
        text += std::to_string(out.period[p].startPeriod) + ":" + out.period[p].limit + "/" +
                std::to_string(out.period[p].numberPhases) + " ";
    return text;
}
std::string describe(const std::vector<Want>& periods) {
    std::string text;
    for (const Want& w : periods)
        text += std::to_string(w.start) + ":" + w.limit + "/" + std::to_string(w.phases) + " ";
    return text;
}

// The W answers are volts x amperes x phases: 240 x 32 x 3 = 23040, 208 x 32 x 3 = 19968, 240 x 32
// = 7680, 208 x 32 = 6656. The step between the voltages lies at 224 V, which still counts as 240.
// In A the charger's maximum is answered with one phase, even on a three-phase unit.
TEST_F(CurrentLimits, CompositeScheduleFallsBackToTheChargerMaximum) {
    // clang-format off
    const CompositeCase cases[] = {
        {"no profiles, A", true, 230.0, "32.0", A, 1, false, E::NONE, 0, A, {{0, "32.0", 1}}},
        {"no profiles, no unit", true, 230.0, "32.0", -1, 1, false, E::NONE, 0, A,
         {{0, "32.0", 1}}},
        {"no profiles, connector 0", true, 230.0, "32.0", A, 0, false, E::NONE, 0, A,
         {{0, "32.0", 1}}},
        {"no profiles, a lower rating", true, 230.0, "16.0", A, 1, false, E::NONE, 0, A,
         {{0, "16.0", 1}}},
        // W: the power of all the unit's phases at 240 V (224 V measured or more) or 208 V.
        {"no profiles, W on three phases at 230 V", true, 230.0, "32.0", W, 1, false, E::NONE,
         0, W, {{0, "23040.0", 3}}},
        {"no profiles, W on three phases at 224 V", true, 224.0, "32.0", W, 1, false, E::NONE,
         0, W, {{0, "23040.0", 3}}},
        {"no profiles, W on three phases at 220 V", true, 220.0, "32.0", W, 1, false, E::NONE,
         0, W, {{0, "19968.0", 3}}},
        {"no profiles, W on one phase at 230 V", false, 230.0, "32.0", W, 1, false, E::NONE, 0,
         W, {{0, "7680.0", 1}}},
        {"no profiles, W on one phase at 208 V", false, 208.0, "32.0", W, 0, false, E::NONE, 0,
         W, {{0, "6656.0", 1}}},
        {"an installed profile answers for itself", true, 230.0, "32.0", A, 1, true, E::NONE, 0,
         A, {{0, "16.0", 3}}},
        {"connector 2", true, 230.0, "32.0", A, 2, false, E::INVALIDCONNECTORID, 1, -1, {}},
        {"a negative connector", true, 230.0, "32.0", A, -1, true, E::INVALIDCONNECTORID, 1, -1,
         {}},
    };
    // clang-format on
    for (const CompositeCase& c : cases) {
        SCOPED_TRACE(c.name);
        startUnit(c.threePhase, [&] { ratings("32.0", "32.0", c.firmware); });
        ASSERT_FALSE(HasFatalFailure());
        if (c.withProfile) {
            ASSERT_EQ(install(1, txDefault(1, 0).startsAt(kWallSec).at(0, "16.0")), E::NONE);
        }
        // Set after the unit was started at 220 V, so the answer has to follow the voltage at the
        // request.
        device->setRMSVoltage(c.volts);

        GetCompositeScheduleConfStruct_v16 out{};
        out.scheduleStart = {static_cast<int32_t>(kWallSec), 0};
        // Preset to neither A nor W, so that a unit the service failed to fill in does not pass
        // for an answer.
        out.chargingRateUnit = static_cast<cp__ChargingRateUnitType>(-1);
        cp__ChargingRateUnitType unit = static_cast<cp__ChargingRateUnitType>(c.unit);
        EXPECT_EQ(service->setGetCompositeSchedule(c.connectorId, 3600, c.unit < 0 ? nullptr : &unit,
                                                   &out),
                  c.result);
        EXPECT_EQ(out.connectorId, c.connectorId);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(describe(out), describe(c.periods));
        if (c.answerUnit >= 0) {
            EXPECT_EQ(out.chargingRateUnit, c.answerUnit);
            EXPECT_EQ(out.duration, 3600);
            EXPECT_EQ(out.scheduleStart.tv_sec, kWallSec);
        }
    }
}

// While charging the schedule runs from the session's start: a relative profile began then.
TEST_F(CurrentLimits, CompositeScheduleOfARunningSessionStartsAtItsStart) {
    startUnit(true);
    charging();
    ASSERT_FALSE(HasFatalFailure());
    // Installed after the session has begun, because a TxProfile is refused without one. It gives
    // 8 A up to second 600 and 12 A up to second 1200, counted from the session's start.
    ASSERT_EQ(install(1, tx(1, 0).relative().lasts(1200).at(0, "8.0").at(600, "12.0")), E::NONE);
    wallMs_ += 300000;
    GetCompositeScheduleConfStruct_v16 out{};
    out.scheduleStart = {static_cast<int32_t>(wallMs_ / 1000), 0};
    cp__ChargingRateUnitType unit = A;
    EXPECT_EQ(service->setGetCompositeSchedule(1, 1800, &unit, &out), E::NONE);
    EXPECT_EQ(out.status, 0);
    // The request comes 300 s into the session, so the profile's times move forward by 300: the
    // change at 600 appears at 300 and the end at 1200 appears at 900. From there to the end of
    // the 1800 s asked for, the charger's maximum applies.
    EXPECT_EQ(describe(out), describe({{0, "8.0", 3}, {300, "12.0", 3}, {900, "32.0", 3}}));
}

}  // namespace
