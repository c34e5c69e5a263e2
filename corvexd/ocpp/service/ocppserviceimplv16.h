// The protocol implementation of OCPP 1.6J behind the protocol seam: createService builds
// the OCPP service object, and every other operation goes to the service's operation of
// the same name; without a service, results are false, 0 or null ("" for the logical id)
// and the rest does nothing.
#pragma once

#include <QPointer>
#include <string>

#include "ocppservicev16.h"
#include "protocolserviceimplement.h"

class OCPPServiceImplV16 : public ProtocolServiceImplement {
public:
    ~OCPPServiceImplV16() override;
    QObject* createService(ProtocolItem item, QuovantIndex index,
                           ChargePointService* service) override;
    bool isChargeAvailable() override;
    bool isCardReaderAvailable() override;
    bool isServiceAvailable() override;
    bool isAutoTerminateSession() override;
    bool isPluginCharging() override;
    bool isNeedReboot() override;
    bool skipSendHeartbeat() override;
    void startService() override;
    void cardreaderIdtagChanged(const QString& idTag) override;
    void cardreaderLongscanArchived(const QString& idTag) override;
    void controlboardActiveChanged(quint16 capacity, QString version) override;
    void chargepointStatusChanged(ChargePointStatus status, ChargePointErrorCode error,
                                  quint64 faults) override;
    void chargingStateChanged(uint state) override;
    void chargingStarted() override;
    void chargingStopped() override;
    void chargingCancelled(bool begun) override;
    void firmwareUpdateFinished(bool ok, bool reboot) override;
    void terminateChargingSession(int reason) override;
    void requestPluginCharging() override;
    void networkStateChanged(NetworkConnectionStatus status) override;
    void recvChargerReadySignal() override;
    void rebootFailed() override;
    void controlboardResistanceCodeChanged(quint8 code) override;
    void ShowServiceState(char* buffer, size_t size) override;
    void recvResetMFGDefault() override;
    void recvCGIClearChargingProfile() override;
    void recvSetConfiguration(int count, ConfigFieldStruct* entries) override;
    void recvGetConfiguration() override;
    void recvSetBurnInMode(quint8 mode) override;
    void recvSetOQCConfig() override;
    void recvEngineeringCommand(EngineeringCommandType command) override;
    void processAppServerMessage(APPServerToBOSCommandType* message) override;
    int getNeedMaxAmp() override;
    int getCurrentAmp() override;
    int getRealAmp(int phase) override;
    const char* getLogicalID() override;
    int getConnectorPhaseRotation() override;
    void setLLMMaxAmp(int current) override;
    void updateFallbackAmpfromMaster(int current) override;
    bool isLLMAllowCharging() override;
    bool recordSessionStart() override;
    void LLMConnectionStateChanged(ChargePointLLMConnectionStatus status) override;

private:
    ProtocolItem item_ = PROTOCOL_NONE;
    // The facade, its QObject parent, may delete it first.
    QPointer<OCPPServiceV16> service_;

};
