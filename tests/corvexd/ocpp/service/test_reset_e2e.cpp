// Resets of a whole station in a sandbox, asked by the strict central system: boardlinkd
// simulating the board, evplayer playing the vehicle, corvexd with the simulated reader.
// A soft reset takes the outlet out of service and registers again; a hard reset walks the
// board through its reset stages (sampled in the send and bridge records), asks the system
// to reboot and answers the web interface; the unit's restart is played by starting corvexd
// again. A running session is stopped with the reset's reason before anything else, and
// what the transaction queue holds outlives the reboot.
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cb_bridge.h"
#include "nb_inst.h"
#include "qv_shm.h"
#include "session_e2e.h"
#include "shm_field.h"
#include "wait_until.h"

namespace {

constexpr const char* kSystemActions = "/tmp/qv-system-actions";
constexpr const char* kWebRebootAnswer = "/tmp/webreboot-resp";
// The device side pauses 10 s (1 s at the scale) before it asks for the reboot, on top of
// the 3 s of stages.
constexpr int kRebootWaitMs = 40000;

// Whether `expected` come in `actual` in that order, others between them allowed. An
// expected "Action" stands for that action with any detail.
::testing::AssertionResult inSequence(const std::vector<std::string>& actual,
                                      const std::vector<std::string>& expected) {
    size_t i = 0;
    for (const std::string& e : expected) {
        while (i < actual.size() && actual[i] != e && actual[i].rfind(e + " ", 0) != 0)
            ++i;
        if (i == actual.size())
            return ::testing::AssertionFailure() << "calls: " << joined(actual) << "\nexpected "
                                                 << joined(expected) << " in order; no " << e;
        ++i;
    }
    return ::testing::AssertionSuccess();
}

// The position of the first call that is `what`, or the number of calls.
size_t firstOf(const std::vector<std::string>& calls, const std::string& what) {
    return std::find(calls.begin(), calls.end(), what) - calls.begin();
}

// The board's reset request (send record) and the port flags (bridge record) of each reset
// stage.
struct Stage {
    const char* name;
    int request, closePort, stopTransfer;
};
constexpr Stage kStages[] = {
    {"REQUEST", 1, 0, 0},
    {"FREE_PORT", 1, 1, 1},
    {"RELEASE", 0, 1, 1},
    {"PORT_BACK", 0, 0, 0},
};

// Samples the two records every millisecond from construction to stop() and keeps each
// stage as it appears. The records at rest read as PORT_BACK: kept only after another
// stage. A mix of flags no stage has (a stage half written) is passed over.
class ResetStageSampler {
public:
    ResetStageSampler() : thread_([this] { run(); }) {}
    ~ResetStageSampler() { stop(); }
    ResetStageSampler(const ResetStageSampler&) = delete;
    ResetStageSampler& operator=(const ResetStageSampler&) = delete;

