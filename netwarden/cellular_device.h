// The cellular WAN on the ELS modem family (the board's strap reads 0).
#pragma once

#include "network_device.h"

class CCellularDevice : public CNetworkDevice {
public:
    explicit CCellularDevice(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    int run() override;
};
