// The device base: the loop thread, its stop flag and the profile-update check.
#include "network_device.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "nw_run.h"
#include "qv_time_scale.h"
#include "serial_at.h"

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
    at_bind_stop(&self->stopRequested_);
    self->run();
    at_bind_stop(nullptr);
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

bool CNetworkDevice::joinUntil(std::chrono::steady_clock::time_point deadline) {
    if (!joinable_)
        return true;
    // The loop's own end flag, then a join that no longer waits (a join bounded by the
    // monotonic clock is unknown to the thread checker).
    while (!threadEnded()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pthread_join(thread_, nullptr);
    joinable_ = false;
    return true;
}

int CNetworkDevice::stop() {
    stopRequested_ = true;
    return 0;
}

int CNetworkDevice::checkUpdateProfile(int type) {
    if (!controller_->isUpdatingProfile())
        return 0;
    controller_->startWaitingUpdateProfile(type);
    pause(1000);
    return 1;
}

bool CNetworkDevice::pause(int64_t ms) {
    return qv_scaled_pause(ms, &stopRequested_, kSleepSliceMs);
}

bool CNetworkDevice::waitWhilePaused() {
    while (controller_->isPaused() && pause(2000)) {
    }
    return !stopRequested();
}
