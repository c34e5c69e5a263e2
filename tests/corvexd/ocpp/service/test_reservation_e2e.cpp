// Reservations of a whole station in a sandbox, driven by the strict central system
// (ReserveNow, CancelReservation) with evplayer playing the vehicle: the answers, the
// Reserved and Available notifications, the board's reserved mark (what the station tells
// the board and what the simulated board answers), the five kept values read with the
// sqlite3 tool, who may start during a reservation and the reservation id of that start,
// the end at the expiry, at a cancel, at the start, at a fault and out of service, and a
// restart of corvexd with a reservation kept or expired meanwhile.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "nb_inst.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "shm_field.h"
#include "vehicle_station_e2e.h"
#include "wait_until.h"

namespace {

constexpr const char* kPropertyFile = "/mnt/config/ocpp/database/ocpp16-property.sqlite3";

// An expiry date `ms` from now as the central system writes it, and that time in
// milliseconds since the epoch.
struct Expiry {
    QString text;
    qint64 ms;
};
Expiry expiryIn(qint64 ms) {
    const QDateTime at = QDateTime::currentDateTimeUtc().addMSecs(ms);
    return {at.toString(Qt::ISODateWithMs), at.toMSecsSinceEpoch()};
}

// The five kept values, "key=value" a line in the order of the keys' names.
std::string keptLines(const std::string& id, const std::string& connector,
                      const std::string& expiry, const std::string& idTag,
                      const std::string& parent) {
    return "ReservationConnectorId=" + connector + "\nReservationExpiryDate=" + expiry +
           "\nReservationId=" + id + "\nReservationIdTag=" + idTag +
           "\nReservationParentIdType=" + parent + "\n";
}
const std::string kNoneKept = keptLines("", "", "", "", "");
// Logged when a card neither starts nor stops a session.
constexpr const char* kRefused = "Charger is not able to start/stop charging.";

class ReservationEndToEnd : public VehicleStationEndToEnd {
protected:
    // The status of the answer to a call, or what came instead.
    std::string status(const std::string& action, const QJsonObject& payload) {
        const QJsonObject answer = callAndWait(action, payload);
        if (!answer.contains("result"))
            return "(no answer) " + compact(answer);
        return text(answer.value("result").toObject().value("status"));
    }
    std::string reserve(int id, const char* idTag, const Expiry& expiry,
                        const char* parent = nullptr, int connector = 1) {
        QJsonObject payload{{"connectorId", connector},
                            {"expiryDate", expiry.text},
                            {"idTag", idTag},
                            {"reservationId", id}};
        if (parent)
            payload.insert("parentIdTag", parent);
        return status("ReserveNow", payload);
    }
    std::string cancel(int id) { return status("CancelReservation", {{"reservationId", id}}); }

