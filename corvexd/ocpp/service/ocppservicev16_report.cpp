// The service's part of the device-state report and the texts of its fixed events in the
// OCPP log. Bodies are stand-ins until the block is built: the report gets no line and no
// event is logged.
#include "ocppservicev16.h"

char* OCPPServiceV16::ShowServiceState(char* buffer) {
    return buffer;
}
int OCPPServiceV16::printLogEvent(int, int, int, int, const char*, const char*) {
    return 1;
}
