// True while the OCPP-J WebSocket is open; written on the OCPP client thread only.
#pragma once

#include <atomic>

extern std::atomic<bool> g_websocketConnected;
