// The transaction-message queue, meter values and their sampling, and the lifetime value
// files. Bodies are stand-ins until the block is built: nothing is read, queued or
// written; the value files read as missing (-1).
#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::updateTransactionList(DataBaseOperation_v16, int, int, int,
                                                     const char*, double, timeval*, int, int, int,
                                                     MeterSamplingType_v16) {
    return OCPP_ERROR_v16::NOTIMPLEMENTED;
}
void OCPPServiceV16::startStartStopTransactionTimer(bool) {}
int OCPPServiceV16::GetTransactionMessageAttemps() {
    return 0;
}
void OCPPServiceV16::getMeasureValues(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::getMeterValues(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::getCurrentValue(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::getVoltageValue(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::getTemperatureValue(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::getMeterValuesPerPeriod(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::getCurrentOfferedValue(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::getPowerOfferedValue(timeval*, cs__ReadingContext) {}
void OCPPServiceV16::setPowerValue(timeval*, cs__ReadingContext, double) {}
int OCPPServiceV16::fillMeterValue(const char*, cs__SampledValue*, MeterValueStruct_v16&) {
    return 0;
}
void OCPPServiceV16::startMeterValuesTimer(bool) {}
void OCPPServiceV16::startClockAlignedMeterValuesProcessing() {}
void OCPPServiceV16::startClockAlignedTimer(bool) {}
void OCPPServiceV16::SavePersistValue(const char*, int) {}
int OCPPServiceV16::GetPersistValue(const char*) {
    return -1;
}
void OCPPServiceV16::SaveMeterValue(const char*, double) {}
double OCPPServiceV16::GetMeterValue(const char*) {
    return -1.0;
}

void OCPPServiceV16::postSendTransactionRelatedMessage() {}
void OCPPServiceV16::sampleMeterData() {}
void OCPPServiceV16::sampleClockAlignedMeterData() {}
