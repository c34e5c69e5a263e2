#include "ocppservicev16.h"

#include <cstdio>

namespace {
constexpr OCPP_ERROR_v16 kNotImplemented = OCPP_ERROR_v16::NOTIMPLEMENTED;
}

OCPPServiceV16::OCPPServiceV16(ProtocolItem item, QuovantIndex index, ChargePointService* service)
    : item_(item), index_(index), service_(service) {}

OCPP_ERROR_v16 OCPPServiceV16::setReset(bool, bool) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setChargeAvailable(int, bool) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setGetDiagnostics(char*, int*, int*, timeval*, timeval*, char*, int,
                                                 bool) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setUpdateFirmware(char*, int*, int*, timeval*, int, bool) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setChargeConfiguration(const char*, const char*, bool*) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setRemoteStartTransaction(int*, char*, cp__ChargingProfile*) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setRemoteStopTransaction(int) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setCancelReservation(int) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setDataTransfer(char*, char*, char*, char*) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setGetConfiguration(int, char**, GetConfigurationConfStruct_v16*) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setReserveNow(int, timeval, char*, char*, int) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setTriggerMessage(int*, cp__MessageTrigger) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setClearChargingProfile(int*, int*, cp__ChargingProfilePurposeType*,
                                                       int*) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setGetCompositeSchedule(int, int, cp__ChargingRateUnitType*,
                                                       GetCompositeScheduleConfStruct_v16*) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setSetChargingProfile(int, cp__ChargingProfile* profile) {
    return profile ? kNotImplemented : OCPP_ERROR_v16::INVALIDDATA;
}
OCPP_ERROR_v16 OCPPServiceV16::setClearCache() {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setGetLocalListVersion(int*) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setSendLocalList(int, int, cp__AuthorizationData*, cp__UpdateType) {
    return kNotImplemented;
}
OCPP_ERROR_v16 OCPPServiceV16::setUnlockConnector(int connectorId) {
    std::fprintf(stderr, "in OCPPServiceV16::setUnlockConnector(%d)\n", connectorId);
    return OCPP_ERROR_v16::NOSERVICE;
}
