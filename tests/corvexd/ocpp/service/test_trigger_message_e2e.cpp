// TriggerMessage on a whole station with the vehicle played beside its simulated board,
// against the strict central system: each of the six messages it may ask for, while the
// station is idle and while it charges, is accepted and arrives, valid, with what the
// station knows at that moment; a connector other than 1 is refused and sends nothing.
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"

namespace {

struct Trigger {
    const char* requested;  // the requested message, also the action that arrives
    // Checks the message that arrived; charging tells which phase asked for it.
    std::function<void(const QJsonObject& payload, bool charging)> check;
};

class TriggerMessageEndToEnd : public SessionEndToEnd {
protected:
    // No periodic readings: every MeterValues that arrives was asked for.
    void bootWithoutSampling() {
        startStation({"MeterValueSampleInterval=0", "ClockAlignedDataInterval=0"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForStatus("Available", 0)) << statusText() << stationLogs();
    }

    // The station refuses the trigger for connector 2, then accepts it for `connectorId`
    // (none when 0) and sends the message, once.
    void trigger(const Trigger& t, int connectorId, bool charging) {
        SCOPED_TRACE(std::string(t.requested) + (charging ? " while charging" : " while idle"));
        const size_t before = central->calls(t.requested).size();
        EXPECT_EQ(answerStatus("TriggerMessage",
                               {{"requestedMessage", t.requested}, {"connectorId", 2}}),
                  "Rejected");
        QJsonObject request{{"requestedMessage", t.requested}};
        if (connectorId != 0)
            request.insert("connectorId", connectorId);
        EXPECT_EQ(answerStatus("TriggerMessage", request), "Accepted");
        ASSERT_TRUE(waitForCalls(t.requested, before + 1, kWaitMs)) << stationLogs();
        // Only the accepted request sent anything.
        const std::vector<QJsonObject> calls = central->calls(t.requested);
        EXPECT_EQ(calls.size(), before + 1);
        t.check(calls[before], charging);
    }
};

TEST_F(TriggerMessageEndToEnd, EachMessageIdleAndWhileCharging) {
    bootWithoutSampling();
    ASSERT_FALSE(HasFatalFailure());

    const Trigger triggers[] = {
        {"BootNotification",
         [](const QJsonObject& p, bool) {
             EXPECT_FALSE(text(p.value("chargePointModel")).empty()) << compact(p);
             EXPECT_FALSE(text(p.value("chargePointVendor")).empty()) << compact(p);
         }},
        {"DiagnosticsStatusNotification",
         [](const QJsonObject& p, bool) { EXPECT_EQ(text(p.value("status")), "Idle"); }},
        {"FirmwareStatusNotification",
         [](const QJsonObject& p, bool) { EXPECT_EQ(text(p.value("status")), "Idle"); }},
        {"Heartbeat", [](const QJsonObject& p, bool) { EXPECT_TRUE(p.isEmpty()) << compact(p); }},
        {"MeterValues",
         [](const QJsonObject& p, bool charging) {
             EXPECT_EQ(p.value("connectorId").toInt(), 1) << compact(p);
             if (charging) {
                 EXPECT_EQ(p.value("transactionId").toInt(), kTransactionId) << compact(p);
             }
             const QJsonArray values = p.value("meterValue").toArray();
             ASSERT_FALSE(values.isEmpty()) << compact(p);
             const QJsonArray sampled = values.first().toObject().value("sampledValue").toArray();
             ASSERT_FALSE(sampled.isEmpty()) << compact(p);
             for (const QJsonValue& v : sampled)
                 EXPECT_EQ(v.toObject().value("context"), "Sample.Periodic") << compact(p);
             EXPECT_FALSE(std::isnan(energyOf(values.first().toObject()))) << compact(p);
         }},
        {"StatusNotification",
         [](const QJsonObject& p, bool charging) {
             EXPECT_EQ(p.value("connectorId").toInt(), 1) << compact(p);
             EXPECT_EQ(text(p.value("info")), "Message Trigger") << compact(p);
             EXPECT_EQ(text(p.value("status")), charging ? "Charging" : "Available")
                 << compact(p);
             EXPECT_EQ(text(p.value("errorCode")), "NoError") << compact(p);
             EXPECT_TRUE(p.contains("timestamp")) << compact(p);
         }},
    };

    // Idle, asked without a connector.
    for (const Trigger& t : triggers) {
        trigger(t, 0, false);
        ASSERT_FALSE(HasFatalFailure());
    }

    const Mark m = mark();
    ASSERT_TRUE(startByCard("TRGCARD1", m.statuses));
    ev("plug");
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();

    // While charging, asked for connector 1.
    for (const Trigger& t : triggers) {
        trigger(t, 1, true);
        ASSERT_FALSE(HasFatalFailure());
    }

    // The session was not disturbed: it stops as any other.
    EXPECT_EQ(central->calls("StopTransaction").size(), m.stops);
    present("TRGCARD1");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText();
    EXPECT_EQ(text(central->calls("StopTransaction").back().value("reason")), "Local");
    // The status the trigger sent repeated the one in force: the statuses told for their
    // own sake are those of a plain session.
    std::vector<std::string> own;
    const std::vector<QJsonObject> notified = central->calls("StatusNotification");
    for (size_t i = m.statuses; i < notified.size(); ++i)
        if (notified[i].value("info") != "Message Trigger")
            own.push_back(text(notified[i].value("status")));
    EXPECT_TRUE(toldInOrder(own, {"Preparing", "SuspendedEV?", "Charging", "Finishing",
                                  "Available"}));
}

}  // namespace
