// Test set-up shared by the tests that run the OCPP-J transport over a real socket: quick
// reconnects and error pauses, the station's link up on Ethernet, and no socket yet.
#pragma once

#include "networkstatus.h"
#include "transporttiming.h"
#include "websocketconnected.h"

inline void quickTransportWithLinkUp() {
    TransportTiming& t = transportTiming();
    t.reconnectDelayMs = 100;
    t.errorPauseMs = 20;
    NetworkLinkData link{};
    link.linkup = 1;
    link.active_device = 1;
    setNetworkLinkData(link);
    g_websocketConnected = false;
}
