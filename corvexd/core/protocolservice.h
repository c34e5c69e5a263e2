// The one door from the core and the device side to the protocol spoken with the
// central system. Chooses the implementation by ProtocolItem and forwards every
// operation to it in the caller's thread; without one, queries answer false, 0 or null
// and notifications are dropped. Lives on the main thread; holds no lock.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "protocolserviceimplement.h"

class ProtocolService : public QObject {
    Q_OBJECT
public:
    // Makes the implementation of an item; tests replace it. Null restores the
    // daemon's choice (OCPPServiceImplV16 for item 1, none for any other).
    using ImplementationFactory = ProtocolServiceImplement* (*)(ProtocolItem item);
    static void setImplementationFactory(ImplementationFactory factory);

    ProtocolService(ProtocolItem item, QuovantIndex index, ChargePointService* service);

    void initialize(ProtocolItem item, QuovantIndex index, ChargePointService* service);
    ProtocolItem GetProtocolItem() const { return item_; }
    QObject* serviceObject() const { return serviceObject_; }

    bool isChargeAvailable();
    bool isCardReaderAvailable();
    bool isServiceAvailable();
    bool isAutoTerminateSession();
    bool isPluginCharging();
    bool isNeedReboot();
    bool skipSendHeartbeat();
    void startService();
    void cardreaderIdtagChanged(const QString& idTag);
    void cardreaderLongscanArchived(const QString& idTag);
    void controlboardActiveChanged(quint16 capacity, QString version);
    void chargepointStatusChanged(ChargePointStatus status, ChargePointErrorCode error,
                                  quint64 faults);
    void chargingStateChanged(uint state);
    void chargingStarted();
    void chargingStopped();
    void chargingCancelled(bool drawing);
    void firmwareUpdateFinished(bool success, bool restartNeeded);
    void terminateChargingSession(int reason);
    void requestPluginCharging();
    void recvChargerReadySignal();
    void rebootFailed();
    void controlboardResistanceCodeChanged(quint8 code);
    void ShowServiceState(char* buffer, size_t size);
    void recvResetMFGDefault();
    void recvCGIClearChargingProfile();
    void recvSetConfiguration(int count, ConfigFieldStruct* entries);
    void recvGetConfiguration();
    void recvSetBurnInMode(quint8 mode);
    void recvSetOQCConfig();
    void recvEngineeringCommand(EngineeringCommandType command);
    void processAppServerMessage(APPServerToBOSCommandType* message);
    int getNeedMaxAmp();
    int getCurrentAmp();
    int getRealAmp(int phase);
    const char* getLogicalID();
    int getConnectorPhaseRotation();
    void setLLMMaxAmp(int current);
    void updateFallbackAmpfromMaster(int current);
    bool isLLMAllowCharging();
    bool recordSessionStart();
    void LLMConnectionStateChanged(ChargePointLLMConnectionStatus status);

public slots:
    void networkStateChanged(NetworkConnectionStatus status);

private:
    ProtocolItem item_ = PROTOCOL_NONE;
    QPointer<QObject> serviceObject_;
    ProtocolServiceImplement* implementation_ = nullptr;  // lives until the process ends
};
