/*
 * Stands between the charge point and its OCPP service, which it creates on request and deletes
 * with itself. Each call is forwarded unchanged if the service exists. Before that, events and
 * commands are dropped without being kept for later, and queries answer false, 0 or an empty text.
 * Callers therefore need createService first, then startService, before they report states that
 * the service has to know.
 */
#include "ocppserviceimplv16.h"

// The service belongs to this object even though createService hands out its pointer. Deleting
// null does nothing, so an object that never created a service ends normally.
OCPPServiceImplV16::~OCPPServiceImplV16() {
    delete service_.data();
}

// Only the first call creates: a later one returns the existing service and ignores its arguments,
// so item_ keeps matching the service that was built with it.
QObject* OCPPServiceImplV16::createService(ProtocolItem item, QuovantIndex index,
                                           ChargePointService* service) {
    if (service_)
        return service_;
    item_ = item;
    service_ = new OCPPServiceV16(item, index, service);
    return service_;
}

// The pointer test comes first and short-circuits, so the service is not called when there is
// none. The same pattern serves the other yes-or-no queries, where false can thus also mean that
// no service exists yet.
bool OCPPServiceImplV16::isChargeAvailable() {
    return service_ && service_->isChargeAvailable();
}
bool OCPPServiceImplV16::isCardReaderAvailable() {
    return service_ && service_->isCardReaderAvailable();
}
bool OCPPServiceImplV16::isServiceAvailable() {
    return service_ && service_->isServiceAvailable();
}
bool OCPPServiceImplV16::isAutoTerminateSession() {
    return service_ && service_->isAutoTerminateSession();
}
bool OCPPServiceImplV16::isPluginCharging() {
    return service_ && service_->isPluginCharging();
}
bool OCPPServiceImplV16::isNeedReboot() {
    return service_ && service_->isNeedReboot();
}
bool OCPPServiceImplV16::skipSendHeartbeat() {
    return service_ && service_->skipSendHeartbeat();
}
// Creating the service does not start it through this class; a start requested before creation is
// lost and has to be repeated.
void OCPPServiceImplV16::startService() {
    if (service_)
        service_->startService();
}
void OCPPServiceImplV16::cardreaderIdtagChanged(const QString& idTag) {
    if (service_)
        service_->cardreaderIdtagChanged(idTag);
}
void OCPPServiceImplV16::cardreaderLongscanArchived(const QString& idTag) {
    if (service_)
        service_->cardreaderLongscanArchived(idTag);
}
void OCPPServiceImplV16::controlboardActiveChanged(quint16 capacity, QString version) {
    if (service_)
        service_->controlboardActiveChanged(capacity, version);
}
// A status that arrives before the service exists is not replayed after creation, so the caller
// must report the current one again.
void OCPPServiceImplV16::chargepointStatusChanged(ChargePointStatus status,
                                                  ChargePointErrorCode error, quint64 faults) {
    if (service_)
        service_->chargepointStatusChanged(status, error, faults);
}
void OCPPServiceImplV16::chargingStateChanged(uint state) {
    if (service_)
        service_->chargingStateChanged(state);
}
void OCPPServiceImplV16::chargingStarted() {
    if (service_)
        service_->chargingStarted();
}
void OCPPServiceImplV16::chargingStopped() {
    if (service_)
        service_->chargingStopped();
}
void OCPPServiceImplV16::chargingCancelled(bool begun) {
    if (service_)
        service_->chargingCancelled(begun);
}
void OCPPServiceImplV16::firmwareUpdateFinished(bool ok, bool reboot) {
    if (service_)
        service_->firmwareUpdateFinished(ok, reboot);
}
void OCPPServiceImplV16::terminateChargingSession(int reason) {
    if (service_)
        service_->terminateChargingSession(reason);
}
void OCPPServiceImplV16::requestPluginCharging() {
    if (service_)
        service_->requestPluginCharging();
}
void OCPPServiceImplV16::networkStateChanged(NetworkConnectionStatus status) {
    if (service_)
        service_->networkStateChanged(status);
}
void OCPPServiceImplV16::recvChargerReadySignal() {
    if (service_)
        service_->recvChargerReadySignal();
}
void OCPPServiceImplV16::rebootFailed() {
    if (service_)
        service_->rebootFailed();
}
void OCPPServiceImplV16::controlboardResistanceCodeChanged(quint8 code) {
    if (service_)
        service_->controlboardResistanceCodeChanged(code);
}
// Without a service the buffer is left untouched, so the caller should put a valid text in it
// beforehand.
void OCPPServiceImplV16::ShowServiceState(char* buffer, size_t size) {
    if (service_)
        service_->ShowServiceState(buffer, size);
}
void OCPPServiceImplV16::recvResetMFGDefault() {
    if (service_)
        service_->recvResetMFGDefault();
}
void OCPPServiceImplV16::recvCGIClearChargingProfile() {
    if (service_)
        service_->recvCGIClearChargingProfile();
}
// Count and entries are passed on as received; neither is checked against the other here.
void OCPPServiceImplV16::recvSetConfiguration(int count, ConfigFieldStruct* entries) {
    if (service_)
        service_->recvSetConfiguration(count, entries);
}
void OCPPServiceImplV16::recvGetConfiguration() {
    if (service_)
        service_->recvGetConfiguration();
}
void OCPPServiceImplV16::recvSetBurnInMode(quint8 mode) {
    if (service_)
        service_->recvSetBurnInMode(mode);
}
void OCPPServiceImplV16::recvSetOQCConfig() {
    if (service_)
        service_->recvSetOQCConfig();
}
void OCPPServiceImplV16::recvEngineeringCommand(EngineeringCommandType command) {
    if (service_)
        service_->recvEngineeringCommand(command);
}
void OCPPServiceImplV16::processAppServerMessage(APPServerToBOSCommandType* message) {
    if (service_)
        service_->processAppServerMessage(message);
}
// A missing service reads as a refusal to charge.
bool OCPPServiceImplV16::isLLMAllowCharging() {
    return service_ && service_->isLLMAllowCharging();
}
// Unlike the plain queries this one asks for an action, and false also covers the case where
// nothing was there to record it.
bool OCPPServiceImplV16::recordSessionStart() {
    return service_ && service_->recordSessionStart();
}

