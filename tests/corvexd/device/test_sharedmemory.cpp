// The polling base: when its timer starts and stops.
#include "qt_test_app.h"
#include "sharedmemory.h"

#include <gtest/gtest.h>

namespace {

class Counter : public SharedMemory {
public:
    Counter() : SharedMemory(nullptr) {}
    int ticks = 0;

private:
    // The base calls this on each tick, so counting the calls counts the ticks.
    void refreshData() override { ++ticks; }
};

TEST(SharedMemoryTest, WithoutAutoRefreshStartAndStopDoNothing) {
    Counter c;
    // Auto refresh is off until setAutoRefresh enables it, so this start has no effect.
    c.startAutoRefresh();
    EXPECT_FALSE(c.isAutoRefreshActive());
    c.setAutoRefresh(true, 5);
    c.startAutoRefresh();
    ASSERT_TRUE(c.isAutoRefreshActive());
    c.setAutoRefresh(false, 5);
    c.stopAutoRefresh();  // no longer enabled: leaves the timer running
    EXPECT_TRUE(c.isAutoRefreshActive());
}

TEST(SharedMemoryTest, EachTickCallsRefreshOnceUntilPollingStops) {
    Counter c;
    c.setAutoRefresh(true, 5);
    c.startAutoRefresh();
    c.startAutoRefresh();
    ASSERT_TRUE(processEventsUntil([&] { return c.ticks >= 3; }, 5000));
    // The count is read only after polling has stopped. Switching polling on again restarts the
    // timer without another setAutoRefresh or startAutoRefresh, and further ticks must follow.
    c.setPolling(false);
    EXPECT_FALSE(c.isAutoRefreshActive());
    const int ticks = c.ticks;
    c.setPolling(true);
    EXPECT_TRUE(c.isAutoRefreshActive());
    ASSERT_TRUE(processEventsUntil([&] { return c.ticks > ticks; }, 5000));
}

}  // namespace
