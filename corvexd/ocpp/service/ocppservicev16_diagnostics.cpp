// Diagnostics orchestration. Bodies are stand-ins until the block is built: no archive is
// named, built or uploaded.
#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setGetDiagnostics(char*, int*, int*, timeval*, timeval*, char*, int,
                                                 bool) {
    return standInRequestResult();
}
void OCPPServiceV16::startUploadDiagnosticsTimer(bool) {}
void OCPPServiceV16::changeUploadDiagnosticsInterval() {}
void OCPPServiceV16::clearDiagnosticsStatus() {}
void OCPPServiceV16::resumeGetDiagnostics() {}

void OCPPServiceV16::createDiagnosticsFileDone(int) {}
void OCPPServiceV16::uploadDiagnostics() {}
void OCPPServiceV16::uploadTransferDone(int, QString) {}
