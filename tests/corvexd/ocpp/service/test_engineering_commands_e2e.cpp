// The web test program's engineering commands on a whole station with the vehicle played
// beside its simulated board, sent as the program does: a request record on the real
// "/bos-msq" queue. Command 0 presents the workshop's own idTag, which charges without
// asking the central system; command 1 stops what it started; anything else, or a stop with
// nothing to stop, changes nothing.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "bos_request.h"
#include "ipc.h"
#include "session_e2e.h"

namespace {

constexpr const char* kWorkshopTag = "Workshop.Outlet.Chip";
constexpr const char* kNotReadyGate = "ChargerReady is not set yet, ignore any card swiping";

class EngineeringCommandEndToEnd : public SessionEndToEnd {
protected:
    // The request of the web test program, sent on the station's queue.
    void engineering(int32_t command) {
        BosRequest request;
        std::memset(&request, 0, sizeof request);
        request.type = BOS_ENGINEERING_COMMAND;
        std::memcpy(request.payload, &command, sizeof command);
        ASSERT_EQ(ipc_send_message(BOS_MSQ_NAME, &request, sizeof request), 0);
    }

    // Command 0 until the station takes it as a start (it ignores it, as any card, before
    // it is ready for cards).
    ::testing::AssertionResult startByCommand(size_t from) {
        for (;;) {
            const int ignored = occurrences(ocppLog(), kNotReadyGate);
            engineering(0);
            bool again = false;
            const bool taken = waitUntil(
                [&] {
                    again = occurrences(ocppLog(), kNotReadyGate) > ignored;
                    return again || told("Preparing", from);
                },
                kWaitMs);
            if (!taken)
                return ::testing::AssertionFailure() << "not started\n" << statusText();
            if (!again)
                return ::testing::AssertionSuccess();
        }
    }
};

TEST_F(EngineeringCommandEndToEnd, StartAndStopWithoutTheCentralSystem) {
    boot({"RemoteControlType=3", "LocalPreAuthorize=0"});
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();

    // Nothing to stop, and commands that are none: nothing happens. The start that follows
    // is the first thing told.
    engineering(1);
    engineering(2);
    engineering(-1);
    ASSERT_TRUE(startByCommand(m.statuses));
    EXPECT_EQ(statusesFrom(m.statuses).front(), "Preparing") << statusText();

    // Stopped before the vehicle came: the start is cancelled, no transaction is booked.
    engineering(1);
    ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText() << stationLogs();
    EXPECT_EQ(central->calls("StartTransaction").size(), m.starts);

    // Started again and charging: the workshop's idTag is never sent to be authorized.
    const Mark session = mark();
    ASSERT_TRUE(startByCommand(session.statuses));
    ev("plug");
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Charging", session.statuses)) << statusText();
    EXPECT_EQ(text(central->calls("StartTransaction").back().value("idTag")), kWorkshopTag);
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());

    // Commands that are none leave the session alone.
    for (const int32_t none : {2, 7, -1, INT32_MAX}) {
        SCOPED_TRACE(none);
        engineering(none);
    }
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(central->calls("StopTransaction").size(), m.stops);

    engineering(1);
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", session.statuses)) << statusText();
    checkTransaction(session, kWorkshopTag, "Local");
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize);
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses),
                            {"Preparing", "Finishing?", "Available", "Preparing", "SuspendedEV?",
                             "Charging", "Finishing", "Available"}));

    // Idle after a session, a stop still does nothing: the next start is the first thing
    // told, and the station has kept running.
    const Mark idle = mark();
    engineering(1);
    engineering(3);
    ASSERT_TRUE(startByCommand(idle.statuses));
    EXPECT_EQ(statusesFrom(idle.statuses).front(), "Preparing") << statusText();
    EXPECT_EQ(central->calls("StopTransaction").size(), idle.stops);
    EXPECT_TRUE(processAlive(daemon));
}

}  // namespace
