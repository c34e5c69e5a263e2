/*
 * Implements the recording side of the station double and builds a complete test station around
 * it. What the load manager reports is stored under a lock, because it may arrive on another
 * thread than the one that reads it. LLMTestStation hands its double to a real ProtocolService
 * through the implementation factory.
 */
#include "llm_station_double.h"

#include <cstring>

#include "qv_string.h"

void LLMStationDouble::setLLMMaxAmp(int c) {
    std::lock_guard<std::mutex> lock(mutex_);
    applied_.push_back(c);
}

void LLMStationDouble::LLMConnectionStateChanged(ChargePointLLMConnectionStatus s) {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(s);
}

std::vector<int> LLMStationDouble::applied() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
}

int LLMStationDouble::lastApplied() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_.empty() ? INT_MIN : applied_.back();
}

size_t LLMStationDouble::appliedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_.size();
}

std::vector<int> LLMStationDouble::states() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
}

NetworkLinkData LLMSettingsBox::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

namespace {

// The factory is a plain function and cannot carry a station, so the constructor passes it through
// this variable.
LLMStationDouble* g_next = nullptr;

ProtocolServiceImplement* nextStation(ProtocolItem) {
    return g_next;
}

}  // namespace

// The double and the factory must be in place before ProtocolService is built, and both are
// cleared afterwards so that a later service does not pick up this station.
LLMTestStation::LLMTestStation(const std::string& id, const std::string& address, int deviceMode) {
    station = new LLMStationDouble(id);
    g_next = station;
    ProtocolService::setImplementationFactory(nextStation);
    protocol.reset(new ProtocolService(PROTOCOL_OCPP16J, 1, nullptr));
    ProtocolService::setImplementationFactory(nullptr);
    g_next = nullptr;
    settings.change([&](NetworkLinkData& d) {
        d.llm_enable = 1;
        d.device_mode = deviceMode;
        d.maxamp[0] = d.maxamp[1] = d.maxamp[2] = 320;
        d.fallback = 60;
        d.chargernumber = 3;
        qv_copy_field(d.groupidentity, "site-A");
        qv_copy_field(d.wanip, address.c_str());
        d.use_external_gw = 1;
        qv_copy_field(d.master_llmip, "127.0.0.1");
    });
}

LLMEnvironment LLMTestStation::env() const {
    LLMEnvironment e;
    // The lambda keeps a pointer to settings, and e.protocol does not own the service, so the
    // station must outlive the environment.
    const LLMSettingsBox* box = &settings;
    e.settings = [box] { return box->get(); };
    e.protocol = protocol.get();
    e.monotonicSeconds = llm_monotonic_seconds;
    return e;
}
