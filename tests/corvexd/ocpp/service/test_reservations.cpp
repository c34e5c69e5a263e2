// Reservations in process: the checks of ReserveNow and CancelReservation, the reservation
// made on the service thread (the five values, the board's reserved mark, the Reserved
// status), its end at expiry on the injected wall clock, far expiries, a restart of the
// service on the same files, an unreadable expiry, and a start that uses the reservation.
// Status notifications are read from the held client thread's queue.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_thread_support.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "session_fixture.h"
#include "websocketconnected.h"

using namespace session_test;

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kHour = 3600 * kSecond;
constexpr int64_t kDay = 24 * kHour;
// An hour and a quarter second after the fixture's wall clock.
constexpr int64_t kExpiry = kWallMs + kHour + 250;
constexpr const char* kExpiryText = "2026-01-01T01:00:00.250";
constexpr const char* kNoReservation = "||||";
constexpr int kList = 0;
constexpr int kCache = 1;
constexpr auto kOk = OCPP_ERROR_v16::NONE;
constexpr auto kBusy = OCPP_ERROR_v16::BUSY;
constexpr auto kUnmatched = OCPP_ERROR_v16::RESERVE_UNMATCHED;

const char* const kReservationKeys[] = {"ReservationId", "ReservationConnectorId",
                                        "ReservationExpiryDate", "ReservationIdTag",
                                        "ReservationParentIdType"};

timeval at(int64_t ms) {
    timeval t{};
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    return t;
}

class Reservations : public SessionFixture {
protected:
    void TearDown() override {
        g_websocketConnected = false;
        hold_.reset();
        SessionFixture::TearDown();
    }

    // A new service on a new root; the client thread is let go first.
    void startService(const std::function<void()>& configure = {}) {
        g_websocketConnected = false;
        hold_.reset();
        SessionFixture::startService(configure);
    }
    OCPP_ERROR_v16 reserve(int id, int64_t expiryMs = kExpiry, const char* idTag = "TAG-R",
                           const char* parent = "PARENT-R", int connectorId = 1) {
        std::string tag = idTag;
        std::string parentTag = parent;
        return service->setReserveNow(connectorId, at(expiryMs), tag.data(), parentTag.data(),
                                      id);
    }
    // A reservation made: accepted and carried out by the service thread.
    void reserved(int id, int64_t expiryMs = kExpiry, const char* idTag = "TAG-R",
                  const char* parent = "PARENT-R") {
        ASSERT_EQ(reserve(id, expiryMs, idTag, parent), kOk);
        fenceServiceThread();
        ASSERT_EQ(reservation().substr(0, std::to_string(id).size() + 1),
                  std::to_string(id) + "|");
    }
    // The five values "id|connector|expiry|idTag|parent", as held and as stored.
    std::string reservation() {
        std::string held;
        std::string kept;
        for (const char* key : kReservationKeys) {
            const char* separator = key == kReservationKeys[0] ? "" : "|";
            held += separator + text(kDynamicTable, key);
            kept += separator + stored(kDynamicTable, key);
        }
        EXPECT_EQ(held, kept) << "held and stored values differ";
        return held;
    }
    // The board's reserved marks since the last call, in order.
    std::vector<std::string> reservedMarks() {
        fenceDevice();
        const std::vector<std::string> calls = device->calls();
        std::vector<std::string> out;
        for (size_t i = seenMarks_; i < calls.size(); ++i) {
            if (calls[i].rfind("setChargeReserved", 0) == 0)
                out.push_back(calls[i].substr(0, calls[i].find('@')));
        }
        seenMarks_ = calls.size();
        return out;
    }
    bool timerActive() { return service->isTimerActive(OCPPServiceV16::TIMER_RESERVATION); }
    int timerWait() { return service->timerInterval(OCPPServiceV16::TIMER_RESERVATION); }
    // The single-shot timer runs out at the injected wall clock's time.
    void timerFires() {
        service->startReserveConnectorTimer(false, 0);
        service->timeoutReservation();
    }
    // A new service on the same files, as after a restart of the daemon.
    void restart() {
        g_websocketConnected = false;
        hold_.reset();
        service.reset();
        delete facade;
        facade = nullptr;
        device = nullptr;
        fencedCalls_ = seenCalls_ = seenMarks_ = 0;
        makeService(true);
    }

