#include "ocppserviceimplv16.h"

#include <cstdio>
#include <cstdlib>

#include <syslog.h>
#include "qv_root.h"

#include "chargepointlog.h"

OCPPServiceImplV16::~OCPPServiceImplV16() {
    delete service_.data();
}

QObject* OCPPServiceImplV16::createService(ProtocolItem item, QuovantIndex index,
                                           ChargePointService* service) {
    if (service_)
        return service_;
    item_ = item;
    service_ = new OCPPServiceV16(item, index, service);
    return service_;
}

std::string OCPPServiceImplV16::standInLogicalId() {
    const char* id = qv_sandboxed() ? std::getenv("QV_CHARGEPOINT_ID") : nullptr;
    return id ? std::string(id).substr(0, 64) : std::string();
}

void OCPPServiceImplV16::setLLMMaxAmp(int current) {
    std::fprintf(stderr, "OCPPServiceImplV16 stand-in: setLLMMaxAmp(%d)\n", current);
}

void OCPPServiceImplV16::updateFallbackAmpfromMaster(int current) {
    std::fprintf(stderr, "OCPPServiceImplV16 stand-in: updateFallbackAmpfromMaster(%d)\n", current);
}

void OCPPServiceImplV16::LLMConnectionStateChanged(ChargePointLLMConnectionStatus status) {
    std::fprintf(stderr, "OCPPServiceImplV16 stand-in: LLMConnectionStateChanged(%d)\n",
                 static_cast<int>(status));
}

void OCPPServiceImplV16::startService() {
    if (service_)
        service_->startService();
}

void OCPPServiceImplV16::cardreaderIdtagChanged(const QString& idTag) {
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE, "stand-in: cardreaderIdtagChanged(%s)",
                       idTag.toUtf8().constData());
}

void OCPPServiceImplV16::cardreaderLongscanArchived(const QString& idTag) {
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE, "stand-in: cardreaderLongscanArchived(%s)",
                       idTag.toUtf8().constData());
}

void OCPPServiceImplV16::controlboardActiveChanged(quint16 capacity, QString version) {
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE, "stand-in: controlboardActiveChanged(%u,%s)",
                       capacity, version.toUtf8().constData());
}

void OCPPServiceImplV16::chargepointStatusChanged(ChargePointStatus status,
                                                  ChargePointErrorCode error, quint64 faults) {
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE,
                       "stand-in: chargepointStatusChanged(%d,%d,%llu)", status, error,
                       static_cast<unsigned long long>(faults));
}

void OCPPServiceImplV16::chargingStateChanged(uint state) {
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE, "stand-in: chargingStateChanged(%u)", state);
}