    // The reservation as the station keeps it among its values.
    std::string kept() {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        // A value never written has no row yet: it reads as empty.
        const RunResult r = qv_run(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kPropertyFile),
             "SELECT k.key || '=' || ifnull(d.value, '') FROM (SELECT 'ReservationId' AS key "
             "UNION SELECT 'ReservationConnectorId' UNION SELECT 'ReservationExpiryDate' UNION "
             "SELECT 'ReservationIdTag' UNION SELECT 'ReservationParentIdType') AS k LEFT JOIN "
             "dynamic AS d ON d.key = k.key ORDER BY k.key;"},
            options);
        return r.ok() ? r.output : "(sqlite3 failed) " + r.output;
    }
    // What a reservation made from these values keeps: the expiry without its zone letter.
    static std::string keptFor(int id, const char* idTag, const Expiry& expiry,
                               const char* parent = "", int connector = 1) {
        std::string date = expiry.text.toStdString();
        if (!date.empty() && date.back() == 'Z')
            date.pop_back();
        return keptLines(std::to_string(id), std::to_string(connector), date, idTag, parent);
    }

    // The reserved mark the station writes to the board, and the board's answer to it.
    static int reservedTold() { return sentToBoard("charging_reserved"); }
    static int reservedAnswered() { return boardAnswer("resp_charging_reserved"); }
    ::testing::AssertionResult boardReserved(int expected) {
        if (waitUntil([&] { return reservedTold() == expected && reservedAnswered() == expected; },
                      kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "told the board " << reservedTold()
                                             << ", the board answers " << reservedAnswered();
    }

    // A reservation accepted and told: Reserved notified, the values kept, the board marked.
    void reserveAndCheck(int id, const char* idTag, const Expiry& expiry,
                         const char* parent = nullptr, int connector = 1) {
        const size_t from = statuses().size();
        ASSERT_EQ(reserve(id, idTag, expiry, parent, connector), "Accepted");
        ASSERT_TRUE(waitForStatus("Reserved", from)) << statusText() << stationLogs();
        EXPECT_EQ(kept(), keptFor(id, idTag, expiry, parent ? parent : "", connector));
        EXPECT_TRUE(boardReserved(1));
    }
    // No reservation left: nothing kept, the board's mark off.
    void checkNoneLeft() {
        EXPECT_EQ(kept(), kNoneKept);
        EXPECT_TRUE(boardReserved(0));
    }

    // ChangeAvailability of the connector, accepted and told as `told`.
    void changeAvailability(const char* type, const char* told) {
        const size_t from = statuses().size();
        ASSERT_EQ(status("ChangeAvailability", {{"connectorId", 1}, {"type", type}}), "Accepted");
        ASSERT_TRUE(waitForStatus(told, from)) << statusText() << stationLogs();
    }
    // A player command, told as `told`.
    void play(const char* command, const char* told) {
        const size_t from = statuses().size();
        ev(command);
        ASSERT_TRUE(waitForStatus(told, from)) << statusText() << stationLogs();
    }

    int count(const std::vector<std::string>& told, const std::string& status) {
        return static_cast<int>(std::count(told.begin(), told.end(), status));
    }

    // corvexd stopped as the operator stops it.
    void stopStation() {
        stopDaemon(daemon);
        daemon = 0;
    }
    // Started again: registered anew, with its first status told.
    void restartStation(size_t from) {
        const size_t boots = central->calls("BootNotification").size();
        launchDaemon();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForCalls("BootNotification", boots + 1)) << stationLogs();
        ASSERT_TRUE(waitUntil([&] { return statuses().size() > from; }, kWaitMs)) << statusText();
    }
};