    // Status notifications become sendable (registered, link up, WebSocket open) and stay
    // in the held client thread's queue.
    void watchNotifications() {
        hold_ = std::make_unique<ClientThreadHold>(service->clientThread());
        ASSERT_TRUE(hold_->held());
        service->updateNetworkConnectStatus(NETWORK_UP);
        service->setRegistrationStatus(0);
        g_websocketConnected = true;
        taken_ = 0;
        notified();
    }
    // The OCPP statuses notified for connector 1 since the last call.
    std::vector<int> notified() {
        std::vector<int> found;
        size_t seen = 0;
        for (const ClientThreadData_v16& r : service->clientThread()->pending()) {
            if (r.command != CLIENT_THREAD_STATUS_NOTIFICATION)
                continue;
            if (seen++ < taken_)
                continue;
            EXPECT_EQ(r.statusRequest.connectorId, 1);
            found.push_back(r.statusRequest.status);
        }
        taken_ = seen;
        return found;
    }

    std::unique_ptr<ClientThreadHold> hold_;
    size_t taken_ = 0;
    size_t seenMarks_ = 0;
};

using Statuses = std::vector<int>;
using Marks = std::vector<std::string>;

// ReserveNow's checks run in a fixed order: where two fail, the first answers. A refusal
// changes nothing.
TEST_F(Reservations, ReserveNowChecksInOrder) {
    enum Setup : unsigned {
        kPlain = 0,
        kUnsupported = 1,   // ReservationSupported 0
        kInoperative = 2,   // ChargeAvailability 0
        kFaulted = 4,       // the connector reports Faulted
        kWarning = 8,       // the connector reports Warning
        kCharging = 16,     // a session runs
        kHeld = 32,         // reservation 5 is held
        kPlugged = 64       // the connector reports Preparing, no session
    };
    // clang-format off
    const struct {
        const char* name;
        unsigned setup;
        int connectorId;
        int64_t expiryMs;
        OCPP_ERROR_v16 result;
    } cases[] = {
        {"ConnectorTwo", kPlain, 2, kExpiry, OCPP_ERROR_v16::INVALIDCONNECTORID},
        {"ConnectorBeforeUnsupported", kUnsupported, 2, kExpiry,
         OCPP_ERROR_v16::INVALIDCONNECTORID},
        {"ConnectorMinusOne", kPlain, -1, kExpiry, OCPP_ERROR_v16::INVALIDCONNECTORID},
        {"Unsupported", kUnsupported, 1, kExpiry, OCPP_ERROR_v16::NOSERVICE},
        {"UnsupportedBeforeInoperative", kUnsupported | kInoperative, 1, kExpiry,
         OCPP_ERROR_v16::NOSERVICE},
        {"Inoperative", kInoperative, 1, kExpiry, OCPP_ERROR_v16::CHARGING_UNAVAILABLE},
        {"InoperativeBeforeFaulted", kInoperative | kFaulted, 0, kExpiry,
         OCPP_ERROR_v16::CHARGING_UNAVAILABLE},
        {"Faulted", kFaulted, 1, kExpiry, OCPP_ERROR_v16::FAULT_MODE},
        {"Warning", kWarning, 1, kExpiry, OCPP_ERROR_v16::FAULT_MODE},
        {"FaultedBeforePast", kFaulted, 1, kWallMs - kSecond, OCPP_ERROR_v16::FAULT_MODE},
        {"PastBySecond", kPlain, 1, kWallMs - kSecond, OCPP_ERROR_v16::INVALIDDATA},
        {"PastByMillisecond", kPlain, 0, kWallMs - 1, OCPP_ERROR_v16::INVALIDDATA},
        {"PastBeforeCharging", kCharging, 1, kWallMs - kSecond, OCPP_ERROR_v16::INVALIDDATA},
        {"PastBeforeHeld", kHeld, 1, kWallMs - kSecond, OCPP_ERROR_v16::INVALIDDATA},
        {"Charging", kCharging, 1, kExpiry, kBusy},
        {"HeldWithAnotherId", kHeld, 1, kExpiry, kBusy},
        {"PluggedWithoutSession", kPlugged, 1, kExpiry, kBusy},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService([&] {
            if (c.setup & kUnsupported)
                set(kConfigurationTable, "ReservationSupported", "0");
            if (c.setup & kInoperative)
                set(kDynamicTable, "ChargeAvailability", "0");
        });
        ASSERT_FALSE(HasFatalFailure());
        if (c.setup & kHeld)
            reserved(5, kExpiry, "TAG-5", "PARENT-5");
        if (c.setup & kFaulted)
            connector(CHARGEPOINT_FAULTED, CHARGEPOINT_GROUND_FAILURE);
        if (c.setup & kWarning)
            connector(CHARGEPOINT_WARNING, CHARGEPOINT_HIGH_TEMPERATURE);
        if (c.setup & kPlugged)
            connector(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR);
        if (c.setup & kCharging)
            charging();
        ASSERT_FALSE(HasFatalFailure());
        const std::string before = reservation();
        reservedMarks();
        const int statusBefore = service->getConnectorStatus();

        EXPECT_EQ(reserve(6, c.expiryMs, "TAG-6", "PARENT-6", c.connectorId), c.result);
        fenceServiceThread();
        EXPECT_EQ(reservation(), before);
        EXPECT_EQ(reservedMarks(), Marks{});
        EXPECT_EQ(service->getConnectorStatus(), statusBefore);
    }
}

