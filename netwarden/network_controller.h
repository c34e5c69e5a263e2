// What a device tells the network manager. The devices run on their own threads and see
// the manager only through this interface.
#pragma once

#include "shm_netwarden_data.h"

class CNetworkController {
public:
    virtual int setDeviceReady(int type) = 0;
    virtual int isDeviceReady(int type) = 0;
    virtual int onDeviceActivated(int type) = 0;
    virtual int onDeviceDisconnected(int type) = 0;
    virtual int onActivateFailed(int type) = 0;
    virtual int onDeviceInfoUpdated(int type) = 0;
    virtual int startWaitingUpdateProfile(int type) = 0;
    virtual int onActivateStart(int type, void* data) = 0;

    // The flags every device loop polls, and the medium that should carry the WAN.
    virtual bool isPaused() const = 0;
    virtual bool isUpdatingProfile() const = 0;
    virtual int preferredDevice() const = 0;

protected:
    ~CNetworkController() = default;
};
