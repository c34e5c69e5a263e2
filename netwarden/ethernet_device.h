// The wired WAN on profile.device[0].iface, behind port 0 of the board's switch.
#pragma once

#include "network_device.h"

class CEthernetDevice : public CNetworkDevice {
public:
    explicit CEthernetDevice(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    int run() override;
    // One turn of the loop after init(), without its pause and update checks and its sleep.
    void step();
    // true when the switch reports link on port 0.
    bool checkConnection();
    // Brings the WAN up on the interface; true on success with the active items filled.
    bool activate();
};
