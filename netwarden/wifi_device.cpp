// Stand-in for the Wi-Fi client WAN: it keeps the device loop's contract and answers site
// surveys with the names of the board file "/tmp/wifi-survey-standin" (one per line), but
// never joins a network. Its loop runs on the device thread; requestSiteSurvey on the
// command worker.
#include "wifi_device.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "network_configuration.h"
#include "qv_root.h"
#include "qv_time_scale.h"

namespace {

constexpr int kType = 1;
constexpr int kActiveWifi = 2;
constexpr int kSurveyWaitMs = 30000;
constexpr int kSurveyPollMs = 100;

void sleepMs(int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int CWIFIDevice::init() {
    if (nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile())
        profile->device[kType].link_mode = 1;
    controller()->setDeviceReady(kType);
    return 0;
}

int CWIFIDevice::run() {
    init();
    while (!stopRequested()) {
        while (controller()->isPaused() && !stopRequested())
            sleepMs(qv_scaled_ms(2000));
        if (stopRequested())
            break;
        if (checkUpdateProfile(kType)) {
            if (CNetworkConfiguration::get_instance()->get_active_device() == kActiveWifi)
                controller()->onDeviceDisconnected(kType);
            continue;
        }
        if (surveyRequested_) {
            siteSurvey();
            surveyRequested_ = false;
        }
        sleepMs(qv_scaled_ms(200));
    }
    return 0;
}

int CWIFIDevice::requestSiteSurvey() {
    bool idle = false;
    if (!surveyRequested_.compare_exchange_strong(idle, true))
        return 0;
    // The loop answers within a turn; the wait ends early once it has.
    const int polls = static_cast<int>(qv_scaled_ms(kSurveyWaitMs) / kSurveyPollMs) + 1;
    for (int i = 0; i < polls && surveyRequested_ && !stopRequested(); ++i)
        sleepMs(kSurveyPollMs);
    std::lock_guard<std::mutex> lock(listMutex_);
    return static_cast<int>(ssidList_.size());
}

std::vector<std::string> CWIFIDevice::ssidList() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return ssidList_;
}

void CWIFIDevice::siteSurvey() {
    std::vector<std::string> names;
    std::ifstream file(qv_path("/tmp/wifi-survey-standin"));
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.push_back(line);
    }
    std::lock_guard<std::mutex> lock(listMutex_);
    ssidList_ = std::move(names);
}
