// The Wi-Fi client WAN.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "network_device.h"

class CWIFIDevice : public CNetworkDevice {
public:
    explicit CWIFIDevice(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    int run() override;
    // Asks the loop for a site survey and waits for it (30 s at most); the number of names
    // in the list, 0 at once when a survey is already pending.
    int requestSiteSurvey();
    // The names of the last survey, in the tool's order.
    std::vector<std::string> ssidList() const;

private:
    void siteSurvey();

    std::atomic<bool> surveyRequested_{false};
    mutable std::mutex listMutex_;
    std::vector<std::string> ssidList_;
};
