// The local settings requests of "/bos-msq" (set configuration, burn-in mode, manufacturing
// defaults, outgoing-quality-check configuration) and the restore of the defaults. Bodies
// are stand-ins until the block is built: nothing is stored, restored or answered.
#include "ocppservicev16.h"

void OCPPServiceV16::recvSetConfiguration(int, ConfigFieldStruct*) {}
void OCPPServiceV16::recvSetBurnInMode(quint8) {}
void OCPPServiceV16::recvResetMFGDefault() {}
void OCPPServiceV16::recvSetOQCConfig() {}
void OCPPServiceV16::restoreDefaults(bool) {}
