// The stand-in hook behind the central system's requests that are not built yet, and the
// stand-in notice of the module log.
#include "ocppservicev16.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "chargepointlog.h"

namespace {
std::atomic<bool> g_standInRegistered{false};
std::atomic<bool> g_standInSendAvailable{false};
std::atomic<int> g_standInCalls{0};
}  // namespace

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

void OCPPServiceV16::countHandlerCall() {
    ++g_standInCalls;
}

