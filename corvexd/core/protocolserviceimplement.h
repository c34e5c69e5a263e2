// The abstract interface between the charge-point core and a protocol implementation.
// Implementations are entered from the main thread, the device-service thread, the
// load-management thread, "/bos-msq" pool worker and OCPP workers, without a lock.
#pragma once

#include <QString>
#include <cstddef>

#include "coretypes.h"
#include "devicetypes.h"

class ChargePointService;
class QObject;

class ProtocolServiceImplement {
public:
    // Creates the protocol's service object on the first call; later calls return it.
    virtual QObject* createService(ProtocolItem item, QuovantIndex index,
                                   ChargePointService* service) = 0;
    virtual bool isChargeAvailable() = 0;
    virtual bool isCardReaderAvailable() = 0;
    virtual bool isServiceAvailable() = 0;
    virtual bool isAutoTerminateSession() = 0;
    virtual bool isPluginCharging() = 0;
    virtual bool isNeedReboot() = 0;
    virtual bool skipSendHeartbeat() = 0;
    virtual void startService() = 0;
    virtual void cardreaderIdtagChanged(const QString& idTag) = 0;
    virtual void cardreaderLongscanArchived(const QString& idTag) = 0;
    virtual void controlboardActiveChanged(quint16 capacity, QString version) = 0;
    virtual void chargepointStatusChanged(ChargePointStatus status, ChargePointErrorCode error,
                                          quint64 faults) = 0;
    virtual void chargingStateChanged(uint state) = 0;
    virtual void chargingStarted() = 0;
    virtual void chargingStopped() = 0;
    virtual void chargingCancelled(bool drawing) = 0;
    virtual void firmwareUpdateFinished(bool success, bool restartNeeded) = 0;
    virtual void terminateChargingSession(int reason) = 0;
    virtual void requestPluginCharging() = 0;
    virtual void networkStateChanged(NetworkConnectionStatus status) = 0;
    virtual void recvChargerReadySignal() = 0;
    // The reboot asked after a reset did not happen: the unit runs on.
    virtual void rebootFailed() = 0;
    virtual void controlboardResistanceCodeChanged(quint8 code) = 0;
    // Appends the protocol's lines to the text in buffer, within its size bytes and
    // terminated.
    virtual void ShowServiceState(char* buffer, size_t size) = 0;
    virtual void recvResetMFGDefault() = 0;
    virtual void recvCGIClearChargingProfile() = 0;
    virtual void recvSetConfiguration(int count, ConfigFieldStruct* entries) = 0;
    virtual void recvGetConfiguration() = 0;
    virtual void recvSetBurnInMode(quint8 mode) = 0;
    virtual void recvSetOQCConfig() = 0;
    virtual void recvEngineeringCommand(EngineeringCommandType command) = 0;
    virtual void processAppServerMessage(APPServerToBOSCommandType* message) = 0;
    virtual int getNeedMaxAmp() = 0;
    virtual int getCurrentAmp() = 0;
    virtual int getRealAmp(int phase) = 0;
    virtual const char* getLogicalID() = 0;
    virtual int getConnectorPhaseRotation() = 0;
    virtual void setLLMMaxAmp(int current) = 0;
    virtual void updateFallbackAmpfromMaster(int current) = 0;
    virtual bool isLLMAllowCharging() = 0;
    // Called before the outlet goes on for a session: the session is put on record, so that a
    // crash from then on still gives what the outlet draws a transaction. False when it
    // cannot be recorded: the outlet stays off.
    virtual bool recordSessionStart() = 0;
    virtual void LLMConnectionStateChanged(ChargePointLLMConnectionStatus status) = 0;
    virtual ~ProtocolServiceImplement() = default;
};
