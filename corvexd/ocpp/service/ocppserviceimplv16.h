// The protocol implementation of OCPP 1.6J behind the protocol seam. Until the OCPP
// service object is built it has no service object and answers every query with its
// default (false, 0, null), except for what local load management needs, which it
// answers with the stand-in values below; each notification of the device side is
// written as one "stand-in: ..." line of the module log (module SERVICE).
//
// Stand-in values for load management (0.1 A):
//   isServiceAvailable: true, so the load manager takes its role at start;
//   getLogicalID: the environment variable QV_CHARGEPOINT_ID, honoured only with QV_ROOT
//     set (a sandbox); "" otherwise;
//   getNeedMaxAmp 160; getCurrentAmp 160; getRealAmp 100, 0, 0 for phases 1, 2, 3;
//   getConnectorPhaseRotation 0.
// setLLMMaxAmp, updateFallbackAmpfromMaster and LLMConnectionStateChanged write one line
// each on standard error ("OCPPServiceImplV16 stand-in: setLLMMaxAmp(%d)" and so on).
#pragma once

#include <string>

#include "protocolserviceimplement.h"

class OCPPServiceImplV16 : public ProtocolServiceImplement {
public:
    QObject* createService(ProtocolItem item, QuovantIndex index,
                           ChargePointService* service) override;
    bool isChargeAvailable() override { return false; }
    bool isCardReaderAvailable() override { return false; }
    bool isServiceAvailable() override { return true; }
    bool isAutoTerminateSession() override { return false; }
    bool isPluginCharging() override { return false; }
    bool isNeedReboot() override { return false; }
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
    const std::string logicalId_ = standInLogicalId();

    static std::string standInLogicalId();
};
