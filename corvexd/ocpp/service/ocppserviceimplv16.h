// The protocol implementation of OCPP 1.6J behind the protocol seam: createService builds
// the OCPP service object, and the state queries and startService go to it (false or
// nothing without one).
//
// STAND-INS until the rest of the service is built: the notifications of the device side
// are written as one "stand-in: ..." line of the module log (module SERVICE); the other
// operations answer their default; load management is answered with these values (0.1 A):
//   isServiceAvailable: true, so the load manager takes its role at start;
//   getLogicalID: the environment variable QV_CHARGEPOINT_ID, honoured only with QV_ROOT
//     set (a sandbox); "" otherwise;
//   getNeedMaxAmp 160; getCurrentAmp 160; getRealAmp 100, 0, 0 for phases 1, 2, 3;
//   getConnectorPhaseRotation 0.
// setLLMMaxAmp, updateFallbackAmpfromMaster and LLMConnectionStateChanged write one line
// each on standard error ("OCPPServiceImplV16 stand-in: setLLMMaxAmp(%d)" and so on).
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
    bool isChargeAvailable() override { return service_ && service_->isChargeAvailable(); }
    bool isCardReaderAvailable() override { return service_ && service_->isCardReaderAvailable(); }
    // Stand-in: load management takes its role at start.
    bool isServiceAvailable() override { return true; }
    bool isAutoTerminateSession() override {
        return service_ && service_->isAutoTerminateSession();
    }
    bool isPluginCharging() override { return service_ && service_->isPluginCharging(); }
    bool isNeedReboot() override { return service_ && service_->isNeedReboot(); }
    bool skipSendHeartbeat() override { return false; }
    void startService() override;
    void cardreaderIdtagChanged(const QString& idTag) override;
    void cardreaderLongscanArchived(const QString& idTag) override;
    void controlboardActiveChanged(quint16 capacity, QString version) override;
    void chargepointStatusChanged(ChargePointStatus status, ChargePointErrorCode error,
                                  quint64 faults) override;
    void chargingStateChanged(uint state) override;
    void chargingStarted() override {}
    void chargingStopped() override {}
    void chargingCancelled(bool) override {}
    void firmwareUpdateFinished(bool, bool) override {}
    void terminateChargingSession(int) override {}
    void requestPluginCharging() override {}
    void networkStateChanged(NetworkConnectionStatus) override {}
    void recvChargerReadySignal() override {}
    void controlboardResistanceCodeChanged(quint8) override {}
    void ShowServiceState(char*) override {}
    void recvResetMFGDefault() override {}
    void recvCGIClearChargingProfile() override {}
    void recvSetConfiguration(int, ConfigFieldStruct*) override {}
    void recvGetConfiguration() override {}
    void recvSetBurnInMode(quint8) override {}
    void recvSetOQCConfig() override {}
    void recvEngineeringCommand(EngineeringCommandType) override {}
    void processAppServerMessage(APPServerToBOSCommandType*) override {}
    int getNeedMaxAmp() override { return 160; }
    int getCurrentAmp() override { return 160; }
    int getRealAmp(int phase) override { return phase == 1 ? 100 : 0; }
    const char* getLogicalID() override { return logicalId_.c_str(); }
    int getConnectorPhaseRotation() override { return 0; }
    void setLLMMaxAmp(int current) override;
    void updateFallbackAmpfromMaster(int current) override;
    bool isLLMAllowCharging() override { return false; }
    void LLMConnectionStateChanged(ChargePointLLMConnectionStatus status) override;

private:
    ProtocolItem item_ = PROTOCOL_NONE;
    // The facade, its QObject parent, may delete it first.
    QPointer<OCPPServiceV16> service_;
    const std::string logicalId_ = standInLogicalId();

    static std::string standInLogicalId();
};