// With reservations switched off nothing can be cancelled either; with them on, a cancel
// of nothing, or of another id, is unmatched and keeps what is held.
TEST_F(Reservations, CancelReservation) {
    // clang-format off
    const struct {
        const char* name;
        bool unsupported;
        int held;  // 0: none
        int cancelled;
        OCPP_ERROR_v16 result;
        bool ends;
    } cases[] = {
        {"NoneHeld", false, 0, 3, kUnmatched, false},
        {"NoneHeldUnsupported", true, 0, 3, OCPP_ERROR_v16::NOSERVICE, false},
        {"AnotherId", false, 3, 4, kUnmatched, false},
        {"SameId", false, 3, 3, kOk, true},
        // Switched off while one is held: it can still be cancelled.
        {"SameIdUnsupportedSince", true, 3, 3, kOk, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        ASSERT_FALSE(HasFatalFailure());
        if (c.held)
            reserved(c.held);
        if (c.unsupported)
            set(kConfigurationTable, "ReservationSupported", "0");
        ASSERT_FALSE(HasFatalFailure());
        watchNotifications();
        ASSERT_FALSE(HasFatalFailure());
        const std::string before = reservation();
        reservedMarks();

        EXPECT_EQ(service->setCancelReservation(c.cancelled), c.result);
        fenceServiceThread();
        if (c.ends) {
            EXPECT_EQ(reservation(), kNoReservation);
            EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(0)"});
            EXPECT_FALSE(timerActive());
            EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
            EXPECT_EQ(notified(), Statuses{ChargePointStatus_Available});
        } else {
            EXPECT_EQ(reservation(), before);
            EXPECT_EQ(reservedMarks(), Marks{});
            EXPECT_EQ(timerActive(), c.held != 0);
            EXPECT_EQ(notified(), Statuses{});
        }
    }
}

// The service thread stores the five values, marks the outlet reserved on the board, arms
// the timer for the expiry and its grace second, and the connector turns Reserved, also
// when the device side reports Available again.
TEST_F(Reservations, MakingAReservation) {
    const struct {
        const char* name;
        int connectorId;
        const char* parent;
    } cases[] = {{"ConnectorOne", 1, "PARENT-R"}, {"WholeStationNoParent", 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        ASSERT_FALSE(HasFatalFailure());
        watchNotifications();
        ASSERT_FALSE(HasFatalFailure());
        reservedMarks();

        ASSERT_EQ(reserve(17, kExpiry, "TAG-R", c.parent, c.connectorId), kOk);
        fenceServiceThread();
        EXPECT_EQ(reservation(), "17|" + std::to_string(c.connectorId) + "|" + kExpiryText +
                                     "|TAG-R|" + c.parent);
        EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(1)"});
        EXPECT_TRUE(timerActive());
        EXPECT_EQ(timerWait(), kHour + 250 + kSecond);
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_RESERVED);
        EXPECT_EQ(notified(), Statuses{ChargePointStatus_Reserved});

        connector(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR);
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_RESERVED);
        EXPECT_EQ(notified(), Statuses{});
        // Held while Reserved: a ReserveNow with another id is busy.
        EXPECT_EQ(reserve(18), kBusy);
    }
}

