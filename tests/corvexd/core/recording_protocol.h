// A protocol implementation for tests: records every call as a line of text, from any
// thread, and answers the queries with preset values.
#pragma once

#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "call_log.h"
#include "protocolserviceimplement.h"

// The inline notifications go through record() and the queries through answer(), so a query has
// left its line in the log before its value is returned. Notification arguments become part of the
// text, which lets a test compare whole strings such as "firmwareUpdateFinished(1,0)".
class RecordingProtocol : public ProtocolServiceImplement {
public:
    static RecordingProtocol* last;  // the instance made by the factory below
    // Has the signature that ProtocolService::setImplementationFactory() takes. Tests install it
    // before they build a ChargePointService, because the implementation is made while the service
    // is being built, and put nullptr back once the service is deleted.
    static ProtocolServiceImplement* factory(ProtocolItem item);

    std::vector<std::string> calls() const { return log_.all(); }
    bool waitForCalls(size_t n, int timeout_ms) const { return log_.waitFor(n, timeout_ms); }
    std::vector<std::pair<std::string, std::string>> configuration() const;

    // Yields no service object, so a ChargePointControl built over this implementation finds a
    // null serviceObject(). The call is still recorded: it is the one entry a new facade leaves
    // before anything else is reported.
    QObject* createService(ProtocolItem, QuovantIndex, ChargePointService*) override;
    bool isChargeAvailable() override { return answer("isChargeAvailable"); }
    bool isCardReaderAvailable() override { return answer("isCardReaderAvailable"); }
    bool isServiceAvailable() override { return answer("isServiceAvailable"); }
    bool isAutoTerminateSession() override { return answer("isAutoTerminateSession"); }
    bool isPluginCharging() override { return answer("isPluginCharging"); }
    bool isNeedReboot() override { return answer("isNeedReboot"); }
    bool skipSendHeartbeat() override { return answer("skipSendHeartbeat"); }
    void startService() override { record("startService"); }
    void cardreaderIdtagChanged(const QString& id) override {
        record("cardreaderIdtagChanged(" + id.toStdString() + ")");
    }
    void cardreaderLongscanArchived(const QString& id) override {
        record("cardreaderLongscanArchived(" + id.toStdString() + ")");
    }
    void controlboardActiveChanged(quint16 capacity, QString version) override;
    void chargepointStatusChanged(ChargePointStatus s, ChargePointErrorCode e, quint64 f) override {
        // The enums convert implicitly to integers, so the text holds their numeric values and not
        // the enumerator names. Renumbering an enum therefore changes the strings that tests
        // compare with.
        record("chargepointStatusChanged(" + std::to_string(s) + "," + std::to_string(e) + "," +
               std::to_string(f) + ")");
    }
    void chargingStateChanged(uint state) override {
        record("chargingStateChanged(" + std::to_string(state) + ")");
    }
    void chargingStarted() override { record("chargingStarted"); }
    void chargingStopped() override { record("chargingStopped"); }
    void chargingCancelled(bool d) override {
        // A bool is promoted to int here, so it appears as 1 or 0, not as true or false.
        record("chargingCancelled(" + std::to_string(d) + ")");
    }
    void firmwareUpdateFinished(bool s, bool r) override {
        record("firmwareUpdateFinished(" + std::to_string(s) + "," + std::to_string(r) + ")");
    }
    void terminateChargingSession(int r) override {
        record("terminateChargingSession(" + std::to_string(r) + ")");
    }
    void requestPluginCharging() override { record("requestPluginCharging"); }
    void networkStateChanged(NetworkConnectionStatus s) override {
        record("networkStateChanged(" + std::to_string(s) + ")");
    }
    void recvChargerReadySignal() override { record("recvChargerReadySignal"); }
    void rebootFailed() override { record("rebootFailed"); }
    void controlboardResistanceCodeChanged(quint8 c) override {
        // The promotion of quint8 to int gives digits: 65 is logged as "65", where appending the
        // byte to the string directly would add the character "A".
        record("controlboardResistanceCodeChanged(" + std::to_string(c) + ")");
    }
    void ShowServiceState(char* buffer, size_t size) override;
    void recvResetMFGDefault() override { record("recvResetMFGDefault"); }
    void recvCGIClearChargingProfile() override { record("recvCGIClearChargingProfile"); }
    void recvSetConfiguration(int count, ConfigFieldStruct* entries) override;
    void recvGetConfiguration() override { record("recvGetConfiguration"); }
    void recvSetBurnInMode(quint8 m) override {
        record("recvSetBurnInMode(" + std::to_string(m) + ")");
    }
    void recvSetOQCConfig() override { record("recvSetOQCConfig"); }
    void recvEngineeringCommand(EngineeringCommandType c) override {
        record("recvEngineeringCommand(" + std::to_string(c) + ")");
    }
    void processAppServerMessage(APPServerToBOSCommandType* m) override;
    int getNeedMaxAmp() override { return answer("getNeedMaxAmp") ? 160 : 0; }
    int getCurrentAmp() override { return answer("getCurrentAmp") ? 100 : 0; }
    // The result depends on the phase, 10 for phase 1 and 20 for phase 2, so values from swapped
    // phases can be told apart. The phase itself is not logged; the line is just "getRealAmp".
    int getRealAmp(int phase) override { return answer("getRealAmp") ? phase * 10 : 0; }
    // The text is a string literal, so the pointer stays valid for the whole run and must not be
    // freed.
    const char* getLogicalID() override { return answer("getLogicalID") ? "CP-1" : nullptr; }
    int getConnectorPhaseRotation() override { return answer("getConnectorPhaseRotation") ? 6 : 0; }
    void setLLMMaxAmp(int c) override { record("setLLMMaxAmp(" + std::to_string(c) + ")"); }
    void updateFallbackAmpfromMaster(int c) override {
        record("updateFallbackAmpfromMaster(" + std::to_string(c) + ")");
    }
    bool isLLMAllowCharging() override { return answer("isLLMAllowCharging"); }
    bool recordSessionStart() override { return answer("recordSessionStart"); }
    void LLMConnectionStateChanged(ChargePointLLMConnectionStatus s) override {
        record("LLMConnectionStateChanged(" + std::to_string(s) + ")");
    }
    ~RecordingProtocol() override;

private:
    void record(const std::string& call);
    // The result is true for every query, so the conditional expressions above take their first
    // value: 160, 100, "CP-1" and so on. Returning false here would turn all those queries to 0 or
    // null at once, while the recorded lines stayed the same.
    bool answer(const std::string& call) {
        record(call);
        return true;
    }

    CallLog log_;
    // Mutable so that the const reader configuration() can lock it. The call log is outside its
    // protection.
    mutable std::mutex mutex_;  // guards configuration_
    std::vector<std::pair<std::string, std::string>> configuration_;
};
