#include "llmenvironment.h"

#include <QHostAddress>
#include <cstring>
#include <ctime>

#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "protocolservice.h"
#include "qv_string.h"
#include "qv_time_scale.h"

LLMEnvironment LLMEnvironment::forManager(ChargePointManager* manager) {
    LLMEnvironment env;
    env.settings = [] { return networkLinkData(); };
    ChargePointService* service = manager ? manager->service() : nullptr;
    env.protocol = service ? service->protocolServiceObject() : nullptr;
    env.monotonicSeconds = llm_monotonic_seconds;
    // The request period and the wait for the protocol service are the station's long fixed
    // waits; the time-outs and the expiry of listed stations keep their values.
    env.tickMs = static_cast<int>(qv_scaled_ms(env.tickMs));
    env.serviceRetryMs = static_cast<int>(qv_scaled_ms(env.serviceRetryMs));
    return env;
}

int64_t llm_monotonic_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

void exchangeRealAmperagePhase(int* amps, ChargePointLLMPhaseConnection connection) {
    // Source index (station phase) of grid L1, L2, L3 for each connection.
    static const int order[9][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0},
                                    {2, 1, 0}, {0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
    if (!amps || connection < 0 || connection > 8)
        return;
    const int a[3] = {amps[0], amps[1], amps[2]};
    for (int i = 0; i < 3; ++i)
        amps[i] = a[order[connection][i]];
}

bool llm_valid_address(const QString& text) {
    QHostAddress address;
    return text.size() >= 7 && address.setAddress(text);
}

namespace {

// Copies at most n bytes of src and zeroes the rest of dst[n]: a text that fills its
// field is left without a terminator, as the wire allows.
void copyText(char* dst, size_t n, const char* src) {
    std::memset(dst, 0, n);
    if (src)
        std::memcpy(dst, src, ::strnlen(src, n));
}

}  // namespace

void llm_fill_own_data(const LLMEnvironment& env, const NetworkLinkData& settings,
                       const char* address, _ChargePointLLMData& data) {
    std::memset(&data, 0, sizeof data);
    qv_strlcpy(data.ipaddr, address, sizeof data.ipaddr);
    copyText(data.groupidentity, sizeof data.groupidentity, settings.groupidentity);
    ProtocolService* p = env.protocol;
    if (!p)
        return;
    copyText(data.logicalid, sizeof data.logicalid, p->getLogicalID());
    data.phaseconnection = p->getConnectorPhaseRotation();
    data.reserved = 0;
    data.needamp = p->getNeedMaxAmp();
    data.currentamp = p->getCurrentAmp();
    int amps[3] = {p->getRealAmp(1), p->getRealAmp(2), p->getRealAmp(3)};
    exchangeRealAmperagePhase(amps, data.phaseconnection);
    std::memcpy(data.realamp, amps, sizeof amps);
}
