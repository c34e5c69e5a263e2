#include "ocppservicev16.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<OCPP_ERROR_v16> g_standInResult{OCPP_ERROR_v16::NOTIMPLEMENTED};
std::atomic<bool> g_standInRegistered{false};
std::atomic<bool> g_standInSendAvailable{false};
std::atomic<int> g_standInCalls{0};

// Every handler's answer: "not implemented" unless a test set another.
OCPP_ERROR_v16 standInResult() {
    ++g_standInCalls;
    return g_standInResult.load();
}
}  // namespace

void OCPPServiceV16::setStandInResult(OCPP_ERROR_v16 result) {
    g_standInResult = result;
}
void OCPPServiceV16::setStandInRegistration(bool registered, bool sendAvailable) {
    g_standInRegistered = registered;
    g_standInSendAvailable = sendAvailable;
}
int OCPPServiceV16::standInHandlerCalls() {
    return g_standInCalls.load();
}
bool OCPPServiceV16::standInRegistered() {
    return g_standInRegistered.load();
}
bool OCPPServiceV16::standInSendAvailable() {
    return g_standInSendAvailable.load();
}

OCPP_ERROR_v16 OCPPServiceV16::setReset(bool, bool) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setChargeAvailable(int, bool) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setGetDiagnostics(char*, int*, int*, timeval*, timeval*, char*, int,
                                                 bool) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setUpdateFirmware(char*, int*, int*, timeval*, int, bool) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setChargeConfiguration(const char*, const char*, bool*) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setRemoteStartTransaction(int*, char*, cp__ChargingProfile*) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setRemoteStopTransaction(int) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setCancelReservation(int) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setDataTransfer(char*, char*, char*, char*) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setGetConfiguration(int, char**, GetConfigurationConfStruct_v16*) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setReserveNow(int, timeval, char*, char*, int) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setTriggerMessage(int*, cp__MessageTrigger) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setClearChargingProfile(int*, int*, cp__ChargingProfilePurposeType*,
                                                       int*) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setGetCompositeSchedule(int, int, cp__ChargingRateUnitType*,
                                                       GetCompositeScheduleConfStruct_v16*) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setSetChargingProfile(int, cp__ChargingProfile* profile) {
    return profile ? standInResult() : OCPP_ERROR_v16::INVALIDDATA;
}
OCPP_ERROR_v16 OCPPServiceV16::setClearCache() {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setGetLocalListVersion(int*) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setSendLocalList(int, int, cp__AuthorizationData*, cp__UpdateType) {
    return standInResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setUnlockConnector(int connectorId) {
    std::fprintf(stderr, "in OCPPServiceV16::setUnlockConnector(%d)\n", connectorId);
    ++g_standInCalls;
    return OCPP_ERROR_v16::NOSERVICE;
}