// During a reservation a card of another idTag, without the reservation's parent, is
// refused, and so is a remote start of it; the reserved idTag, or a card whose parent is the
// reservation's in the local list or in the cache (as Authorize answered it), starts, and
// its StartTransaction carries the reservation id. The start ends the reservation without
// a report.
TEST_F(ReservationEndToEnd, OnlyTheReservedIdTagOrItsParentStarts) {
    boot({"LocalAuthListEnabled=1", "LocalPreAuthorize=1"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(
        status(
            "SendLocalList",
            {{"listVersion", 1},
             {"updateType", "Full"},
             {"localAuthorizationList",
              QJsonArray{QJsonObject{{"idTag", "RSV-CHILD"},
                                     {"idTagInfo", QJsonObject{{"status", "Accepted"},
                                                               {"parentIdTag", "RSV-PARENT"}}}}}}}),
        "Accepted");

    const struct StartCase {
        const char* name;
        int id;
        const char* reservedFor;
        const char* parent;
        const char* stranger;  // refused remotely and, unless `strangerCard` is false, by card
        bool strangerCard;
        const char* authorizedParent;  // the parent idTag Authorize answers; null: another
        const char* card;              // starts
    } cases[] = {
        {"a card with the reservation's parent in the local list", 101, "RSV-OWNER1", "RSV-PARENT",
         "RSV-STRANGER1", true, nullptr, "RSV-CHILD"},
        {"the reserved idTag", 102, "RSV-OWNER2", nullptr, "RSV-STRANGER2", true, nullptr,
         "RSV-OWNER2"},
        {"a card authorized with the reservation's parent", 103, "RSV-OWNER3", "RSV-FAMILY",
         "RSV-STRANGER3", false, "RSV-FAMILY", "RSV-COUSIN"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject info{{"status", "Accepted"}, {"parentIdTag", "RSV-OTHERS"}};
        if (c.authorizedParent)
            info.insert("parentIdTag", c.authorizedParent);
        answerAll({{"Authorize", QJsonObject{{"idTagInfo", info}}}});
        const size_t from = statuses().size();
        const size_t starts = central->calls("StartTransaction").size();
        const size_t stops = central->calls("StopTransaction").size();
        ASSERT_NO_FATAL_FAILURE(reserveAndCheck(c.id, c.reservedFor, expiryIn(600000), c.parent));

        EXPECT_EQ(status("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", c.stranger}}),
                  "Rejected");
        if (c.strangerCard) {
            const size_t authorizes = central->calls("Authorize").size();
            const int refused = occurrences(ocppLog(), kRefused);
            ASSERT_NO_FATAL_FAILURE(present(c.stranger));
            ASSERT_TRUE(
                waitUntil([&] { return occurrences(ocppLog(), kRefused) > refused; }, kWaitMs))
                << logTail();
            EXPECT_EQ(central->calls("Authorize").size(), authorizes + 1);
        }
        ASSERT_TRUE(startByCard(c.card, from)) << logTail();
        ev("plug");
        ASSERT_TRUE(waitForCalls("StartTransaction", starts + 1, kWaitMs)) << stationLogs();
        ASSERT_TRUE(waitForStatus("Charging", from)) << statusText();
        const std::vector<QJsonObject> started = central->calls("StartTransaction");
        ASSERT_EQ(started.size(), starts + 1);
        EXPECT_EQ(text(started.back().value("idTag")), c.card) << compact(started.back());
        EXPECT_EQ(started.back().value("reservationId").toInt(-1), c.id) << compact(started.back());
        checkNoneLeft();

        const size_t charging = statuses().size();
        ev("unplug");
        ASSERT_TRUE(waitForCalls("StopTransaction", stops + 1, kWaitMs)) << stationLogs();
        ASSERT_TRUE(waitForStatus("Available", charging)) << statusText();
        EXPECT_TRUE(toldInOrder(statusesFrom(from), {"Reserved", "Preparing", "SuspendedEV?",
                                                     "Charging", "Finishing", "Available"}));
        // The stranger's card was read and refused: only the card that started was sent.
        for (const QJsonObject& start : central->calls("StartTransaction"))
            EXPECT_NE(text(start.value("idTag")), c.stranger);
    }
}

// A reservation ends at its expiry with an Available notification, told after the expiry
// date; a CancelReservation of another id is refused and keeps it, one of its id ends it
// with an Available notification, and with nothing held it is refused. The held id again
// replaces the reservation without a new notification.
TEST_F(ReservationEndToEnd, EndsAtTheExpiryOrByCancel) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(cancel(200), "Rejected");

    {
        SCOPED_TRACE("expiry");
        const size_t from = statuses().size();
        const Expiry expiry = expiryIn(3000);
        ASSERT_NO_FATAL_FAILURE(reserveAndCheck(201, "RSV-EXPIRY", expiry));
        ASSERT_TRUE(waitForStatus("Available", from, 60000)) << statusText() << stationLogs();
        const std::vector<QJsonObject> notified = central->callEvents("StatusNotification");
        for (size_t i = from; i < notified.size(); ++i) {
            if (notified[i].value("payload").toObject().value("status") == "Available") {
                EXPECT_GE(CentralSystem::stamp(notified[i]), expiry.ms) << compact(notified[i]);
                break;
            }
        }
        EXPECT_TRUE(toldInOrder(statusesFrom(from), {"Reserved", "Available"}));
        checkNoneLeft();
    }

    const size_t from = statuses().size();
    const Expiry first = expiryIn(600000);
    ASSERT_NO_FATAL_FAILURE(reserveAndCheck(301, "RSV-CANCEL1", first));
    // The same id again: taken, the new values kept.
    const Expiry second = expiryIn(900000);
    ASSERT_EQ(reserve(301, "RSV-CANCEL2", second, "RSV-PARENT"), "Accepted");
    ASSERT_TRUE(waitUntil(
        [&] { return kept() == keptFor(301, "RSV-CANCEL2", second, "RSV-PARENT"); }, kWaitMs))
        << kept();
    const struct CancelCase {
        const char* name;
        int id;
        const char* answer;
        bool held;  // still held after it
    } cases[] = {
        {"another id", 302, "Rejected", true},
        {"the held id", 301, "Accepted", false},
        {"the same id once ended", 301, "Rejected", false},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cancel(c.id), c.answer);
        if (c.held) {
            EXPECT_EQ(kept(), keptFor(301, "RSV-CANCEL2", second, "RSV-PARENT"));
            EXPECT_TRUE(boardReserved(1));
        } else {
            ASSERT_TRUE(waitForStatus("Available", from)) << statusText() << logTail();
            checkNoneLeft();
        }
    }
    EXPECT_TRUE(toldInOrder(statusesFrom(from), {"Reserved", "Available"}));
}

