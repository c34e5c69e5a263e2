// A station's protocol side for load-management tests: answers the load manager's
// questions with values the test sets, records what it is told, from any thread; and
// the station's network settings, changed by the test while the load manager reads them.
#pragma once

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "llmenvironment.h"
#include "protocolservice.h"
#include "recording_protocol.h"

class LLMStationDouble : public RecordingProtocol {
public:
    explicit LLMStationDouble(std::string id) : id_(std::move(id)) {}

    std::atomic<bool> available{true};
    std::atomic<int> need{160};
    std::atomic<int> current{100};
    std::atomic<int> phase{0};
    std::atomic<int> real[3] = {{10}, {20}, {30}};

    std::atomic<int> availabilityAsked{0};

    bool isServiceAvailable() override {
        ++availabilityAsked;
        return available;
    }
    int getNeedMaxAmp() override { return need; }
    int getCurrentAmp() override { return current; }
    int getRealAmp(int p) override { return p >= 1 && p <= 3 ? real[p - 1].load() : 0; }
    const char* getLogicalID() override { return id_.c_str(); }
    int getConnectorPhaseRotation() override { return phase; }
    void setLLMMaxAmp(int c) override;
    void updateFallbackAmpfromMaster(int c) override { masterFallback = c; }
    void LLMConnectionStateChanged(ChargePointLLMConnectionStatus s) override;

    std::vector<int> applied() const;
    int lastApplied() const;  // INT_MIN before the first
    size_t appliedCount() const;
    std::vector<int> states() const;
    std::atomic<int> masterFallback{INT_MIN};

private:
    const std::string id_;
    mutable std::mutex mutex_;
    std::vector<int> applied_;
    std::vector<int> states_;
};

// The network settings of one station, read as a copy from any thread.
class LLMSettingsBox {
public:
    NetworkLinkData get() const;
    template <typename F>
    void change(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(data_);
    }

private:
    mutable std::mutex mutex_;
    NetworkLinkData data_{};
};

// One station in the test process: settings, protocol double behind a real
// ProtocolService, and the environment for its load manager.
struct LLMTestStation {
    LLMTestStation(const std::string& id, const std::string& address, int deviceMode);
    LLMEnvironment env() const;

    LLMSettingsBox settings;
    LLMStationDouble* station;  // owned by the protocol seam's keeper
    std::unique_ptr<ProtocolService> protocol;
};
