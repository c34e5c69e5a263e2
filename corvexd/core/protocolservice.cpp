/*
 * Puts a QObject in front of one protocol implementation. Construction runs initialize(), which
 * gets an implementation from the installed factory, or from the built-in choice when none is
 * installed, hands it to a process-wide list that owns it, and then has it create its service
 * object. The forwarding methods make one null check and then the same call with the same
 * arguments, so state and locking are the implementation's concern. The factory pointer and the
 * list are shared by all instances.
 */
#include "protocolservice.h"

#include <memory>
#include <mutex>
#include <vector>

#include "chargepointservice.h"
#include "ocppserviceimplv16.h"

namespace {

// The new object has no owner until initialize() passes it to keep(). Null is a valid result and
// leaves the service without a protocol.
ProtocolServiceImplement* daemonImplementation(ProtocolItem item) {
    return item == PROTOCOL_OCPP16J ? new OCPPServiceImplV16 : nullptr;
}

// Read without a lock, so it has to be set before another thread can construct a ProtocolService.
ProtocolService::ImplementationFactory g_factory = nullptr;

// Implementations live until the process ends, whatever becomes of their seam.
std::mutex g_keptMutex;
std::vector<std::unique_ptr<ProtocolServiceImplement>> g_kept;

// Takes ownership, so a factory must return a fresh object each time: the same pointer kept twice
// would be deleted twice when the list is destroyed.
void keep(ProtocolServiceImplement* implementation) {
    if (!implementation)
        return;
    std::lock_guard<std::mutex> lock(g_keptMutex);
    g_kept.emplace_back(implementation);
}

}  // namespace

// Only later initialize() calls see the change; a service already initialized keeps its
// implementation.
void ProtocolService::setImplementationFactory(ImplementationFactory factory) {
    g_factory = factory;
}

// The ChargePointService becomes the Qt parent and deletes this object with itself; the
// implementation is not part of that tree.
ProtocolService::ProtocolService(ProtocolItem item, QuovantIndex index, ChargePointService* service)
    : QObject(service) {
    initialize(item, index, service);
}

// A second call switches to another implementation. The first stays allocated in g_kept, so a call
// still running in it does not lose its object.
void ProtocolService::initialize(ProtocolItem item, QuovantIndex index,
                                 ChargePointService* service) {
    item_ = item;
    implementation_ = g_factory ? g_factory(item) : daemonImplementation(item);
    keep(implementation_);
    // Held in a QPointer, so serviceObject() turns null once the object is destroyed elsewhere.
    serviceObject_ =
        implementation_ ? implementation_->createService(item, index, service) : nullptr;
}

// Forwarding: the call as it is when an implementation exists, else the default.
#define QV_FORWARD(call, fallback)        \
    do {                                  \
        if (implementation_)              \
            return implementation_->call; \
        return fallback;                  \
    } while (0)
// The call text is pasted behind implementation_->, so its arguments are not evaluated without an
// implementation. The do/while wrapper makes the macro and its semicolon a single statement.
#define QV_NOTIFY(call)            \
    do {                           \
        if (implementation_)       \
            implementation_->call; \
    } while (0)

