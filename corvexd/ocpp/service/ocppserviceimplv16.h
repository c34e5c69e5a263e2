// The protocol implementation of OCPP 1.6J behind the protocol seam: createService builds
// the OCPP service object, and every other operation goes to the service's operation of
// the same name; without a service, results are false, 0 or null and the rest does
// nothing.
//
// STAND-INS until load management is built in the service, the one place where this class
// answers by itself (values in 0.1 A):
//   getLogicalID: the environment variable QV_CHARGEPOINT_ID, honoured only with QV_ROOT set
//     (a sandbox); "" otherwise, with or without a service;
//   with a service: getNeedMaxAmp 160; getCurrentAmp 160; getRealAmp 100, 0, 0 for phases
//     1, 2, 3; getConnectorPhaseRotation 0; updateFallbackAmpfromMaster and
//     LLMConnectionStateChanged write one line each on standard error
//     ("OCPPServiceImplV16 stand-in: LLMConnectionStateChanged(%d)" and so on).
// setLLMMaxAmp writes "OCPPServiceImplV16: setLLMMaxAmp(%d)" on standard error and hands the
// allotment to the service, whose start of charging waits for it under load management.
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
    void controlboardResistanceCodeChanged(quint8 code) override;
    void ShowServiceState(char* buffer) override;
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
    void LLMConnectionStateChanged(ChargePointLLMConnectionStatus status) override;

private:
    ProtocolItem item_ = PROTOCOL_NONE;
    // The facade, its QObject parent, may delete it first.
    QPointer<OCPPServiceV16> service_;
    const std::string logicalId_ = standInLogicalId();

    static std::string standInLogicalId();
};
