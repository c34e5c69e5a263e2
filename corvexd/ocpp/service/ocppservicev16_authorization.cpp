// Authorization of an idTag, the local authorization list and the authorization cache.
// Bodies are stand-ins until the block is built: no idTag is authorized, nothing is
// stored, a card is only noted in the module log.
#include <QByteArray>

#include "ocppservicev16.h"

namespace {
constexpr OCPP_ERROR_v16 kNotStored = OCPP_ERROR_v16::NOTIMPLEMENTED;
}  // namespace

void OCPPServiceV16::cardreaderIdtagChanged(const QString& idTag) {
    logStandIn("cardreaderIdtagChanged(%s)", idTag.toUtf8().constData());
}
void OCPPServiceV16::cardreaderLongscanArchived(const QString& idTag) {
    logStandIn("cardreaderLongscanArchived(%s)", idTag.toUtf8().constData());
}
OCPP_ERROR_v16 OCPPServiceV16::doCharging(ChargingMode, bool, int, const char*, int) {
    return OCPP_ERROR_v16::AUTHORIZATION_FAILED;
}
bool OCPPServiceV16::isEngineeringStartCharging(const char*) {
    return false;
}
bool OCPPServiceV16::isOfflineAndPublicPlace(int) {
    return false;
}
bool OCPPServiceV16::isWhiteListMatch(ChargingMode, int, const char*, bool*) {
    return false;
}
bool OCPPServiceV16::isAuthorizationCacheMatch(ChargingMode, int, const char*, bool*) {
    return false;
}
void OCPPServiceV16::clearIdTagInfo() {}
bool OCPPServiceV16::GetStopTransactionInvalidIdFlag() {
    return false;
}
void OCPPServiceV16::checkMaxEnergyOnInvalidId() {}

OCPP_ERROR_v16 OCPPServiceV16::setSendLocalList(int, int, cp__AuthorizationData*, cp__UpdateType) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setGetLocalListVersion(int*) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setClearCache() {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::updateLocalList(int, int, cp__AuthorizationData*, cp__UpdateType) {
    return kNotStored;
}
void OCPPServiceV16::updateLocalListVersion(int) {}
OCPP_ERROR_v16 OCPPServiceV16::updateAuthorizationCache(DataBaseOperation_v16, const char*,
                                                        timeval*, const char*, int) {
    return kNotStored;
}
OCPP_ERROR_v16 OCPPServiceV16::updateLocalListRow(DataBaseOperation_v16, const char*, timeval*,
                                                  const char*, int, int) {
    return kNotStored;
}
void OCPPServiceV16::checkLocalListConflict(const char*, timeval*, const char*, int) {}
bool OCPPServiceV16::isListCacheMatch(ChargingMode, int, const char*, int, bool*) {
    return false;
}
bool OCPPServiceV16::isReserveMatch(const char*, int) {
    return false;
}
