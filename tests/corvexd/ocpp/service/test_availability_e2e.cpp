// ChangeAvailability on a whole station with the vehicle played beside its simulated board,
// against the strict central system: an idle outlet changes at once and keeps the change
// across a restart of corvexd; during a session Inoperative is scheduled, kept in the
// property database, and applied only once the session has stopped and the vehicle has
// left; Operative during the session withdraws it.
#include <QJsonObject>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"

namespace {

constexpr const char* kInoperativeGate = "Charger in Inoperative state";
constexpr const char* kNotReadyGate = "ChargerReady is not set yet, ignore any card swiping";

QJsonObject change(int connectorId, const char* type) {
    return {{"connectorId", connectorId}, {"type", type}};
}

class AvailabilityEndToEnd : public SessionEndToEnd {
protected:
    // The station stores its values on its service thread, after it has answered.
    ::testing::AssertionResult stored(const std::string& key, const std::string& value) {
        std::string last;
        if (waitUntil([&] { return (last = dynamicValue(key)) == value; }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << key << " is \"" << last << "\"";
    }
    // OCPP alone decides on cards: a card is authorized by the central system, which
    // accepts it.
    void bootForCards() { boot({"RemoteControlType=3", "LocalPreAuthorize=0"}); }

    // A card the station turns away because the outlet is inoperative; presented again when
    // the station read it before it was ready for cards. The log tells why; a log left empty
    // (its queue could not be made on a loaded machine) tells nothing, and the callers show
    // by what the central system received that the card started nothing.
    ::testing::AssertionResult refusedAsInoperative(const std::string& card) {
        for (;;) {
            const int refused = occurrences(ocppLog(), kInoperativeGate);
            const int ignored = occurrences(ocppLog(), kNotReadyGate);
            present(card);
            if (ocppLog().empty())
                return ::testing::AssertionSuccess();
            bool again = false;
            const bool seen = waitUntil(
                [&] {
                    again = occurrences(ocppLog(), kNotReadyGate) > ignored;
                    return again || occurrences(ocppLog(), kInoperativeGate) > refused;
                },
                kWaitMs);
            if (!seen)
                return ::testing::AssertionFailure() << card << " not refused\n" << statusText();
            if (!again)
                return ::testing::AssertionSuccess();
        }
    }

    // A session begun by card and plug-in that has sent periodic readings.
    void charge(const std::string& card) {
        const size_t from = statuses().size();
        ASSERT_TRUE(startByCard(card, from));
        ev("plug");
        ASSERT_TRUE(waitForStatus("Charging", from)) << statusText() << stationLogs();
        chargeUntilMeterValues();
    }
};

// Inoperative while idle: the outlet is Unavailable at once, a card is turned away before
// the central system is asked, and the change outlives a restart of corvexd. Operative
// brings it back, and the same card then starts a session.
TEST_F(AvailabilityEndToEnd, InoperativeWhileIdleHoldsAcrossARestart) {
    bootForCards();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();

    EXPECT_EQ(answerStatus("ChangeAvailability", change(1, "Inoperative")), "Accepted");
    ASSERT_TRUE(waitForStatus("Unavailable", m.statuses)) << statusText() << stationLogs();
    EXPECT_TRUE(stored("ChargeAvailability", "0"));
    EXPECT_TRUE(stored("ScheduleChangeAvailability", "0"));
    // The same request again changes nothing and is accepted.
    EXPECT_EQ(answerStatus("ChangeAvailability", change(1, "Inoperative")), "Accepted");

    ASSERT_TRUE(refusedAsInoperative("AVLCARD1"));
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize);

    const size_t beforeRestart = statuses().size();
    restartDaemon();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForStatus("Unavailable", beforeRestart)) << statusText() << stationLogs();
    EXPECT_FALSE(told("Available", beforeRestart)) << statusText();
    ASSERT_TRUE(refusedAsInoperative("AVLCARD1"));
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize);
    EXPECT_EQ(central->calls("StartTransaction").size(), m.starts);

    const size_t operative = statuses().size();
    EXPECT_EQ(answerStatus("ChangeAvailability", change(1, "Operative")), "Accepted");
    ASSERT_TRUE(waitForStatus("Available", operative)) << statusText() << stationLogs();
    EXPECT_TRUE(stored("ChargeAvailability", "1"));

    // The card the inoperative outlet turned away is authorized now; the same card again
    // ends the start.
    const size_t start = statuses().size();
    ASSERT_TRUE(startByCard("AVLCARD1", start));
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize + 1);
    present("AVLCARD1");
    ASSERT_TRUE(waitForStatus("Available", start + 1)) << statusText();
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses), {"Unavailable", "Unavailable", "Available",
                                                       "Preparing", "Finishing?", "Available"}));
}