    std::vector<std::string> stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return seen_;
    }

private:
    void run() {
        const ShmField& request = *shm_field_find(kNbInstFields, "reset_evse");
        while (!done_) {
            const int r =
                static_cast<int>(shm_field_get(qv_shm_mapping[QV_SHM_CB_SND].address, request));
            const uint8_t bridge = bridge_load(qv_shm_mapping[QV_SHM_BRIDGE].address);
            const int close = (bridge & BRIDGE_CLOSE_COM) ? 1 : 0;
            const int stop = (bridge & BRIDGE_TRANS_STOP) ? 1 : 0;
            for (const Stage& s : kStages) {
                if (s.request != r || s.closePort != close || s.stopTransfer != stop)
                    continue;
                const bool atRest = std::string(s.name) == "PORT_BACK" && seen_.empty();
                if (!atRest && (seen_.empty() || seen_.back() != s.name))
                    seen_.push_back(s.name);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<std::string> seen_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class ResetEndToEnd : public SessionEndToEnd {
protected:
    // The status of the station's answer to a call, or its error code.
    std::string ask(const std::string& action, const QJsonObject& payload) {
        const QJsonObject answer = callAndWait(action, payload);
        if (answer.contains("error"))
            return "error " + text(answer.value("error").toObject().value("code"));
        return text(answer.value("result").toObject().value("status"));
    }
    std::string reset(const char* type) { return ask("Reset", {{"type", type}}); }

    // Every call received, as its action with what tells it apart: "StatusNotification
    // Unavailable", "StopTransaction SoftReset", "BootNotification".
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const QJsonObject& e : central->events("call")) {
            const std::string action = text(e.value("action"));
            const QJsonObject payload = e.value("payload").toObject();
            std::string call = action;
            if (action == "StatusNotification")
                call += " " + text(payload.value("status"));
            else if (action == "StopTransaction")
                call += " " + text(payload.value("reason"));
            out.push_back(call);
        }
        return out;
    }
    std::vector<std::string> callsFrom(size_t from) const { return itemsFrom(calls(), from); }
    // Waits for `expected` in order among the calls from number `from` on.
    ::testing::AssertionResult waitForSequence(size_t from,
                                               const std::vector<std::string>& expected,
                                               int timeout_ms = kWaitMs) {
        if (waitUntil([&] { return inSequence(callsFrom(from), expected); }, timeout_ms))
            return ::testing::AssertionSuccess();
        return inSequence(callsFrom(from), expected) << "\n" << logTail();
    }

    bool rebootAsked() const {
        return root.readFile(kSystemActions).find("reboot\n") != std::string::npos;
    }

    // The queued messages and their sampled values, as the sqlite3 tool lists them.
    std::string queueRows() {
        return sql("SELECT * FROM transaction_list ORDER BY 1;") +
               sql("SELECT * FROM sampledvalue_list ORDER BY 1, 5, 6;");
    }
};

// A soft reset while idle: the outlet goes out of service (told Unavailable) when the
// notification is asked for, then the station registers again, tells its status whatever
// it was, and takes cards again. Nothing reboots.
class SoftResetIdle : public ResetEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(SoftResetIdle, RegistersAgain) {
    const int notification = GetParam();
    // The default BootNotificationInterval (900 s) is in force: the new registration does
    // not wait for it.
    boot({"NotificationAfterSoftReset=" + std::to_string(notification)});
    ASSERT_FALSE(HasFatalFailure());
    const size_t from = calls().size();
    const size_t boots = central->calls("BootNotification").size();

    EXPECT_EQ(reset("Soft"), "Accepted");
    ASSERT_TRUE(waitForCalls("BootNotification", boots + 1)) << logTail();
    if (notification == 1) {
        EXPECT_TRUE(waitForSequence(from, {"StatusNotification Unavailable", "BootNotification",
                                           "StatusNotification Available"}));
    } else {
        EXPECT_TRUE(waitForSequence(from, {"BootNotification", "StatusNotification Available"}));
        EXPECT_EQ(firstOf(callsFrom(from), "StatusNotification Unavailable"),
                  callsFrom(from).size())
            << joined(callsFrom(from));
    }
    EXPECT_FALSE(rebootAsked()) << root.readFile(kSystemActions);
    EXPECT_FALSE(root.exists(kWebRebootAnswer));

    // Back in service: a card starts a session.
    EXPECT_TRUE(startByCard("RSTSOFT1", statuses().size()));
}

INSTANTIATE_TEST_SUITE_P(NotificationAfterSoftReset, SoftResetIdle, ::testing::Values(1, 0),
                         [](const auto& info) {
                             return std::string(info.param == 1 ? "Notified" : "NotNotified");
                         });

// A reset asked while the vehicle charges: the session is stopped with the reset's reason
// and its meter reading, and only then does the station go Unavailable. A soft reset then
// registers again; a hard reset asks for the reboot.
struct ChargingCase {
    const char* type;
    const char* reason;
};

void PrintTo(const ChargingCase& c, std::ostream* os) {
    *os << c.type;
}

class ResetWhileCharging : public ResetEndToEnd,
                           public ::testing::WithParamInterface<ChargingCase> {};

TEST_P(ResetWhileCharging, StopsTheSessionFirst) {
    const ChargingCase& c = GetParam();
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    const size_t boots = central->calls("BootNotification").size();
    ASSERT_TRUE(startByCard("RSTCHRG1", m.statuses));
    ev("plug");
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1)) << logTail();
    ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    const size_t from = calls().size();