// What the central system is answered when it may not reserve; a refused ReserveNow keeps
// nothing and is not notified.
TEST_F(ReservationEndToEnd, RefusalsAsTheCentralSystemSeesThem) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const auto configure = [&](const char* value) {
        ASSERT_EQ(
            status("ChangeConfiguration", {{"key", "ReservationSupported"}, {"value", value}}),
            "Accepted");
    };
    const auto nothing = [] {};

    const struct Refusal {
        const char* name;
        std::function<void()> before;
        int connector;
        qint64 expiresInMs;
        const char* answer;
        std::function<void()> after;
        int held;  // the reservation held meanwhile, 0 for none
    } cases[] = {
        {"connector 2", nothing, 2, 600000, "Rejected", nothing, 0},
        {"expiry already passed", nothing, 1, -1000, "Rejected", nothing, 0},
        {"reservations switched off",
         [&] {
             configure("false");
             // Nothing to cancel either.
             EXPECT_EQ(cancel(400), "Rejected");
         },
         1, 600000, "Rejected", [&] { configure("true"); }, 0},
        {"charge point inoperative", [&] { changeAvailability("Inoperative", "Unavailable"); }, 1,
         600000, "Unavailable", [&] { changeAvailability("Operative", "Available"); }, 0},
        {"ground fault", [&] { play("ground on", "Faulted/GroundFailure"); }, 1, 600000, "Faulted",
         [&] { play("ground off", "Available"); }, 0},
        {"reserved under another id", [&] { reserveAndCheck(390, "RSV-HELD", expiryIn(600000)); },
         1, 600000, "Occupied",
         [&] {
             const size_t from = statuses().size();
             ASSERT_EQ(cancel(390), "Accepted");
             ASSERT_TRUE(waitForStatus("Available", from)) << statusText();
         },
         390},
        {"charging",
         [&] {
             ASSERT_TRUE(startByCard("RSV-DRIVER", statuses().size()));
             play("plug", "Charging");
         },
         1, 600000, "Occupied",
         [&] {
             const size_t stops = central->calls("StopTransaction").size();
             play("unplug", "Available");
             ASSERT_TRUE(waitForCalls("StopTransaction", stops + 1, kWaitMs)) << stationLogs();
         },
         0},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = statuses().size();
        ASSERT_NO_FATAL_FAILURE(c.before());
        const size_t asked = statuses().size();
        EXPECT_EQ(reserve(391, "RSV-REFUSED", expiryIn(c.expiresInMs), nullptr, c.connector),
                  c.answer);
        const std::string held = kept();
        EXPECT_EQ(held.find("RSV-REFUSED"), std::string::npos) << held;
        const std::string heldId = c.held ? std::to_string(c.held) : "";
        EXPECT_NE(held.find("\nReservationId=" + heldId + "\n"), std::string::npos) << held;
        ASSERT_NO_FATAL_FAILURE(c.after());
        // Reserved only for the reservation held meanwhile, never for the refused one.
        EXPECT_EQ(count(statusesFrom(asked), "Reserved"), 0) << statusText();
        EXPECT_EQ(count(statusesFrom(from), "Reserved"), c.held ? 1 : 0) << statusText();
        checkNoneLeft();
    }
}

