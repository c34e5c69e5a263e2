// One WAN medium, run as an endless loop on a detached thread of its own.
#pragma once

#include "network_controller.h"

class CNetworkDevice {
public:
    explicit CNetworkDevice(CNetworkController* controller) : controller_(controller) {}
    virtual ~CNetworkDevice() = default;
    CNetworkDevice(const CNetworkDevice&) = delete;
    CNetworkDevice& operator=(const CNetworkDevice&) = delete;

    virtual int init() = 0;
    virtual int stop() { return 0; }
    // The device's endless loop; it starts with init().
    virtual int run() = 0;

    // Starts a detached thread that calls run(). 0, or -1 when the thread cannot start.
    int startThread();
    // While the manager updates the profile: tells it this device waits, sleeps 1 s and
    // returns 1; else 0 at once.
    int checkUpdateProfile(int type);

protected:
    CNetworkController* controller() const { return controller_; }

private:
    CNetworkController* controller_;
};