// A Faulted report, the change to Inoperative, and an expiry already past when the service
// thread makes the reservation end it without an Available report.
TEST_F(Reservations, EndsWithoutAnAvailableReport) {
    enum class End { Faulted, Inoperative, MadeAfterItsEnd };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"Faulted", End::Faulted},
                 {"Inoperative", End::Inoperative},
                 {"MadeAfterItsEnd", End::MadeAfterItsEnd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        ASSERT_FALSE(HasFatalFailure());
        watchNotifications();
        ASSERT_FALSE(HasFatalFailure());
        reserved(4);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(notified(), Statuses{ChargePointStatus_Reserved});
        reservedMarks();

        switch (c.end) {
            case End::Faulted:
                connector(CHARGEPOINT_FAULTED, CHARGEPOINT_GROUND_FAILURE);
                EXPECT_EQ(notified(), Statuses{ChargePointStatus_Faulted});
                break;
            case End::Inoperative:
                EXPECT_EQ(service->setChargeAvailable(1, false), kOk);
                fenceServiceThread();
                break;
            case End::MadeAfterItsEnd: {
                // The same id again, its expiry passed (with the grace second) by the time
                // the service thread gets to it.
                std::string tag = "TAG-R";
                std::string parent = "PARENT-R";
                EXPECT_EQ(service->startReserveConnector(1, at(kWallMs - kSecond), tag.data(),
                                                         parent.data(), 4),
                          kOk);
                break;
            }
        }
        EXPECT_EQ(reservation(), kNoReservation);
        EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(0)"});
        EXPECT_FALSE(timerActive());
        for (const int s : notified())
            EXPECT_NE(s, ChargePointStatus_Available);
    }
}

// The same id again replaces the held reservation and is accepted, also before the service
// thread has made the first.
TEST_F(Reservations, SameIdReplaces) {
    reserved(7, kExpiry, "TAG-A", "PARENT-A");
    ASSERT_EQ(reserve(7, kExpiry + kHour, "TAG-B", "PARENT-B"), kOk);
    fenceServiceThread();
    EXPECT_EQ(reservation(), "7|1|2026-01-01T02:00:00.250|TAG-B|PARENT-B");
    // The timer follows the new expiry: the old one's end passes and it is still held.
    wallMs_ = kExpiry + kSecond;
    timerFires();
    EXPECT_EQ(reservation(), "7|1|2026-01-01T02:00:00.250|TAG-B|PARENT-B");
    EXPECT_TRUE(timerActive());

    // Twice back to back, the second posted before the first is made.
    wallMs_ = kWallMs;
    startService();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(reserve(8, kExpiry, "TAG-C", "PARENT-C"), kOk);
    EXPECT_EQ(reserve(8, kExpiry, "TAG-D", "PARENT-D"), kOk);
    fenceServiceThread();
    EXPECT_EQ(reservation(), std::string("8|1|") + kExpiryText + "|TAG-D|PARENT-D");
}

// Two ReserveNow with different ids, the second checked before the service thread has made
// the first: only the first is taken. Once it has ended another id is taken again.
TEST_F(Reservations, SecondIdBeforeTheFirstIsMadeIsBusy) {
    EXPECT_EQ(reserve(1, kExpiry, "TAG-1", "PARENT-1"), kOk);
    EXPECT_EQ(reserve(2, kExpiry, "TAG-2", "PARENT-2"), kBusy);
    fenceServiceThread();
    EXPECT_EQ(reservation(), std::string("1|1|") + kExpiryText + "|TAG-1|PARENT-1");
    EXPECT_EQ(reserve(2, kExpiry, "TAG-2", "PARENT-2"), kBusy);

    EXPECT_EQ(service->setCancelReservation(1), kOk);
    fenceServiceThread();
    ASSERT_EQ(reservation(), kNoReservation);
    EXPECT_EQ(reserve(2, kExpiry, "TAG-2", "PARENT-2"), kOk);
    fenceServiceThread();
    EXPECT_EQ(reservation(), std::string("2|1|") + kExpiryText + "|TAG-2|PARENT-2");
}

