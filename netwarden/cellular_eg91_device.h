// The cellular WAN on the EG91 modem (the board's strap reads non-zero).
#pragma once

#include "network_device.h"

class CCellularEG91Device : public CNetworkDevice {
public:
    explicit CCellularEG91Device(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    int run() override;
};
