// One WAN medium, run as an endless loop on a thread of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "network_controller.h"

class CNetworkDevice {
public:
    explicit CNetworkDevice(CNetworkController* controller) : controller_(controller) {}
    // The loop's thread must have been joined (join()) by then.
    virtual ~CNetworkDevice();
    CNetworkDevice(const CNetworkDevice&) = delete;
    CNetworkDevice& operator=(const CNetworkDevice&) = delete;

    virtual int init() = 0;
    // Asks run() to return: it sets the flag a loop polls once a turn and in its pauses
    // (stopRequested()). Returns 0 at once; threadEnded() tells when the loop has left.
    virtual int stop();
    // The device's endless loop; it starts with init() and returns once stop() was asked.
    virtual int run() = 0;

    // Starts the thread that calls run(); the programs it runs through nw_run end when
    // stop() is asked. 0, or -1 when the thread cannot start.
    int startThread();
    // Waits until the thread of startThread() has left run(); at once when none was started.
    // Call stop() first. Not from the device's own thread.
    void join();
    // join() that gives up at deadline: true once the thread has left.
    bool joinUntil(std::chrono::steady_clock::time_point deadline);
    // While the manager updates the profile: tells it this device waits, sleeps 1 s (less
    // once stop() was asked) and returns 1; else 0 at once.
    int checkUpdateProfile(int type);

    bool stopRequested() const { return stopRequested_; }
    // True unless a thread of startThread() is still inside run().
    bool threadEnded() const { return !threadRunning_; }

protected:
    CNetworkController* controller() const { return controller_; }
    // Sleeps ms (scaled) in short slices; true when the time passed, false as soon as
    // stop() was asked.
    bool pause(int64_t ms);
    // While the manager is paused, waits in steps of 2 s. False once stop() was asked.
    bool waitWhilePaused();

private:
    static void* threadMain(void* device);

    CNetworkController* controller_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> threadRunning_{false};
    pthread_t thread_{};
    bool joinable_ = false;  // touched only by the owner's thread
};
