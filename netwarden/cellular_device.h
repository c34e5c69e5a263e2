// The cellular WAN: the ELS modem family, or the EG91 when the board's strap says so.
#pragma once

#include "network_device.h"

class CCellularDevice : public CNetworkDevice {
public:
    explicit CCellularDevice(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    int run() override;
};

class CCellularEG91Device : public CNetworkDevice {
public:
    explicit CCellularEG91Device(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    int run() override;
};