bool ProtocolService::isChargeAvailable() {
    QV_FORWARD(isChargeAvailable(), false);
}
bool ProtocolService::isCardReaderAvailable() {
    QV_FORWARD(isCardReaderAvailable(), false);
}
bool ProtocolService::isServiceAvailable() {
    QV_FORWARD(isServiceAvailable(), false);
}
bool ProtocolService::isAutoTerminateSession() {
    QV_FORWARD(isAutoTerminateSession(), false);
}
bool ProtocolService::isPluginCharging() {
    QV_FORWARD(isPluginCharging(), false);
}
bool ProtocolService::isNeedReboot() {
    QV_FORWARD(isNeedReboot(), false);
}
bool ProtocolService::skipSendHeartbeat() {
    QV_FORWARD(skipSendHeartbeat(), false);
}
void ProtocolService::startService() {
    QV_NOTIFY(startService());
}
void ProtocolService::cardreaderIdtagChanged(const QString& idTag) {
    QV_NOTIFY(cardreaderIdtagChanged(idTag));
}
void ProtocolService::cardreaderLongscanArchived(const QString& idTag) {
    QV_NOTIFY(cardreaderLongscanArchived(idTag));
}
void ProtocolService::controlboardActiveChanged(quint16 capacity, QString version) {
    QV_NOTIFY(controlboardActiveChanged(capacity, version));
}
void ProtocolService::chargepointStatusChanged(ChargePointStatus status, ChargePointErrorCode error,
                                               quint64 faults) {
    QV_NOTIFY(chargepointStatusChanged(status, error, faults));
}
void ProtocolService::chargingStateChanged(uint state) {
    QV_NOTIFY(chargingStateChanged(state));
}
void ProtocolService::chargingStarted() {
    QV_NOTIFY(chargingStarted());
}
void ProtocolService::chargingStopped() {
    QV_NOTIFY(chargingStopped());
}
void ProtocolService::chargingCancelled(bool drawing) {
    QV_NOTIFY(chargingCancelled(drawing));
}
void ProtocolService::firmwareUpdateFinished(bool success, bool restartNeeded) {
    QV_NOTIFY(firmwareUpdateFinished(success, restartNeeded));
}
void ProtocolService::terminateChargingSession(int reason) {
    QV_NOTIFY(terminateChargingSession(reason));
}
void ProtocolService::requestPluginCharging() {
    QV_NOTIFY(requestPluginCharging());
}
// Declared as a slot: a queued connection runs it on this object's thread, a direct call on the
// caller's.
void ProtocolService::networkStateChanged(NetworkConnectionStatus status) {
    QV_NOTIFY(networkStateChanged(status));
}
void ProtocolService::recvChargerReadySignal() {
    QV_NOTIFY(recvChargerReadySignal());
}
void ProtocolService::rebootFailed() {
    QV_NOTIFY(rebootFailed());
}
void ProtocolService::controlboardResistanceCodeChanged(quint8 code) {
    QV_NOTIFY(controlboardResistanceCodeChanged(code));
}
// Without an implementation the buffer is left untouched, so the caller must already have put
// terminated text in it.
void ProtocolService::ShowServiceState(char* buffer, size_t size) {
    QV_NOTIFY(ShowServiceState(buffer, size));
}
void ProtocolService::recvResetMFGDefault() {
    QV_NOTIFY(recvResetMFGDefault());
}
void ProtocolService::recvCGIClearChargingProfile() {
    QV_NOTIFY(recvCGIClearChargingProfile());
}
void ProtocolService::recvSetConfiguration(int count, ConfigFieldStruct* entries) {
    QV_NOTIFY(recvSetConfiguration(count, entries));
}
void ProtocolService::recvGetConfiguration() {
    QV_NOTIFY(recvGetConfiguration());
}
void ProtocolService::recvSetBurnInMode(quint8 mode) {
    QV_NOTIFY(recvSetBurnInMode(mode));
}
void ProtocolService::recvSetOQCConfig() {
    QV_NOTIFY(recvSetOQCConfig());
}
void ProtocolService::recvEngineeringCommand(EngineeringCommandType command) {
    QV_NOTIFY(recvEngineeringCommand(command));
}
void ProtocolService::processAppServerMessage(APPServerToBOSCommandType* message) {
    QV_NOTIFY(processAppServerMessage(message));
}
int ProtocolService::getNeedMaxAmp() {
    QV_FORWARD(getNeedMaxAmp(), 0);
}
int ProtocolService::getCurrentAmp() {
    QV_FORWARD(getCurrentAmp(), 0);
}
int ProtocolService::getRealAmp(int phase) {
    QV_FORWARD(getRealAmp(phase), 0);
}
// Callers must test for null before using the result as a string.
const char* ProtocolService::getLogicalID() {
    QV_FORWARD(getLogicalID(), nullptr);
}
int ProtocolService::getConnectorPhaseRotation() {
    QV_FORWARD(getConnectorPhaseRotation(), 0);
}
void ProtocolService::setLLMMaxAmp(int current) {
    QV_NOTIFY(setLLMMaxAmp(current));
}
void ProtocolService::updateFallbackAmpfromMaster(int current) {
    QV_NOTIFY(updateFallbackAmpfromMaster(current));
}
bool ProtocolService::isLLMAllowCharging() {
    QV_FORWARD(isLLMAllowCharging(), false);
}
// The false given without an implementation means "not recorded", which by the interface's rule
// keeps the outlet off.
bool ProtocolService::recordSessionStart() {
    QV_FORWARD(recordSessionStart(), false);
}
void ProtocolService::LLMConnectionStateChanged(ChargePointLLMConnectionStatus status) {
    QV_NOTIFY(LLMConnectionStateChanged(status));
}
