// The service thread: order, dropped commands, and a clean stop.
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "ocppservicethreadv16.h"
#include "wait_until.h"

namespace {

// Commands and tasks queued on an OCPPServiceThreadV16 reach a Recorder through the handler given
// to its constructor, and the tests read back what arrived. The Recorder's mutex guards both
// lists, since the test polls while the service thread may be appending. One test checks order and
// filtering, the other destruction with and without queued work.
struct Recorder {
    std::mutex mutex;
    std::vector<int> commands;
    std::vector<std::string> values;
    void record(const ServiceThreadData_v16& r) {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(r.command);
        values.emplace_back(r.propertyValue);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return commands.size();
    }
};

ServiceThreadData_v16 command(int c, const char* value = "") {
    ServiceThreadData_v16 r;
    std::memset(&r, 0, sizeof(r));
    r.command = c;
    // Copying at most size - 1 bytes into the zeroed record keeps the text terminated, even when
    // value is too long.
    std::strncpy(r.propertyValue, value, sizeof(r.propertyValue) - 1);
    return r;
}

TEST(ServiceThread, RunsCommandsAndTasksInOrderAndDropsUnknownCommands) {
    Recorder rec;
    // Declared after rec, so it is destroyed first and its handler never outlives the Recorder it
    // references.
    OCPPServiceThreadV16 thread([&](ServiceThreadData_v16& r) { rec.record(r); });
    thread.enqueue(command(SERVICE_THREAD_STORE_PROPERTY, "first"));
    thread.enqueue(command(13));
    thread.enqueue(command(-1));
    thread.enqueue(command(SERVICE_THREAD_SERVICE_READY));
    // A task runs in its turn among the commands.
    thread.enqueue([&] { rec.record(command(-2, "task")); });
    thread.enqueue(command(SERVICE_THREAD_STORE_PROPERTY, "last"));
    // Six commands and one task go in; 13 and -1 never reach the handler, leaving four records.
    ASSERT_TRUE(waitUntil([&] { return rec.count() == 4 && thread.pending() == 0; }, 10000));
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.commands, (std::vector<int>{6, 0, -2, 6}));
    EXPECT_EQ(rec.values, (std::vector<std::string>{"first", "", "task", "last"}));
}

// Destroying the thread while it is busy or idle, twenty times, leaves nothing behind.
TEST(ServiceThread, StopsWhileBusyOrIdle) {
    for (int i = 0; i < 20; ++i) {
        Recorder rec;
        OCPPServiceThreadV16 thread([&](ServiceThreadData_v16& r) { rec.record(r); });
        // Odd rounds destroy the thread right after queuing five commands, even rounds with
        // nothing queued.
        if (i % 2) {
            for (int n = 0; n < 5; ++n)
                thread.enqueue(command(SERVICE_THREAD_CHARGING_READY));
        }
    }
}

}  // namespace
