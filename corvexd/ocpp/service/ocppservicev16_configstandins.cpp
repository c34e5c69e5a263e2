// Stand-ins for the operations of the "Not built yet" block of the service's header: each
// records its call, and those with an answer give the least harmful one.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ocppservicev16.h"
#include "postmessagev16.h"

namespace {

std::mutex g_callsMutex;
std::vector<std::string> g_calls;

// The newest calls only: a daemon that runs for months must not grow with them.
constexpr size_t kMaxCalls = 10000;

void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    if (g_calls.size() >= kMaxCalls)
        g_calls.erase(g_calls.begin());
    g_calls.push_back(call);
}

}  // namespace

void OCPPServiceV16::recordStandIn(const std::string& call) {
    record(call);
}

std::vector<std::string> OCPPServiceV16::configStandInCalls() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    return g_calls;
}

void OCPPServiceV16::clearConfigStandInCalls() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.clear();
}

void OCPPServiceV16::postCheckNetworkStateToClient(int rebootSettingTime) {
    record("postCheckNetworkState(" + std::to_string(rebootSettingTime) + ")");
    postMessage_->postCheckNetworkState(clientThread(), rebootSettingTime);
}

void OCPPServiceV16::clearAllChargingProfile() {
    record("clearAllChargingProfile");
    if (chargingProfile_)
        chargingProfile_->clearAllChargingProfile();
}
