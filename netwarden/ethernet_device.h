// The wired WAN on profile.device[0].iface, behind port 0 of the board's switch. Its loop
// runs on the device's own thread; the state it keeps is the segment's.
#pragma once

#include "network_device.h"

class CEthernetDevice : public CNetworkDevice {
public:
    explicit CEthernetDevice(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    // The device loop; returns only after stop().
    int run() override;
    // One turn of the loop after init(), without its pause and update checks and its sleep.
    void step();
    // true when the switch reports link on port 0. A switch tool that cannot be run, fails
    // or hangs counts as no link. Sleeps 500 ms (scaled) afterwards.
    bool checkConnection();
    // Brings the WAN up on the interface; true on success with the active items filled.
    // Needs link on the port; runs the DHCP client (link_mode 1) or sets the fixed address
    // and default route (2); PPPoE (3) and other modes fail.
    bool activate();

private:
    void activationStep();
    // The switch tool's answer for port 0, without checkConnection()'s pause.
    bool readLink();
};
