// The network manager: owns the three devices, chooses the medium that should carry the
// WAN and takes the commands of "/netwarden-msq".
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "ipc.h"
#include "network_controller.h"
#include "network_device.h"

struct threadpool;

class CNetwarden : public CNetworkController {
public:
    CNetwarden();
    // Stops and joins the device threads, the discovery threads and the command worker
    // before anything they use is freed.
    virtual ~CNetwarden();
    CNetwarden(const CNetwarden&) = delete;
    CNetwarden& operator=(const CNetwarden&) = delete;

    int setDeviceReady(int type) override;
    int isDeviceReady(int type) override;
    int onDeviceActivated(int type) override;
    int onDeviceDisconnected(int type) override;
    int onActivateFailed(int type) override;
    int onDeviceInfoUpdated(int type) override;
    int startWaitingUpdateProfile(int type) override;
    int onActivateStart(int type, void* data) override;

    bool isPaused() const override { return paused_; }
    bool isUpdatingProfile() const override { return updatingProfile_; }
    int preferredDevice() const override { return preferred_; }

    // Runs until the quit flag is set, then stops the devices and waits for their threads,
    // less than a second. True when all have ended; else they still use the manager, which
    // must then be left to the process exit.
    bool run();
    // After run(): stops the discovery threads and the command worker and waits for the
    // worker within what is left of run()'s bound. False when it still runs (it uses the
    // manager, which must then be left to the process exit).
    bool stopCommandWorker();
    // True when no device loop runs any more.
    bool devicesEnded() const;

    // Used by the command handler. The wait gives up (0) once the manager shuts down.
    int waitForProfileUpdate();
    int applyProfile(bool isNewProfile, int id, const char* text);
    void selectPreferredDevice();
    void pause() { paused_ = true; }
    void endProfileUpdate() { updatingProfile_ = false; }
    void armAppServerNotify() { appServerNotifyPending_ = 1; }
    CNetworkDevice* device(int type) const;

private:
    void sendWifiState(int down);
    void runRoleScript();
    // Asks the device threads to end and waits for them until deadline (by default for as
    // long as they take). True when all have ended.
    bool stopDevices(std::chrono::steady_clock::time_point deadline =
                         std::chrono::steady_clock::time_point::max());

    std::atomic<int> preferred_{0};
    std::atomic<bool> updatingProfile_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> appServerNotifyPending_{0};
    std::atomic<bool> ready_[3]{};
    std::atomic<bool> waiting_[3]{};
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point deadline_{};  // set by run() at the quit
    threadpool* pool_ = nullptr;
    ipc_context queue_{};
    char queueBuffer_[128] = {};
    bool queueCreated_ = false;
    std::unique_ptr<CNetworkDevice> devices_[3];
};

// Set by SIGTERM and SIGINT; the manager's run() returns once it is set.
void netwarden_request_quit();
bool netwarden_quit_requested();
