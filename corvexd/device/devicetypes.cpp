/*
 * Gives Qt the names of the device types at run time; a queued connection looks up each argument
 * type by its spelling in the signal, so the strings must match it.
 */
#include "devicetypes.h"

void registerDeviceMetaTypes() {
    qRegisterMetaType<ChargingStateType>("ChargingStateType");
    qRegisterMetaType<ResetStage>("ResetStage");
    qRegisterMetaType<UpdateFirmwareStage>("UpdateFirmwareStage");
    qRegisterMetaType<MeterState>("MeterState");
    qRegisterMetaType<MeterValue>("MeterValue");
    qRegisterMetaType<MeterMeasurementItem>("MeterMeasurementItem");
    qRegisterMetaType<MeterValueEntry>("MeterValueEntry");
    qRegisterMetaType<MeterValueList>("MeterValueList");
}
