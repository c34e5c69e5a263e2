#include "ocppserviceimplv16.h"

#include <cstdio>
#include <cstdlib>

#include "qv_root.h"

QObject* OCPPServiceImplV16::createService(ProtocolItem item, QuovantIndex, ChargePointService*) {
    item_ = item;
    return nullptr;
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
