// The service's part of the device-state report and the texts of its fixed events in the
// OCPP log. Bodies are stand-ins until the block is built: the report gets no line and no
// event is logged; printLogEvent records its call (configStandInCalls).
#include <string>

#include "ocppservicev16.h"

char* OCPPServiceV16::ShowServiceState(char* buffer) {
    return buffer;
}
int OCPPServiceV16::printLogEvent(int event, int a, int b, int c, const char* idTag, const char*) {
    recordStandIn("printLogEvent(" + std::to_string(event) + "," + std::to_string(a) + "," +
                  std::to_string(b) + "," + std::to_string(c) + "," + (idTag ? idTag : "") + ")");
    return 1;
}