// 0 stands for no service as well as for a real answer of 0 from it, so callers cannot tell the
// two apart by the value.
int OCPPServiceImplV16::getNeedMaxAmp() {
    return service_ ? service_->getNeedMaxAmp() : 0;
}
int OCPPServiceImplV16::getCurrentAmp() {
    return service_ ? service_->getCurrentAmp() : 0;
}
// The phase number is not range-checked on this level.
int OCPPServiceImplV16::getRealAmp(int phase) {
    return service_ ? service_->getRealAmp(phase) : 0;
}
// The fallback is an empty literal, not null, so the result can be read as a C string without a
// service. The caller must not free it.
const char* OCPPServiceImplV16::getLogicalID() {
    return service_ ? service_->getLogicalID() : "";
}
int OCPPServiceImplV16::getConnectorPhaseRotation() {
    return service_ ? service_->getConnectorPhaseRotation() : 0;
}
// A limit given before creation is not remembered: a later service does not learn of it unless it
// is set again.
void OCPPServiceImplV16::setLLMMaxAmp(int current) {
    if (service_)
        service_->setLLMMaxAmp(current);
}
void OCPPServiceImplV16::updateFallbackAmpfromMaster(int current) {
    if (service_)
        service_->updateFallbackAmpfromMaster(current);
}
void OCPPServiceImplV16::LLMConnectionStateChanged(ChargePointLLMConnectionStatus status) {
    if (service_)
        service_->LLMConnectionStateChanged(status);
}