// The reservation ends one second after its expiry, with an Available report; before that
// the timer's run-out keeps it and arms again.
TEST_F(Reservations, EndsOneSecondAfterExpiry) {
    reserved(9);
    watchNotifications();
    ASSERT_FALSE(HasFatalFailure());
    reservedMarks();

    for (const int64_t now : {kExpiry, kExpiry + kSecond - 1}) {
        wallMs_ = now;
        timerFires();
        EXPECT_EQ(reservation(), std::string("9|1|") + kExpiryText + "|TAG-R|PARENT-R");
        EXPECT_TRUE(timerActive());
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_RESERVED);
        EXPECT_EQ(notified(), Statuses{});
    }
    EXPECT_EQ(reservedMarks(), Marks{});

    wallMs_ = kExpiry + kSecond;
    timerFires();
    EXPECT_EQ(reservation(), kNoReservation);
    EXPECT_FALSE(timerActive());
    EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(0)"});
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
    EXPECT_EQ(notified(), Statuses{ChargePointStatus_Available});
    EXPECT_EQ(reserve(10, kExpiry + kHour), kOk);
}

// The real timer runs out and its slot ends the reservation.
TEST_F(Reservations, TimerEndsTheReservation) {
    // Expiring now: the timer waits the grace second.
    reserved(11, kWallMs);
    ASSERT_TRUE(timerActive());
    wallMs_ = kWallMs + kSecond;
    EXPECT_TRUE(processEventsUntil([&] { return reservation() == kNoReservation; }, kWaitMs));
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
}

// A reservation 30 days ahead: the timer never waits more than a day, each run-out before
// the end arms it again, and the reservation ends at its expiry and the grace second.
TEST_F(Reservations, FarExpiry) {
    const int64_t expiry = kWallMs + 30 * kDay;
    reserved(12, expiry);
    EXPECT_EQ(reservation(), "12|1|2026-01-31T00:00:00.000|TAG-R|PARENT-R");
    reservedMarks();
    for (int day = 0; day < 30; ++day) {
        SCOPED_TRACE(day);
        ASSERT_TRUE(timerActive());
        EXPECT_GT(timerWait(), 0);
        EXPECT_LE(timerWait(), kDay);
        wallMs_ = kWallMs + day * kDay;
        timerFires();
        ASSERT_EQ(reservation(), "12|1|2026-01-31T00:00:00.000|TAG-R|PARENT-R");
    }
    wallMs_ = expiry + kSecond - 1;
    timerFires();
    EXPECT_TRUE(timerActive());
    EXPECT_LE(timerWait(), kDay);
    EXPECT_EQ(reservedMarks(), Marks{});

    wallMs_ = expiry + kSecond;
    timerFires();
    EXPECT_EQ(reservation(), kNoReservation);
    EXPECT_FALSE(timerActive());
    EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(0)"});
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
}

// Re-arming after an accepted boot: a reservation whose end has passed meanwhile ends
// without a report; one still ahead is kept.
TEST_F(Reservations, ResumeAfterBoot) {
    reserved(13);
    watchNotifications();
    ASSERT_FALSE(HasFatalFailure());
    reservedMarks();

    wallMs_ = kExpiry;
    service->resumeReserveConnector();
    EXPECT_EQ(reservation(), std::string("13|1|") + kExpiryText + "|TAG-R|PARENT-R");
    EXPECT_TRUE(timerActive());
    EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(1)"});

    wallMs_ = kExpiry + kSecond;
    service->resumeReserveConnector();
    EXPECT_EQ(reservation(), kNoReservation);
    EXPECT_FALSE(timerActive());
    EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(0)"});
    EXPECT_EQ(notified(), Statuses{});

    // Nothing held: nothing to do.
    service->resumeReserveConnector();
    EXPECT_EQ(reservedMarks(), Marks{});
}

