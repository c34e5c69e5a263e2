#include "ocppserviceimplv16.h"

QObject* OCPPServiceImplV16::createService(ProtocolItem item, QuovantIndex, ChargePointService*) {
    item_ = item;
    return nullptr;
}
