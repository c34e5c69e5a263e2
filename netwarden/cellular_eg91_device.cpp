// Stand-in for the cellular WAN on the EG91: it keeps the device loop's contract on the
// device thread but never activates.
#include "cellular_eg91_device.h"

#include <chrono>
#include <thread>

#include "network_configuration.h"
#include "qv_time_scale.h"

namespace {

constexpr int kType = 2;
constexpr int kActiveLte = 3;

void sleepMs(int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void initStandIn(CNetworkController* controller) {
    if (nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile())
        profile->device[kType].link_mode = 3;
    controller->setDeviceReady(kType);
}

void runStandIn(CNetworkDevice& device, CNetworkController* controller) {
    while (!device.stopRequested()) {
        while (controller->isPaused() && !device.stopRequested())
            sleepMs(qv_scaled_ms(2000));
        if (device.stopRequested())
            break;
        if (device.checkUpdateProfile(kType)) {
            if (CNetworkConfiguration::get_instance()->get_active_device() == kActiveLte)
                controller->onDeviceDisconnected(kType);
            continue;
        }
        sleepMs(qv_scaled_ms(200));
    }
}

}  // namespace


int CCellularEG91Device::init() {
    initStandIn(controller());
    return 0;
}

int CCellularEG91Device::run() {
    init();
    runStandIn(*this, controller());
    return 0;
}
