/*
 * Defines the one process-wide connection flag, false from program start.
 */
#include "websocketconnected.h"

std::atomic<bool> g_websocketConnected{false};