// Connector 0 is the station and changes the one outlet as connector 1 does; connector 2
// does not exist and changes nothing.
TEST_F(AvailabilityEndToEnd, ConnectorZeroActsOnTheOutlet) {
    bootForCards();
    ASSERT_FALSE(HasFatalFailure());
    const struct Case {
        const char* name;
        int connectorId;
        const char* type;
        const char* answer;
        const char* told;  // the status told after it; nullptr: none
        const char* stored;
    } cases[] = {
        {"connector 2 inoperative", 2, "Inoperative", "Rejected", nullptr, "1"},
        {"connector 0 inoperative", 0, "Inoperative", "Accepted", "Unavailable", "0"},
        {"connector 2 operative", 2, "Operative", "Rejected", nullptr, "0"},
        {"connector 0 operative", 0, "Operative", "Accepted", "Available", "1"},
    };
    const size_t first = statuses().size();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = statuses().size();
        EXPECT_EQ(answerStatus("ChangeAvailability", change(c.connectorId, c.type)), c.answer);
        if (c.told) {
            EXPECT_TRUE(waitForStatus(c.told, from)) << statusText() << stationLogs();
            expected.push_back(c.told);
        }
        EXPECT_TRUE(stored("ChargeAvailability", c.stored));
    }
    // A refusal told nothing: only the accepted changes were notified.
    EXPECT_TRUE(toldInOrder(statusesFrom(first), expected));
}

// Inoperative during a session is scheduled: the session goes on, and once it has stopped
// and the vehicle has left the outlet becomes Unavailable instead of Available.
TEST_F(AvailabilityEndToEnd, InoperativeWhileChargingWaitsForTheSessionEnd) {
    bootForCards();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    charge("AVLCARD2");
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(answerStatus("ChangeAvailability", change(1, "Inoperative")), "Scheduled");
    EXPECT_TRUE(stored("ScheduleChangeAvailability", "1"));
    // Asked again, it is still scheduled.
    EXPECT_EQ(answerStatus("ChangeAvailability", change(1, "Inoperative")), "Scheduled");
    EXPECT_TRUE(stored("ScheduleChangeAvailability", "1"));

    // The session goes on: readings keep coming and nothing was stopped.
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(central->calls("StopTransaction").size(), m.stops);
    EXPECT_FALSE(told("Unavailable", m.statuses)) << statusText();

    const size_t stop = statuses().size();
    present("AVLCARD2");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Finishing", stop)) << statusText();
    EXPECT_FALSE(told("Unavailable", stop)) << statusText();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Unavailable", stop)) << statusText() << stationLogs();
    checkTransaction(m, "AVLCARD2", "Local");
    EXPECT_TRUE(toldInOrder(statusesFrom(stop), {"Finishing", "Unavailable"}));
    EXPECT_TRUE(stored("ScheduleChangeAvailability", "0"));
    EXPECT_TRUE(stored("ChargeAvailability", "0"));

    // Inoperative now: a card is turned away without asking the central system.
    const size_t authorizes = central->calls("Authorize").size();
    ASSERT_TRUE(refusedAsInoperative("AVLCARD2"));
    EXPECT_EQ(central->calls("Authorize").size(), authorizes);

    const size_t operative = statuses().size();
    EXPECT_EQ(answerStatus("ChangeAvailability", change(1, "Operative")), "Accepted");
    ASSERT_TRUE(waitForStatus("Available", operative)) << statusText();
    // The card read before is behind: the next one is the only one authorized.
    const size_t next = statuses().size();
    ASSERT_TRUE(startByCard("AVLCARD2", next));
    EXPECT_EQ(central->calls("Authorize").size(), authorizes + 1);
    EXPECT_EQ(central->calls("StartTransaction").size(), m.starts + 1);
}

// Operative during the session withdraws a scheduled Inoperative: the session ends as any
// other, in Available.
TEST_F(AvailabilityEndToEnd, OperativeWhileChargingWithdrawsTheSchedule) {
    bootForCards();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    charge("AVLCARD3");
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(answerStatus("ChangeAvailability", change(1, "Inoperative")), "Scheduled");
    EXPECT_TRUE(stored("ScheduleChangeAvailability", "1"));
    EXPECT_EQ(answerStatus("ChangeAvailability", change(0, "Operative")), "Accepted");
    EXPECT_TRUE(stored("ScheduleChangeAvailability", "0"));
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(central->calls("StopTransaction").size(), m.stops);

    const size_t stop = statuses().size();
    present("AVLCARD3");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", stop)) << statusText() << stationLogs();
    checkTransaction(m, "AVLCARD3", "Local");
    EXPECT_TRUE(toldInOrder(statusesFrom(stop), {"Finishing", "Available"}));
    EXPECT_TRUE(stored("ChargeAvailability", "1"));

    // Still operative: the next card is authorized and starts.
    const size_t next = statuses().size();
    ASSERT_TRUE(startByCard("AVLCARD3", next));
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize + 2);
    EXPECT_FALSE(told("Unavailable", m.statuses)) << statusText();
}

}  // namespace
