// Connector status, status notifications, the helpers that tell the application server
// and netwarden, and the control board's start-up. Bodies are stand-ins until the block is
// built: no status is remembered or notified (setChargePointStatus records its calls,
// configStandInCalls, and keeps the hold-back mark of the session states), nothing is
// sent, the device side's reports are only noted in the module log.
#include <QByteArray>
#include <string>

#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setChargePointStatus(ChargePointStatus status,
                                                    ChargePointErrorCode errorCode, bool update,
                                                    bool force, bool evaluate) {
    recordStandIn("setChargePointStatus(" + std::to_string(status) + "," +
                  std::to_string(errorCode) + "," + std::to_string(update) + "," +
                  std::to_string(force) + "," + std::to_string(evaluate) + ")");
    // The hold-back rule of the session states: the change is reported once the queue has
    // been woken (postSendTransactionRelatedMessage).
    const int state = status_;
    const bool differs = static_cast<int>(status) != connectorStatus_;
    if (evaluate && differs &&
        (state == WAIT_AUTHORIZATION_v16 || state == CHARGING_v16 ||
         (state == WAIT_CONTROLBOARD_RESPONSE_v16 && status == CHARGEPOINT_CHARGING)))
        statusHeldBack_ = true;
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
