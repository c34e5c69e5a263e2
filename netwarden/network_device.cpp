// The device base: the loop thread, its stop flag and the profile-update check.
#include "network_device.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "nw_run.h"
#include "qv_time_scale.h"

namespace {

constexpr int kSleepSliceMs = 50;

}  // namespace

CNetworkDevice::~CNetworkDevice() {
    stop();
    join();
}

void* CNetworkDevice::threadMain(void* device) {
    auto* self = static_cast<CNetworkDevice*>(device);
    nw_run_bind_stop(&self->stopRequested_);
    self->run();
    nw_run_bind_stop(nullptr);
    self->threadRunning_ = false;
    return nullptr;
}

int CNetworkDevice::startThread() {
    if (joinable_)
        return -1;
    threadRunning_ = true;
    if (pthread_create(&thread_, nullptr, threadMain, this) != 0) {
        threadRunning_ = false;
        return -1;
    }
    joinable_ = true;
    return 0;
}

void CNetworkDevice::join() {
    if (!joinable_)
        return;
    pthread_join(thread_, nullptr);
    joinable_ = false;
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
