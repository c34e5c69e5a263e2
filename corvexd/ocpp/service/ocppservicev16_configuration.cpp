// Configuration: GetConfiguration, ChangeConfiguration, DataTransfer, the local
// get-configuration request, the store command and the appliers that follow a stored
// change. Bodies are stand-ins until the block is built: the store command writes the
// value and applies nothing.
#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setChargeConfiguration(const char*, const char*, bool*) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::checkConfigData(const char*, const char*) {
    return OCPP_ERROR_v16::NOSERVICE;
}
OCPP_ERROR_v16 OCPPServiceV16::checkMeasurand(int, const char*) {
    return OCPP_ERROR_v16::INVALIDDATA;
}
void OCPPServiceV16::updateOCPPConfigurationData(OCPPProperty_v16, const char*) {}
OCPP_ERROR_v16 OCPPServiceV16::setGetConfiguration(int, char**, GetConfigurationConfStruct_v16*) {
    return standInRequestResult();
}
int OCPPServiceV16::fillOCPPConfigurationData(OCPPProperty_v16, KeyValueStruct_v16&) {
    return 0;
}
OCPP_ERROR_v16 OCPPServiceV16::setDataTransfer(char*, char*, char*, char*) {
    return standInRequestResult();
}
void OCPPServiceV16::recvGetConfiguration() {}

void OCPPServiceV16::updateChargeConfiguration(int table, int row, const char* value) {
    const OCPP_ERROR_v16 result =
        setPropertyInfo(static_cast<DataBasePropertyTable_v16>(table), row, value);
    OCPPLogV16::postLog(7, 33, "store property %d/%d: error=%d", table, row,
                        static_cast<int>(result));
}

void OCPPServiceV16::setTemperatureLowThreshold() {}
void OCPPServiceV16::setTemperatureHighThreshold() {}
void OCPPServiceV16::setUnderVoltageThreshold() {}
void OCPPServiceV16::setOverVoltageThreshold() {}
void OCPPServiceV16::setVentilationArea() {}
void OCPPServiceV16::setEVConnectionTimeOut() {}
void OCPPServiceV16::setTransactionMessageRetryInterval(const char*) {}
void OCPPServiceV16::changeSendTransactionInterval(int) {}
void OCPPServiceV16::updateMaxChargeCurrent(int) {}
void OCPPServiceV16::SetCheckMaxEnergyOnInvalidId(bool, bool) {}
void OCPPServiceV16::parseLLMOperationMode(const char*) {}
void OCPPServiceV16::parseLLMPolicy(const char*) {}
void OCPPServiceV16::setLLMFallbackValue(const char*) {}
void OCPPServiceV16::setLLMMaxAmpere(const char*) {}
void OCPPServiceV16::updateDynamicStatus(DataBasePropertyDynamicKey_v16, const char*) {}
int OCPPServiceV16::updateMeasurementStatus(int, DataBasePropertyMeasurementKey_v16, const char*) {
    return 3;
}
void OCPPServiceV16::updateFirmwareVersion(const char*) {}
