// Connector status, status notifications, the helpers that tell the application server
// and netwarden, and the control board's start-up. Bodies are stand-ins until the block is
// built: no status is remembered or notified, nothing is sent, the device side's reports
// are only noted in the module log; setChargePointStatus records its call
// (configStandInCalls).
#include <QByteArray>
#include <string>

#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setChargePointStatus(ChargePointStatus status,
                                                    ChargePointErrorCode errorCode, bool update,
                                                    bool force, bool evaluate) {
    recordStandIn("setChargePointStatus(" + std::to_string(status) + "," +
                  std::to_string(errorCode) + "," + std::to_string(update) + "," +
                  std::to_string(force) + "," + std::to_string(evaluate) + ")");
    return OCPP_ERROR_v16::NONE;
}
void OCPPServiceV16::chargepointStatusChanged(ChargePointStatus status,
                                              ChargePointErrorCode errorCode, quint64 faultWord) {
    logStandIn("chargepointStatusChanged(%d,%d,%llu)", status, errorCode,
               static_cast<unsigned long long>(faultWord));
}
void OCPPServiceV16::updateConnectorStatus(int, int) {}
const char* OCPPServiceV16::ToVendorErrorCode(int, unsigned long long) {
    return nullptr;
}
void OCPPServiceV16::controlboardActiveChanged(unsigned short maxCurrent, QString version) {
    logStandIn("controlboardActiveChanged(%u,%s)", maxCurrent, version.toUtf8().constData());
}
void OCPPServiceV16::recvControlBoardBoot() {}
