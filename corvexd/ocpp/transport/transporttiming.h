// The timing constants of the OCPP-J client in one place. The values are the station's;
// tests may shorten them in-process before they create the client objects. Read on the
// OCPP client thread, written by tests only, hence atomics.
#pragma once

#include <atomic>

struct TransportTiming {
    std::atomic<int> pollStepMs{100};             // one step of the waits that keep events flowing
    std::atomic<int> connectWaitMs{10000};        // a call waits this long for the connection
    std::atomic<int> defaultPduTimeoutMs{30000};  // answer time-out until setPDUTimeout
    std::atomic<int> errorPauseMs{200};           // pause after a socket error before the abort
    std::atomic<int> minPingIntervalMs{30000};    // smaller ping intervals are raised to this
    std::atomic<int> maxMissingPongs{10};         // unanswered pings before the link is closed
    std::atomic<int> watchdogMs{180000};          // opening and closing watchdogs
    std::atomic<int> reconnectDelayMs{5000};      // reconnection delay off the cellular modem
    std::atomic<int> secondMs{1000};              // one second of the cellular reconnect interval
};

// The process-wide constants.
TransportTiming& transportTiming();

// Processes the calling thread's pending events, deferred deletes included: a thread that
// polls instead of running an event loop never gets those otherwise. Every polling loop of
// the OCPP client thread calls this.
void pollThreadEvents();

// Blocks for at most one poll step until events come, and processes them.
void waitForThreadEvents();
