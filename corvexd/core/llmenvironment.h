// What local load management reads and drives, gathered so the daemon and the tests
// can hand it in: the network settings, the protocol seam, a monotonic clock, the port
// and the periods. Also the helpers shared by the master and the client.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "llm_records.h"
#include "networkstatus.h"

class ChargePointManager;
class ProtocolService;

// How a station's phases 1, 2, 3 are wired to the grid's (0 to 5 three-phase
// rotations, 6 to 8 single phase on grid L1, L2, L3).
typedef int ChargePointLLMPhaseConnection;

struct LLMEnvironment {
    std::function<NetworkLinkData()> settings;  // a consistent copy of the settings
    ProtocolService* protocol = nullptr;        // not owned; may be null (nothing is asked)
    std::function<int64_t()> monotonicSeconds;  // expiry of listed stations
    quint16 port = LLM_TCP_PORT;
    int tickMs = 3000;             // client request period and master's own share
    int connectTimeoutMs = 5000;   // client: wait for the master's connection
    int replyTimeoutMs = 5000;     // client: wait for the master's reply once connected
    int requestTimeoutMs = 30000;  // master: wait for a whole request on one connection
    int serviceRetryMs = 5000;     // role choice: wait for the protocol service

    // The daemon's environment: networkLinkData(), the manager's protocol seam and
    // the steady clock; tickMs and serviceRetryMs go through qv_scaled_ms.
    static LLMEnvironment forManager(ChargePointManager* manager);
};

// Seconds of CLOCK_MONOTONIC.
int64_t llm_monotonic_seconds();

// Rewrites amps (three currents in station phase order) into grid phase order.
void exchangeRealAmperagePhase(int* amps, ChargePointLLMPhaseConnection connection);

// An address usable on the wire: parses as an IP address and has 7 characters or more.
bool llm_valid_address(const QString& text);

// Fills data with this station's request fields: address, group identity, logical ID,
// phase connection, need, current offered and measured currents (grid order).
void llm_fill_own_data(const LLMEnvironment& env, const NetworkLinkData& settings,
                       const char* address, _ChargePointLLMData& data);