// A fault or the charge point taken out of service ends the reservation without a report of
// its own: the status told is the fault's or Unavailable, and Available, not Reserved, once
// it is over. A reservation of connector 0 is kept and ended as one of connector 1.
TEST_F(ReservationEndToEnd, EndsWhenFaultedOrInoperative) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const struct EndCase {
        const char* name;
        int connector;
        std::function<void()> end;
        const char* told;
        std::function<void()> undo;
    } cases[] = {
        {"ground fault", 0, [&] { play("ground on", "Faulted/GroundFailure"); },
         "Faulted/GroundFailure", [&] { play("ground off", "Available"); }},
        {"charge point inoperative", 1, [&] { changeAvailability("Inoperative", "Unavailable"); },
         "Unavailable", [&] { changeAvailability("Operative", "Available"); }},
    };
    int id = 500;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = statuses().size();
        ASSERT_NO_FATAL_FAILURE(
            reserveAndCheck(++id, "RSV-ENDED", expiryIn(600000), nullptr, c.connector));
        ASSERT_NO_FATAL_FAILURE(c.end());
        checkNoneLeft();
        ASSERT_NO_FATAL_FAILURE(c.undo());
        EXPECT_TRUE(toldInOrder(statusesFrom(from), {"Reserved", c.told, "Available"}));
        EXPECT_EQ(cancel(id), "Rejected");
    }
}

// A reservation survives a restart of corvexd: after the new boot it is notified Reserved
// again and the board is marked again. One that expired while corvexd was down ends with
// the boot, without a Reserved notification.
TEST_F(ReservationEndToEnd, KeptOverARestartOfTheDaemon) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("held over the restart");
        const Expiry expiry = expiryIn(600000);
        ASSERT_NO_FATAL_FAILURE(reserveAndCheck(401, "RSV-KEPT", expiry, "RSV-PARENT"));
        stopStation();
        // As a board that started afresh: the mark is off until the station sets it again.
        shm_field_set(qv_shm_mapping[QV_SHM_CB_SND].address,
                      *shm_field_find(kNbInstFields, "charging_reserved"), 0);
        ASSERT_TRUE(boardReserved(0));
        const size_t from = statuses().size();
        ASSERT_NO_FATAL_FAILURE(restartStation(from));
        ASSERT_TRUE(waitForStatus("Reserved", from)) << statusText() << stationLogs();
        EXPECT_EQ(count(statusesFrom(from), "Available"), 0) << statusText();
        EXPECT_EQ(kept(), keptFor(401, "RSV-KEPT", expiry, "RSV-PARENT"));
        EXPECT_TRUE(boardReserved(1));
        // Held by the new process: cancelled by its id.
        const size_t held = statuses().size();
        ASSERT_EQ(cancel(401), "Accepted");
        ASSERT_TRUE(waitForStatus("Available", held)) << statusText();
        checkNoneLeft();
    }
    {
        SCOPED_TRACE("expired while down");
        const size_t reserved = statuses().size();
        const Expiry expiry = expiryIn(6000);
        ASSERT_NO_FATAL_FAILURE(reserveAndCheck(402, "RSV-LAPSED", expiry));
        stopStation();
        // Stopped while it was held.
        ASSERT_EQ(count(statusesFrom(reserved), "Available"), 0) << statusText();
        // Past the expiry and the second the station waits beyond it.
        ASSERT_TRUE(waitUntil(
            [&] { return QDateTime::currentMSecsSinceEpoch() > expiry.ms + 1500; }, 60000, 50));
        const size_t from = statuses().size();
        ASSERT_NO_FATAL_FAILURE(restartStation(from));
        ASSERT_TRUE(waitForStatus("Available", from)) << statusText() << stationLogs();
        // The board, which kept the mark while corvexd was down, is told as well.
        checkNoneLeft();
        EXPECT_EQ(count(statusesFrom(from), "Reserved"), 0) << statusText();
        // Nothing is left to cancel.
        EXPECT_EQ(cancel(402), "Rejected");
    }
}

}  // namespace
