// The device base: the detached loop thread, its stop flag and the profile-update check.
#include "network_device.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "qv_time_scale.h"

namespace {

constexpr int kSleepSliceMs = 50;

}  // namespace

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

bool CNetworkDevice::pause(int64_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(qv_scaled_ms(ms));
    while (!stopRequested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(kSleepSliceMs)));
    }
    return false;
}

bool CNetworkDevice::waitWhilePaused() {
    while (controller_->isPaused() && pause(2000)) {
    }
    return !stopRequested();
}
