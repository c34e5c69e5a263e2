// The device base: the detached loop thread, its stop flag and the profile-update check.
#include "network_device.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "qv_time_scale.h"

void* CNetworkDevice::threadMain(void* device) {
    auto* self = static_cast<CNetworkDevice*>(device);
    self->run();
    // The last access: the owner may destroy the device as soon as it reads this.
    self->threadRunning_ = false;
    return nullptr;
}

int CNetworkDevice::startThread() {
    threadRunning_ = true;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadMain, this) != 0) {
        threadRunning_ = false;
        return -1;
    }
    pthread_detach(thread);
    return 0;
}

int CNetworkDevice::stop() {
    stopRequested_ = true;
    return 0;
}

int CNetworkDevice::checkUpdateProfile(int type) {
    if (!controller_->isUpdatingProfile())
        return 0;
    controller_->startWaitingUpdateProfile(type);
    std::this_thread::sleep_for(std::chrono::milliseconds(qv_scaled_ms(1000)));
    return 1;
}