// Expiries beyond the 32-bit seconds of 2038 are made as given and wait for their date.
TEST_F(Reservations, ExpiryBeyond2038) {
    const struct {
        const char* name;
        int64_t expiryMs;
        const char* text;
    } cases[] = {
        {"Year2040", 2208988800000, "2040-01-01T00:00:00.000"},
        {"Year9999", 253402300799500, "9999-12-31T23:59:59.500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        ASSERT_FALSE(HasFatalFailure());
        reservedMarks();
        ASSERT_EQ(reserve(30, c.expiryMs), kOk);
        fenceServiceThread();
        EXPECT_EQ(reservation(), std::string("30|1|") + c.text + "|TAG-R|PARENT-R");
        EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(1)"});
        EXPECT_TRUE(timerActive());
        EXPECT_LE(timerWait(), kDay);
        timerFires();
        EXPECT_EQ(reservation(), std::string("30|1|") + c.text + "|TAG-R|PARENT-R");
    }
}

// A restart on the same files: the held reservation is re-armed for its remaining time,
// or ended, without a report, when its end has passed meanwhile.
TEST_F(Reservations, SurvivesARestart) {
    const std::string held = std::string("14|1|") + kExpiryText + "|TAG-R|PARENT-R";
    const struct {
        const char* name;
        int64_t restartAt;
        bool kept;
    } cases[] = {
        {"Ahead", kWallMs + kHour, true},
        {"LastMillisecond", kExpiry + kSecond - 1, true},
        {"Passed", kExpiry + kSecond, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wallMs_ = kWallMs;
        startService();
        ASSERT_FALSE(HasFatalFailure());
        reserved(14);
        ASSERT_EQ(reservation(), held);

        wallMs_ = c.restartAt;
        restart();
        EXPECT_EQ(reservation(), c.kept ? held : kNoReservation);
        EXPECT_EQ(timerActive(), c.kept);
        if (c.kept) {
            EXPECT_EQ(timerWait(), kExpiry + kSecond - c.restartAt);
        }
        EXPECT_EQ(reservedMarks(),
                  Marks{c.kept ? "setChargeReserved(1)" : "setChargeReserved(0)"});
        // Nothing reported: the connector's status is not known yet.
        EXPECT_NE(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
        EXPECT_NE(service->getConnectorStatus(), CHARGEPOINT_RESERVED);

        connector(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR);
        EXPECT_EQ(service->getConnectorStatus(),
                  c.kept ? CHARGEPOINT_RESERVED : CHARGEPOINT_AVAILABLE);
        EXPECT_EQ(service->setCancelReservation(14), c.kept ? kOk : kUnmatched);
    }
}

// An expiry text that does not read back as a date ends the reservation when it is armed
// again, after a boot or at a restart.
TEST_F(Reservations, UnreadableExpiryEnds) {
    const struct {
        const char* name;
        const char* expiry;
        bool restarted;
    } cases[] = {
        {"Words", "garbage", false},
        {"Empty", "", false},
        {"TimeOnly", "T01:00:00.250", false},
        {"WordsAtRestart", "not a date", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        ASSERT_FALSE(HasFatalFailure());
        reserved(15);
        set(kDynamicTable, "ReservationExpiryDate", c.expiry);
        ASSERT_FALSE(HasFatalFailure());
        if (c.restarted)
            restart();
        else
            service->resumeReserveConnector();
        EXPECT_EQ(reservation(), kNoReservation);
        EXPECT_FALSE(timerActive());
        // The timer's run-out with the text gone ends nothing more and reports Available.
        timerFires();
        EXPECT_EQ(reservation(), kNoReservation);
        EXPECT_EQ(reserve(16), kOk);
    }
}

// A start while a reservation is held, by card or by the central system: the reserved
// idTag (exactly), or an idTag whose parent in the local list or the cache is the
// reservation's (any case), goes to the board; any other is refused and the reservation
// kept. The StartTransaction of the start carries the reservation id and the reservation
// ends without an Available report.
TEST_F(Reservations, StartUsesTheReservation) {
    struct Row {
        int table;
        const char* idTag;
        const char* parent;
    };
    // clang-format off
    const struct {
        const char* name;
        const char* reservationParent;
        std::vector<Row> rows;
        bool remote;
        const char* idTag;
        OCPP_ERROR_v16 result;
    } cases[] = {
        {"ReservedIdTag", "PARENT-R", {}, false, "TAG-R", kOk},
        {"ReservedIdTagNoParent", "", {}, false, "TAG-R", kOk},
        {"OtherCard", "PARENT-R", {}, false, "CARD-9", kUnmatched},
        {"ReservedIdTagOtherCase", "PARENT-R", {}, false, "tag-r", kUnmatched},
        {"ParentInList", "PARENT-R", {{kList, "CARD-9", "PARENT-R"}}, false, "CARD-9", kOk},
        {"ParentInCache", "PARENT-R", {{kCache, "CARD-9", "PARENT-R"}}, false, "CARD-9", kOk},
        {"ParentOtherCase", "PARENT-R", {{kList, "CARD-9", "parent-r"}}, false, "CARD-9", kOk},
        {"OtherParent", "PARENT-R", {{kList, "CARD-9", "PARENT-X"}, {kCache, "CARD-9", "PARENT-Y"}},
         false, "CARD-9", kUnmatched},
        {"ParentOfAnotherCard", "PARENT-R", {{kList, "CARD-8", "PARENT-R"}}, false, "CARD-9",
         kUnmatched},
        // No parent on either side is no match.
        {"BothWithoutParent", "", {{kList, "CARD-9", ""}}, false, "CARD-9", kUnmatched},
        {"RemoteReservedIdTag", "PARENT-R", {}, true, "TAG-R", kOk},
        {"RemoteParentInCache", "PARENT-R", {{kCache, "CARD-9", "PARENT-R"}}, true, "CARD-9", kOk},
        {"RemoteOtherIdTag", "PARENT-R", {{kList, "CARD-9", "PARENT-X"}}, true, "CARD-9",
         kUnmatched},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(service->transactionList()->clear(), kOk);
        for (const Row& r : c.rows)
            ASSERT_EQ(service->updateLocalListRow(DATABASE_OPERATION_ADD, r.idTag, nullptr,
                                                  r.parent, 0, r.table),
                      kOk);
        watchNotifications();
        ASSERT_FALSE(HasFatalFailure());
        reserved(21, kExpiry, "TAG-R", c.reservationParent);
        ASSERT_FALSE(HasFatalFailure());
        const std::string held = reservation();
        EXPECT_EQ(notified(), Statuses{ChargePointStatus_Reserved});
        forgetSessionCalls();
        reservedMarks();

        if (c.remote) {
            int connectorId = 1;
            std::string idTag = c.idTag;
            EXPECT_EQ(service->setRemoteStartTransaction(&connectorId, idTag.data(), nullptr),
                      c.result);
            fenceServiceThread();
        } else {
            EXPECT_EQ(service->startChargingProcess(false, 1, c.idTag, 3), c.result);
        }
        if (c.result != kOk) {
            EXPECT_EQ(state(), IDLE_v16);
            EXPECT_EQ(reservation(), held);
            EXPECT_TRUE(timerActive());
            EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_RESERVED);
            EXPECT_EQ(sessionCalls(), std::vector<std::string>{});
            EXPECT_EQ(reservedMarks(), Marks{});
            EXPECT_EQ(bookings(), std::vector<std::string>{});
            EXPECT_EQ(notified(), Statuses{});
            // The reserved idTag still starts.
            cardStart("TAG-R");
            continue;
        }
        EXPECT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
        const std::vector<std::string> calls =
            c.remote ? std::vector<std::string>{"setCardReaderEnabled(0)", "setChargingMode(1,7)"}
                     : std::vector<std::string>{"setChargingMode(1,3)"};
        EXPECT_EQ(sessionCalls(), calls);
        // Held until the board confirms.
        EXPECT_EQ(reservation(), held);
        boardStarted();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(query(kTransactionFile,
                        "SELECT operation, idTag, reservationID FROM transaction_list "
                        "WHERE operation = 1 ORDER BY seqNo"),
                  std::vector<std::string>{std::string("1|") + c.idTag + "|21"});
        EXPECT_EQ(reservation(), kNoReservation);
        EXPECT_FALSE(timerActive());
        EXPECT_EQ(reservedMarks(), Marks{"setChargeReserved(0)"});
        for (const int s : notified())
            EXPECT_NE(s, ChargePointStatus_Available);
        EXPECT_EQ(service->setCancelReservation(21), kUnmatched);
    }
}

// A start without a reservation books no reservation id.
TEST_F(Reservations, StartWithoutReservationCarriesNone) {
    ASSERT_EQ(service->transactionList()->clear(), kOk);
    charging("CARD-1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(query(kTransactionFile,
                    "SELECT operation, idTag, reservationID FROM transaction_list "
                    "WHERE operation = 1 ORDER BY seqNo"),
              std::vector<std::string>{"1|CARD-1|-1"});
}

}  // namespace
