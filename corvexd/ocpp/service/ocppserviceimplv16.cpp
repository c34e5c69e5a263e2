#include "ocppserviceimplv16.h"

#include <syslog.h>

#include "chargepointlog.h"

QObject* OCPPServiceImplV16::createService(ProtocolItem item, QuovantIndex, ChargePointService*) {
    item_ = item;
    return nullptr;
}

void OCPPServiceImplV16::startService() {
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE, "stand-in: startService");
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