    EXPECT_EQ(reset(c.type), "Accepted");
    const std::string stop = std::string("StopTransaction ") + c.reason;
    ASSERT_TRUE(waitForSequence(from, {stop, "StatusNotification Unavailable"}));
    const std::vector<std::string> after = callsFrom(from);
    EXPECT_LT(firstOf(after, stop), firstOf(after, "StatusNotification Unavailable"))
        << joined(after);
    checkTransaction(m, "RSTCHRG1", c.reason);
    ASSERT_FALSE(HasFatalFailure());

    if (std::string(c.type) == "Soft") {
        ASSERT_TRUE(waitForCalls("BootNotification", boots + 1)) << logTail();
        EXPECT_TRUE(waitForSequence(from, {stop, "StatusNotification Unavailable",
                                           "BootNotification", "StatusNotification"}));
        EXPECT_FALSE(rebootAsked()) << root.readFile(kSystemActions);
    } else {
        ASSERT_TRUE(waitUntil([&] { return rebootAsked(); }, kRebootWaitMs)) << logTail();
        EXPECT_EQ(root.readFile(kWebRebootAnswer), "SUCCESS\n");
        EXPECT_EQ(central->calls("BootNotification").size(), boots);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ResetWhileCharging,
                         ::testing::Values(ChargingCase{"Soft", "SoftReset"},
                                           ChargingCase{"Hard", "HardReset"}),
                         [](const auto& info) { return std::string(info.param.type); });

// What leads to a hard reset while idle, and the station's answer to it.
struct HardCase {
    const char* name;
    const char* action;
    QJsonObject payload;
    const char* answer;
};

void PrintTo(const HardCase& c, std::ostream* os) {
    *os << c.name;
}

class HardResetIdle : public ResetEndToEnd, public ::testing::WithParamInterface<HardCase> {};

// The station tells Unavailable, the board goes through its reset stages in order, the
// reboot is asked for and the web interface answered; a Reset meanwhile is refused. Started
// again, the station registers and is Available.
TEST_P(HardResetIdle, RebootsThroughTheBoardStages) {
    const HardCase& c = GetParam();
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const size_t from = calls().size();
    const size_t boots = central->calls("BootNotification").size();
    ResetStageSampler sampler;

    EXPECT_EQ(ask(c.action, c.payload), c.answer);
    ASSERT_TRUE(waitForSequence(from, {"StatusNotification Unavailable"}));
    EXPECT_EQ(reset("Soft"), "Rejected");
    EXPECT_EQ(reset("Hard"), "Rejected");
    ASSERT_TRUE(waitUntil([&] { return rebootAsked(); }, kRebootWaitMs)) << logTail();
    EXPECT_EQ(sampler.stop(),
              (std::vector<std::string>{"REQUEST", "FREE_PORT", "RELEASE", "PORT_BACK"}));
    EXPECT_EQ(root.readFile(kWebRebootAnswer), "SUCCESS\n");
    EXPECT_EQ(central->calls("BootNotification").size(), boots);

    const size_t beforeRestart = calls().size();
    // The unit's restart: corvexd stopped and started again.
    restartDaemon();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(
        waitForSequence(beforeRestart, {"BootNotification", "StatusNotification Available"}));
    EXPECT_EQ(occurrences(root.readFile(kSystemActions), "reboot\n"), 1)
        << root.readFile(kSystemActions);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, HardResetIdle,
    ::testing::Values(HardCase{"Reset", "Reset", {{"type", "Hard"}}, "Accepted"},
                      HardCase{"ChangeConfiguration",
                               "ChangeConfiguration",
                               {{"key", "BasicAuthId"}, {"value", "RSTUSER1"}},
                               "RebootRequired"}),
    [](const auto& info) { return std::string(info.param.name); });

// The system's reboot fails, or hangs until the runner gives it up: the unit runs on, so the
// station asks again as ResetRetries allows, then answers the web interface FAILED, is
// Available again and takes cards.
struct RebootCase {
    const char* name;
    const char* after;  // what the stand-in does once it has recorded the request
};

void PrintTo(const RebootCase& c, std::ostream* os) {
    *os << c.name;
}

class HardResetRebootFails : public ResetEndToEnd,
                             public ::testing::WithParamInterface<RebootCase> {};

TEST_P(HardResetRebootFails, GoesBackToIdleAfterItsAttempts) {
    boot({"ResetRetries=1"});
    ASSERT_FALSE(HasFatalFailure());
    root.writeProgram("/sbin/reboot", "#!/bin/sh\necho reboot >> '" + root.real(kSystemActions) +
                                          "'\n" + GetParam().after + "\n");
    const size_t from = calls().size();

    EXPECT_EQ(reset("Hard"), "Accepted");
    ASSERT_TRUE(waitForSequence(from, {"StatusNotification Unavailable"}));
    ASSERT_TRUE(
        waitUntil([&] { return root.readFile(kWebRebootAnswer) == "FAILED\n"; }, 2 * kRebootWaitMs))
        << root.readFile(kSystemActions) << logTail();
    // The first attempt and one retry.
    EXPECT_EQ(occurrences(root.readFile(kSystemActions), "reboot\n"), 2)
        << root.readFile(kSystemActions);
    EXPECT_TRUE(
        waitForSequence(from, {"StatusNotification Unavailable", "StatusNotification Available"}));
    EXPECT_TRUE(startByCard("RSTFAIL1", statuses().size()));
}

INSTANTIATE_TEST_SUITE_P(Reboots, HardResetRebootFails,
                         ::testing::Values(RebootCase{"Fails", "exit 1"},
                                           RebootCase{"Hangs", "exec sleep 600"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session whose StartTransaction is not answered before a hard reset: its start and stop
// stay queued through the reboot, the queue file as it was, and reach the central system
// once the station is started again.
TEST_F(ResetEndToEnd, QueueOutlivesTheHardReset) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    central->hold("StartTransaction", 1);
    ASSERT_TRUE(startByCard("RSTQUEU1", m.statuses));
    ev("plug");
    ASSERT_TRUE(central->waitForHeld("StartTransaction", 1, kWaitMs)) << logTail();
    ASSERT_TRUE(
        waitUntil([&] { return connectorRecord().find("Charging") != std::string::npos; }, kWaitMs))
        << connectorRecord();
    ev("unplug");
    ASSERT_TRUE(waitUntil([&] { return connectorRecord().find("Available") != std::string::npos; },
                          kWaitMs))
        << connectorRecord();
    // The stop is booked behind the start.
    ASSERT_TRUE(waitUntil(
        [&] { return sql("SELECT count(*) FROM transaction_list WHERE operation = 0;") == "1\n"; },
        kWaitMs))
        << queueRows();
    const std::string queued = queueRows();

    EXPECT_EQ(reset("Hard"), "Accepted");
    ASSERT_TRUE(waitUntil([&] { return rebootAsked(); }, kRebootWaitMs)) << logTail();
    stopDaemon(daemon);
    daemon = 0;
    EXPECT_EQ(queueRows(), queued);
    central->release("StartTransaction", 1);

    launchDaemon();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << logTail();
    ASSERT_TRUE(waitUntil([&] { return queueEmpty(); }, kWaitMs)) << queueRows();
    const std::vector<QJsonObject> starts = central->calls("StartTransaction");
    ASSERT_GE(starts.size(), m.starts + 1);
    for (size_t i = m.starts; i < starts.size(); ++i)
        EXPECT_EQ(text(starts[i].value("idTag")), "RSTQUEU1") << compact(starts[i]);
    const QJsonObject stop = central->calls("StopTransaction").back();
    EXPECT_EQ(text(stop.value("reason")), "EVDisconnected") << compact(stop);
    EXPECT_EQ(stop.value("transactionId").toInt(), kTransactionId) << compact(stop);
}

}  // namespace
