#include "network_device.h"

#include <pthread.h>

#include <chrono>
#include <thread>
#include "qv_time_scale.h"

namespace {

void* deviceThread(void* device) {
    static_cast<CNetworkDevice*>(device)->run();
    return nullptr;
}

}  // namespace

int CNetworkDevice::startThread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, deviceThread, this) != 0)
        return -1;
    pthread_detach(thread);
    return 0;
}

int CNetworkDevice::checkUpdateProfile(int type) {
    if (!controller_->isUpdatingProfile())
        return 0;
    controller_->startWaitingUpdateProfile(type);
    std::this_thread::sleep_for(std::chrono::milliseconds(qv_scaled_ms(1000)));
    return 1;
}
