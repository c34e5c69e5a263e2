// Reservations: ReserveNow, CancelReservation and the reservation timer. Bodies are
// stand-ins until the block is built: no reservation is made or held.
#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setReserveNow(int, timeval, char*, char*, int) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::startReserveConnector(int, timeval, char*, char*, int) {
    return OCPP_ERROR_v16::NOTIMPLEMENTED;
}
void OCPPServiceV16::reserveConnector(char*) {}
void OCPPServiceV16::resumeReserveConnector() {}
void OCPPServiceV16::startReserveConnectorTimer(bool, unsigned long long) {}
OCPP_ERROR_v16 OCPPServiceV16::setCancelReservation(int) {
    return standInRequestResult();
}
void OCPPServiceV16::cancelReservation(bool) {}

void OCPPServiceV16::timeoutReservation() {
    cancelReservation(true);
}
